#pragma once

// Machine-local settings of one project: database login, client port,
// logging, SMTP, redundancy and security switches, window geometry and the
// visible tag monitor columns. One file per project, so two projects on the
// same machine never share a login or a port.

#include "core/records/logindata.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

struct ServerSettings {
    // "MainWindow"
    QByteArray windowGeometry;
    // "Login"
    QString serverAdr = QStringLiteral("localhost");
    QString dbUserName = QStringLiteral("postgres");
    QString dbPassword;
    int dbServerPort = 5432;
    QString tnsName;
    // "Connection"
    int port = 3344;
    // Address the client service listens on; empty: every address.
    QString listenAddress;
    // The installation's own TLS certificate (PEM, chain after it) and key
    // files; both empty: the key pair the server makes for itself.
    QString tlsCertificateFile;
    QString tlsKeyFile;
    // The user "localops" logs in from 127.0.0.1 without a password (a
    // local operator panel); off: it needs a password like any user. A
    // file without the key follows ZD_LOCALOPS_LOGIN (the Debian package's
    // unit: false), else true; the key is written once set.
    bool localOpsLogin = true;
    bool localOpsLoginSet = false;
    // "Metrics": "host:port" of the monitoring endpoint; empty: off. A file
    // without the key takes the installation's default, ZD_METRICS_LISTEN
    // from the environment (the systemd unit sets it). The key is written
    // once it has a value or was set, even to empty (metricsListenSet).
    QString metricsListen;
    bool metricsListenSet = false;
    // "Logging"
    bool isLoggingDisconnections = true;
    // "SMTP"
    QString smtpUser;
    QString smtpPwd;
    QString smtpHost;
    int smtpPort = 465;
    int smtpMailDelay = 300;
    // CA certificates (PEM) the mail server is checked against; empty: the
    // system's CAs.
    QString smtpCaFile;
    // "auto" (TLS from the first byte on 465, STARTTLS elsewhere),
    // "implicit" or "starttls".
    QString smtpTls = QStringLiteral("auto");
    // "TagMonitor.VisibleColumns": column -> shown
    QMap<int, bool> tagMonitorVisibleColumns;
    // "REDUNDANCY"
    QString serverMode = QStringLiteral("PRIMARY");
    QString primaryIp = QStringLiteral("127.0.0.1");
    int primaryPort = 51314;
    int redundancyTimeout = 30;
    // Keep-alive period of a backup towards its primary.
    int heartbeatMs = 5000;
    // CA certificates (PEM) a backup checks its primary against; empty: the
    // primary's certificate is trusted on first use (known_servers).
    QString redundancyCaFile;
    // "SECURITY"
    bool securityWhitelisting = false;
    // "Drivers": a driver program that exits by itself is started again
    bool driversRestartOnExit = true;
    // "Files": the folder of the web files served to clients; empty: "wwww"
    // in the home folder.
    QString webDir;
    // "Reports": the report viewer started from the Tools menu (empty: none
    // configured), and the most rows one report carries.
    QString reportViewerProgram;
    int reportMaxRows = 2000000;
    // "MqttExport": live values published to a broker; an empty host turns it
    // off. load() gives the prefix the project name when the file has none.
    QString mqttHost;
    int mqttPort = 1883;
    QString mqttPrefix;
    QString mqttUser;
    QString mqttPassword;
    QString mqttCaFile;
    // Broker connections the tags are shared out over (1 to 16).
    int mqttConnections = 1;
    // "Web": the HTTPS and WebSocket API. Listen is "host:port" (empty: off);
    // AllowOrigins the origins ("https://host:port", separated by spaces or
    // commas) that may call it from a browser page of another origin.
    QString webListen = QStringLiteral("127.0.0.1:8443");
    int webMaxSessions = 1000;
    int webIdleMinutes = 30;
    int webSlowClientSeconds = 30;
    QString webAllowOrigins;

    static constexpr int TagMonitorColumnCount = 10;

    // Defaults of a project that has never run here; Oracle logs in as
    // "system" on 1521, the others as "postgres" on 5432.
    static ServerSettings defaults(DatabaseType type);

    // Settings file of a project (lower-case name), in the user's
    // configuration directory.
    static QString filePath(const QString &projectName);
    // The directory of those files, which also holds the server's own TLS
    // pair and the certificates of the servers it calls (known_servers).
    static QString directory();

    // Reads every key; a missing key keeps its default.
    static ServerSettings load(const QString &projectName, DatabaseType type);

    // Writes every key, group by group. False (with a reason) when the file
    // cannot be written; an empty project name is refused.
    bool save(const QString &projectName, DatabaseType type, const QString &dbName,
        QString *error = nullptr) const;

    // Login data for the database layer: host, user, password, port and TNS
    // name from here, type and name from the project configuration.
    LoginData loginData(DatabaseType type, const QString &dbName) const;
    void setLogin(const LoginData &login);

    bool isBackup() const { return serverMode == QLatin1String("BACKUP"); }

    // "127.0.0.1:9477", "[::1]:9477", "localhost:9477": an address and a
    // port from 1 to 65535; false for anything else (an empty text too).
    static bool parseListenAddress(const QString &text, QString *host, int *port);
    // "https://a.example https://b.example:8443": the origins, lower case;
    // false when a word is not an origin (a scheme http or https, a host, an
    // optional port, nothing after).
    static bool parseOrigins(const QString &text, QStringList *origins);

    // The process-wide record. Written only by the main thread (load, the
    // database dialogs, the settings tabs); other threads read a copy, taken
    // under a lock so that no text field is seen half replaced.
    static ServerSettings current();
    static void setCurrent(const ServerSettings &settings);
};
