/*
 * Keeps each project's server settings in its own INI file in the user's configuration scope, and
 * holds one copy as the process-wide record. load starts from defaults() for the database type and
 * overlays every key the file has, group by group. save writes the same groups and keys back,
 * syncs, checks the status and limits the file's permissions to its owner. current() and
 * setCurrent() share one static record behind a read-write lock, so a reader always gets a whole
 * copy. The two parse helpers check user-entered listen addresses and browser origins and touch no
 * state.
 */
#include "core/settings/serversettings.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QReadWriteLock>
#include <QRegularExpression>
#include <QSettings>

Q_LOGGING_CATEGORY(lcSettings, "zd.settings")

namespace {

// Organisation part of every settings path; together with the application name it fixes where
// QSettings puts each project's file.
const QString organisation = QStringLiteral("Quorvane");

// The project name comes from a hand-edited file: it must not lead the
// settings file out of its directory.
QString fileSafeName(QString name)
{
    // Both kinds of separator become underscores. Example: "../x" becomes ".._x" here, and then
    // "_._x" below.
    name.replace(QLatin1Char('/'), QLatin1Char('_')).replace(QLatin1Char('\\'), QLatin1Char('_'));
    // Only the first character is replaced, so no name that comes out of this function starts with
    // a dot.
    if (name.startsWith(QLatin1Char('.')))
        name[0] = QLatin1Char('_');
    return name;
}

QSettings *openProjectSettings(const QString &projectName)
{
    // The application name "ScadaServer/<name>" puts every project's file in one ScadaServer
    // subdirectory. The caller owns the returned object, and each caller here wraps it in a
    // QScopedPointer.
    return new QSettings(QSettings::IniFormat, QSettings::UserScope, organisation,
        QStringLiteral("ScadaServer/") + fileSafeName(projectName));
}

QReadWriteLock &currentLock()
{
    // Function-local statics are built on first use, and their initialisation is thread-safe under
    // C++11.
    static QReadWriteLock lock;
    return lock;
}

ServerSettings &currentRecord()
{
    static ServerSettings record;
    return record;
}

} // namespace

// Non-Oracle types keep the member initialisers of the header: user "postgres" on port 5432.
ServerSettings ServerSettings::defaults(DatabaseType type)
{
    ServerSettings s;
    if (type == DB_ORACLE) {
        s.dbUserName = QStringLiteral("system");
        s.dbServerPort = 1521;
    }
    // Every column from 0 to 9 starts shown; load then overwrites each entry from the file, and a
    // missing entry also reads as shown.
    for (int i = 0; i < TagMonitorColumnCount; ++i)
        s.tagMonitorVisibleColumns.insert(i, true);
    return s;
}

QString ServerSettings::filePath(const QString &projectName)
{
    // The QSettings object is opened here only to ask for its fileName().
    const QScopedPointer<QSettings> settings(openProjectSettings(projectName));
    return settings->fileName();
}

QString ServerSettings::directory()
{
    // Every project's file lies in the same directory.
    return QFileInfo(filePath(QStringLiteral("scadaserver"))).absolutePath();
}

