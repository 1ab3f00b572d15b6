#pragma once

// How the web API runs: the address it listens on, its limits and the
// certificate it presents. Read from the [Web] group of the machine-local
// settings; the certificate is the client service's.

#include <QByteArray>
#include <QString>
#include <QStringList>

struct ServerSettings;

struct WebConfig {
    QString host = QStringLiteral("127.0.0.1");
    int port = 8443; // 0: any free port (see WebServer::port())
    int maxSessions = 1000;
    int idleMinutes = 30;
    int slowClientSeconds = 30;
    QStringList allowOrigins; // lower case; empty: no CORS headers
    // PEM: the certificate (chain after it) and its key.
    QByteArray certificatePem;
    QByteArray keyPem;
    int threads = 2;

    // Limits of what one client may send.
    static constexpr qint64 MaxBodyBytes = 1024 * 1024;
    static constexpr int MaxHeaderBytes = 64 * 1024; // 10,000 ids fit in a query
    static constexpr qint64 MaxSocketMessageBytes = 1024 * 1024;
    static constexpr int MaxIdsPerSubscription = 10000;
    // Wrong passwords from one address within LoginWindowSeconds before its
    // further logins are answered 429.
    static constexpr int LoginFailuresPerAddress = 3;
    static constexpr int LoginWindowSeconds = 60;

    // False (with the reason) when [Web] Listen is empty (*error empty: the
    // API is off) or not "host:port".
    static bool fromSettings(const ServerSettings &settings, WebConfig *config, QString *error);
};
