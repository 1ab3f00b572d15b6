#pragma once

// One HTTP request as the routes see it, and the way they answer: respond
// may be called later and from any thread, exactly once.

#include "web/webreply.h"

#include <QByteArray>
#include <QString>
#include <QUrlQuery>

#include <functional>

struct WebRequest {
    QByteArray method; // "GET", "POST" ...
    QString path; // decoded, without the query
    QUrlQuery query;
    QByteArray authorization;
    QByteArray cookie;
    QByteArray csrf; // X-ZD-CSRF
    QByteArray origin;
    QByteArray host;
    QByteArray ifNoneMatch;
    QByteArray body;
    QString address; // the client's address, without "::ffff:"
    bool upgrade = false; // a WebSocket upgrade

    QString parameter(const char *name) const
    {
        return query.queryItemValue(QLatin1String(name), QUrl::FullyDecoded);
    }
};

using WebRespond = std::function<void(const WebReply &)>;
// Answers requests outside /api/ (static files); the server answers 404 without one.
using WebFallback = std::function<void(const WebRequest &, const WebRespond &)>;
