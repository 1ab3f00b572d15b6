#pragma once

// Which key and certificate the client service uses: the files the
// settings name ([Connection] TlsCertificate and TlsKey), else the pair this
// installation made for itself in the settings directory, made at the first
// start. A named pair that cannot be read is not replaced by another: the
// service then does not listen and the console says why.

#include "core/records/records.h"

#include <QSslConfiguration>
#include <QString>

struct ServerSettings;

struct ServerTlsChoice {
    QSslConfiguration tls; // null: clients cannot connect
    QString consoleText; // empty: nothing to say
    DebugType consoleType = DebugInfo;

    static ServerTlsChoice choose(const ServerSettings &settings, const QString &settingsDirectory);
};
