#pragma once

// One answer of the web API: status, content type and body, plus headers of
// its own (Retry-After). Errors are {"error": "text"}.

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVector>

struct WebReply {
    int status = 200;
    QByteArray contentType = "application/json";
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;

    bool isError() const { return status >= 400; }

    static WebReply json(const QJsonObject &object, int status = 200);
    static WebReply error(int status, const QString &text);
    // A table as {"columns": [...], "rows": [[...], ...]}, or as CSV (RFC
    // 4180: a header line, fields quoted where they need it, CRLF) when csv.
    static WebReply table(const QStringList &columns, const QVector<QStringList> &rows, bool csv);
};