ServerSettings ServerSettings::load(const QString &projectName, DatabaseType type)
{
    // Each read below passes the current field as its fallback, so a missing key keeps the value
    // that defaults() gave. Example: an Oracle project whose file has no DbServerPort keeps 1521.
    ServerSettings s = defaults(type);
    const QScopedPointer<QSettings> st(openProjectSettings(projectName));

    // Groups are arrays without an index: their keys are plain entries of a
    // group named like the array. Files written by earlier versions rely on it.
    st->beginReadArray(QStringLiteral("MainWindow"));
    s.windowGeometry = st->value(QStringLiteral("WindowGeometry"), s.windowGeometry).toByteArray();
    st->endArray();

    st->beginReadArray(QStringLiteral("Login"));
    s.serverAdr = st->value(QStringLiteral("ServerAdr"), s.serverAdr).toString();
    s.dbUserName = st->value(QStringLiteral("DbUserName"), s.dbUserName).toString();
    s.dbPassword = st->value(QStringLiteral("DbPassword"), s.dbPassword).toString();
    s.dbServerPort = st->value(QStringLiteral("DbServerPort"), s.dbServerPort).toInt();
    s.tnsName = st->value(QStringLiteral("TnsName"), s.tnsName).toString();
    qCDebug(lcSettings) << "database type" << int(type) << "user" << s.dbUserName << "port"
                        << s.dbServerPort;
    st->endArray();

    st->beginReadArray(QStringLiteral("Connection"));
    s.port = st->value(QStringLiteral("Port"), s.port).toInt();
    s.listenAddress = st->value(QStringLiteral("ListenAddress"), s.listenAddress).toString();
    s.tlsCertificateFile
        = st->value(QStringLiteral("TlsCertificate"), s.tlsCertificateFile).toString();
    s.tlsKeyFile = st->value(QStringLiteral("TlsKey"), s.tlsKeyFile).toString();
    // A file without the key takes the installation's default (the
    // Debian package's unit sets ZD_LOCALOPS_LOGIN=false), else true.
    s.localOpsLoginSet = st->contains(QStringLiteral("LocalOpsLogin"));
    // With no LocalOpsLogin key, an unset or blank variable gives true. Otherwise QVariant's
    // string-to-bool rule applies: "false" or "0" give false, and any other text, such as "yes",
    // gives true.
    const QString localOpsDefault = qEnvironmentVariable("ZD_LOCALOPS_LOGIN").trimmed();
    s.localOpsLogin = s.localOpsLoginSet
        ? st->value(QStringLiteral("LocalOpsLogin")).toBool()
        : localOpsDefault.isEmpty() || QVariant(localOpsDefault).toBool();
    st->endArray();

    st->beginReadArray(QStringLiteral("Metrics"));
    // The Set flag records that the key was present, even as empty text. save then writes an
    // endpoint that was cleared on purpose back to the file, instead of letting it fall back to
    // the environment again.
    s.metricsListenSet = st->contains(QStringLiteral("Listen"));
    s.metricsListen = s.metricsListenSet ? st->value(QStringLiteral("Listen")).toString().trimmed()
                                         : qEnvironmentVariable("ZD_METRICS_LISTEN").trimmed();
    st->endArray();

    st->beginReadArray(QStringLiteral("Logging"));
    s.isLoggingDisconnections
        = st->value(QStringLiteral("IsLoggingDisconnections"), s.isLoggingDisconnections).toBool();
    st->endArray();

    st->beginReadArray(QStringLiteral("SMTP"));
    s.smtpUser = st->value(QStringLiteral("SMTP_user"), s.smtpUser).toString();
    s.smtpPwd = st->value(QStringLiteral("SMTP_pwd"), s.smtpPwd).toString();
    s.smtpHost = st->value(QStringLiteral("SMTP_host"), s.smtpHost).toString();
    s.smtpPort = st->value(QStringLiteral("SMTP_port"), s.smtpPort).toInt();
    s.smtpMailDelay = st->value(QStringLiteral("SMTP_mailDelay"), s.smtpMailDelay).toInt();
    s.smtpCaFile = st->value(QStringLiteral("SMTP_caFile"), s.smtpCaFile).toString();
    s.smtpTls = st->value(QStringLiteral("SMTP_tls"), s.smtpTls).toString();
    st->endArray();

    st->beginReadArray(QStringLiteral("TagMonitor.VisibleColumns"));
    for (int i = 0; i < TagMonitorColumnCount; ++i) {
        // setArrayIndex(i) nests the key under a 1-based index, so column 0 is stored as
        // TagMonitor.VisibleColumns/1/0.
        st->setArrayIndex(i);
        s.tagMonitorVisibleColumns[i] = st->value(QString::number(i), true).toBool();
    }
    st->endArray();

    st->beginReadArray(QStringLiteral("REDUNDANCY"));
    s.serverMode = st->value(QStringLiteral("ServerMode"), s.serverMode).toString();
    s.primaryIp = st->value(QStringLiteral("PrimaryIP"), s.primaryIp).toString();
    s.primaryPort = st->value(QStringLiteral("PrimaryPORT"), s.primaryPort).toInt();
    s.redundancyTimeout = st->value(QStringLiteral("Timeout"), s.redundancyTimeout).toInt();
    s.heartbeatMs = st->value(QStringLiteral("HeartbeatMs"), s.heartbeatMs).toInt();
    s.redundancyCaFile = st->value(QStringLiteral("CaFile"), s.redundancyCaFile).toString();
    st->endArray();

    st->beginReadArray(QStringLiteral("SECURITY"));
    s.securityWhitelisting
        = st->value(QStringLiteral("security_whitelisting"), s.securityWhitelisting).toBool();
    st->endArray();

    st->beginReadArray(QStringLiteral("Drivers"));
    s.driversRestartOnExit
        = st->value(QStringLiteral("RestartOnExit"), s.driversRestartOnExit).toBool();
    st->endArray();

    st->beginReadArray(QStringLiteral("Files"));
    s.webDir = st->value(QStringLiteral("WebDir"), s.webDir).toString();
    st->endArray();

    st->beginReadArray(QStringLiteral("Reports"));
    s.reportViewerProgram
        = st->value(QStringLiteral("ViewerProgram"), s.reportViewerProgram).toString();
    s.reportMaxRows = st->value(QStringLiteral("MaxRows"), s.reportMaxRows).toInt();
    st->endArray();

    st->beginReadArray(QStringLiteral("MqttExport"));
    s.mqttHost = st->value(QStringLiteral("Host"), s.mqttHost).toString();
    s.mqttPort = st->value(QStringLiteral("Port"), s.mqttPort).toInt();
    // The fallback here is the project name, not the field. Example: project "plant1" with no
    // Prefix key gets the prefix "plant1", and save then writes that value explicitly.
    s.mqttPrefix = st->value(QStringLiteral("Prefix"), projectName).toString();
    s.mqttUser = st->value(QStringLiteral("User"), s.mqttUser).toString();
    s.mqttPassword = st->value(QStringLiteral("Password"), s.mqttPassword).toString();
    s.mqttCaFile = st->value(QStringLiteral("CaFile"), s.mqttCaFile).toString();
    s.mqttConnections = st->value(QStringLiteral("Connections"), s.mqttConnections).toInt();
    st->endArray();

    st->beginReadArray(QStringLiteral("Web"));
    // Trimmed, as Metrics/Listen is, so stray spaces around "host:port" do not reach
    // parseListenAddress callers.
    s.webListen = st->value(QStringLiteral("Listen"), s.webListen).toString().trimmed();
    s.webMaxSessions = st->value(QStringLiteral("MaxSessions"), s.webMaxSessions).toInt();
    s.webIdleMinutes = st->value(QStringLiteral("IdleMinutes"), s.webIdleMinutes).toInt();
    s.webSlowClientSeconds
        = st->value(QStringLiteral("SlowClientSeconds"), s.webSlowClientSeconds).toInt();
    s.webAllowOrigins = st->value(QStringLiteral("AllowOrigins"), s.webAllowOrigins).toString();
    st->endArray();
    return s;
}

bool ServerSettings::save(
    const QString &projectName, DatabaseType type, const QString &dbName, QString *error) const
{
    // An empty name is refused before any file is opened or created.
    if (projectName.isEmpty()) {
        if (error)
            *error = QStringLiteral("no project selected");
        return false;
    }
    const QScopedPointer<QSettings> st(openProjectSettings(projectName));

    st->beginWriteArray(QStringLiteral("MainWindow"));
    st->setValue(QStringLiteral("WindowGeometry"), windowGeometry);
    st->endArray();

    st->beginWriteArray(QStringLiteral("Login"));
    st->setValue(QStringLiteral("ServerAdr"), serverAdr);
    st->setValue(QStringLiteral("DbUserName"), dbUserName);
    st->setValue(QStringLiteral("DbPassword"), dbPassword);
    st->setValue(QStringLiteral("DbServerPort"), dbServerPort);
    st->setValue(QStringLiteral("TnsName"), tnsName);
    // The type is stored as the decimal text of its enum value. The database name comes from the
    // caller, not from a field.
    st->setValue(QStringLiteral("DBType"), QString::number(int(type)));
    st->setValue(QStringLiteral("DbName"), dbName);
    st->endArray();

    st->beginWriteArray(QStringLiteral("Connection"));
    st->setValue(QStringLiteral("Port"), port);
    st->setValue(QStringLiteral("ListenAddress"), listenAddress);
    st->setValue(QStringLiteral("TlsCertificate"), tlsCertificateFile);
    st->setValue(QStringLiteral("TlsKey"), tlsKeyFile);
    // The key is written only once it has been set, so a file that never held it keeps following
    // ZD_LOCALOPS_LOGIN on each load.
    if (localOpsLoginSet)
        st->setValue(QStringLiteral("LocalOpsLogin"), localOpsLogin);
    st->endArray();

    // The group is skipped only when the value is empty and was never set. A non-empty value taken
    // from ZD_METRICS_LISTEN is written, so from the next load on, the file's value wins over the
    // environment.
    if (metricsListenSet || !metricsListen.isEmpty()) {
        st->beginWriteArray(QStringLiteral("Metrics"));
        st->setValue(QStringLiteral("Listen"), metricsListen);
        st->endArray();
    }

    st->beginWriteArray(QStringLiteral("Logging"));
    st->setValue(QStringLiteral("IsLoggingDisconnections"), isLoggingDisconnections);
    st->endArray();

    st->beginWriteArray(QStringLiteral("SMTP"));
    st->setValue(QStringLiteral("SMTP_user"), smtpUser);
    st->setValue(QStringLiteral("SMTP_pwd"), smtpPwd);
    st->setValue(QStringLiteral("SMTP_host"), smtpHost);
    st->setValue(QStringLiteral("SMTP_port"), smtpPort);
    st->setValue(QStringLiteral("SMTP_mailDelay"), smtpMailDelay);
    st->setValue(QStringLiteral("SMTP_caFile"), smtpCaFile);
    st->setValue(QStringLiteral("SMTP_tls"), smtpTls);
    st->endArray();

    st->beginWriteArray(QStringLiteral("TagMonitor.VisibleColumns"));
    // Writes as many entries as the map holds; load reads back entries 0 to 9.
    const int columns = tagMonitorVisibleColumns.size();
    for (int i = 0; i < columns; ++i) {
        st->setArrayIndex(i);
        st->setValue(QString::number(i), tagMonitorVisibleColumns.value(i, false));
    }
    st->endArray();

    st->beginWriteArray(QStringLiteral("REDUNDANCY"));
    st->setValue(QStringLiteral("ServerMode"), serverMode);
    st->setValue(QStringLiteral("PrimaryIP"), primaryIp);
    st->setValue(QStringLiteral("PrimaryPORT"), primaryPort);
    st->setValue(QStringLiteral("Timeout"), redundancyTimeout);
    st->setValue(QStringLiteral("HeartbeatMs"), heartbeatMs);
    st->setValue(QStringLiteral("CaFile"), redundancyCaFile);
    st->endArray();

    st->beginWriteArray(QStringLiteral("SECURITY"));
    st->setValue(QStringLiteral("security_whitelisting"), securityWhitelisting);
    st->endArray();

    st->beginWriteArray(QStringLiteral("Drivers"));
    st->setValue(QStringLiteral("RestartOnExit"), driversRestartOnExit);
    st->endArray();

    st->beginWriteArray(QStringLiteral("Files"));
    st->setValue(QStringLiteral("WebDir"), webDir);
    st->endArray();

    st->beginWriteArray(QStringLiteral("Reports"));
    st->setValue(QStringLiteral("ViewerProgram"), reportViewerProgram);
    st->setValue(QStringLiteral("MaxRows"), reportMaxRows);
    st->endArray();

    st->beginWriteArray(QStringLiteral("MqttExport"));
    st->setValue(QStringLiteral("Host"), mqttHost);
    st->setValue(QStringLiteral("Port"), mqttPort);
    st->setValue(QStringLiteral("Prefix"), mqttPrefix);
    st->setValue(QStringLiteral("User"), mqttUser);
    st->setValue(QStringLiteral("Password"), mqttPassword);
    st->setValue(QStringLiteral("CaFile"), mqttCaFile);
    st->setValue(QStringLiteral("Connections"), mqttConnections);
    st->endArray();

    st->beginWriteArray(QStringLiteral("Web"));
    st->setValue(QStringLiteral("Listen"), webListen);
    st->setValue(QStringLiteral("MaxSessions"), webMaxSessions);
    st->setValue(QStringLiteral("IdleMinutes"), webIdleMinutes);
    st->setValue(QStringLiteral("SlowClientSeconds"), webSlowClientSeconds);
    st->setValue(QStringLiteral("AllowOrigins"), webAllowOrigins);
    st->endArray();

    // sync() flushes to disk. A status other than NoError becomes false, with the file's path in
    // error, and the permissions are then left unchanged.
    st->sync();
    if (st->status() != QSettings::NoError) {
        if (error)
            *error = QStringLiteral("cannot write %1").arg(st->fileName());
        return false;
    }
    // The file holds the database, mail and broker passwords: its owner's only.
    QFile::setPermissions(st->fileName(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return true;
}

// Copies host, port, TNS name, user and password. Type and database name are taken from the
// caller, because they are not kept in these settings.
LoginData ServerSettings::loginData(DatabaseType type, const QString &dbName) const
{
    LoginData login;
    login.host = serverAdr;
    login.port = dbServerPort;
    login.tnsName = tnsName;
    login.dbName = dbName;
    login.userName = dbUserName;
    login.password = dbPassword;
    login.dbType = type;
    return login;
}

// Inverse of loginData(): login.dbType and the database name are ignored, because this record does
// not hold them.
void ServerSettings::setLogin(const LoginData &login)
{
    serverAdr = login.host;
    dbServerPort = login.port;
    tnsName = login.tnsName;
    dbUserName = login.userName;
    dbPassword = login.password;
}

ServerSettings ServerSettings::current()
{
    // The record is copied into the return value while the read lock is held, so a concurrent
    // setCurrent() never yields a half-assigned copy.
    QReadLocker locker(&currentLock());
    return currentRecord();
}

void ServerSettings::setCurrent(const ServerSettings &settings)
{
    // The write lock shuts out all readers for the whole assignment.
    QWriteLocker locker(&currentLock());
    currentRecord() = settings;
}

bool ServerSettings::parseListenAddress(const QString &text, QString *host, int *port)
{
    const QString t = text.trimmed();
    // The last colon is used, so for "[::1]:9477" the port is the text after the final colon and
    // the address is "[::1]".
    const int colon = t.lastIndexOf(QLatin1Char(':'));
    // No colon (-1) or a leading colon (":9477", which has an empty host) fails.
    if (colon <= 0)
        return false;
    QString address = t.left(colon);
    // Example: "[::1]" is stripped to "::1", while "[::1" fails because it has no closing bracket.
    if (address.startsWith(QLatin1Char('['))) {
        if (!address.endsWith(QLatin1Char(']')))
            return false;
        address = address.mid(1, address.size() - 2);
    } else if (address.contains(QLatin1Char(':'))) {
        return false; // an IPv6 address needs its brackets
    }
    bool ok = false;
    // "host:99999" parses but fails the range check; "host:x" and "host:" fail through ok being
    // false.
    const int number = t.mid(colon + 1).toInt(&ok);
    if (address.isEmpty() || !ok || number < 1 || number > 65535)
        return false;
    // host and port are written only on success, and either may be null when the caller only needs
    // validation.
    if (host)
        *host = address;
    if (port)
        *port = number;
    return true;
}

bool ServerSettings::parseOrigins(const QString &text, QStringList *origins)
{
    // As browsers send them: scheme, host and an optional port, no path.
    static const QRegularExpression form(
        QStringLiteral("^https?://(\\[[0-9A-Fa-f:.]+\\]|[A-Za-z0-9.-]+)(:[0-9]{1,5})?$"));
    QStringList list;
    // The text is split on runs of whitespace and commas, with empty parts dropped, so empty text
    // gives an empty list and true.
    const QStringList words
        = text.split(QRegularExpression(QStringLiteral("[\\s,]+")), Qt::SkipEmptyParts);
    for (const QString &word : words) {
        // One bad word fails the whole text, and origins is then left untouched.
        if (!form.match(word).hasMatch())
            return false;
        list.append(word.toLower());
    }
    if (origins)
        *origins = list;
    return true;
}
