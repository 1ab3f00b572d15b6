/*
 * Maps the text keys of the settings command onto fields of ServerSettings. One table built by
 * keys() holds, for each key, its name, a Kind, and a getter and setter closure. find() looks keys
 * up by exact name, and set() stores a value only after check() accepts it for the key's Kind.
 * display() reads a value back for printing, and names() lists every key in table order.
 */
#include "tools/zd-project/settingskeys.h"

#include "core/settings/serversettings.h"

#include <QHostAddress>

#include <functional>

namespace SettingsKeys {

namespace {

// Kind selects the test applied in check(). In set(), it also decides whether the value is trimmed
// before storing, and display() uses it to mask Password values.
enum class Kind {
    Text,
    Password,
    Port,
    Count,
    Positive,
    Flag,
    ServerMode,
    Address,
    Interval,
    ListenAddress,
    SmtpTls,
    TopicPrefix,
    Origins,
    Connections
};

// Bounds of a period in milliseconds (the redundancy heartbeat).
constexpr int MinIntervalMs = 100;
// 3600000 ms is one hour, so HeartbeatMs accepts 100 to 3600000 inclusive.
constexpr int MaxIntervalMs = 3600000;

// get and set convert between a field and its text. set does no checking of its own and relies on
// check() having passed.
struct Key {
    QString name;
    Kind kind;
    std::function<QString(const ServerSettings &)> get;
    std::function<void(ServerSettings &, const QString &)> set;
};

#define ZD_TEXT_KEY(name, kind, field)                                                             \
    Key                                                                                            \
    {                                                                                              \
        QStringLiteral(name), kind, [](const ServerSettings &s) { return s.field; },               \
            [](ServerSettings &s, const QString &v) { s.field = v; }                               \
    }
// v.toInt() gives 0 for text that is not a number, so this setter relies on check() having
// accepted the value; for example, "3350" becomes 3350.
#define ZD_INT_KEY(name, kind, field)                                                              \
    Key                                                                                            \
    {                                                                                              \
        QStringLiteral(name), kind,                                                                \
            [](const ServerSettings &s) { return QString::number(s.field); },                      \
            [](ServerSettings &s, const QString &v) { s.field = v.toInt(); }                       \
    }
#define ZD_FLAG_KEY(name, field)                                                                   \
    Key                                                                                            \
    {                                                                                              \
        QStringLiteral(name), Kind::Flag,                                                          \
            [](const ServerSettings &s) {                                                          \
                return s.field ? QStringLiteral("true") : QStringLiteral("false");                 \
            },                                                                                     \
            [](ServerSettings &s, const QString &v) { s.field = parseFlag(v); }                    \
    }

// Any text other than true, 1, on or yes gives false, so both "off" and "maybe" give false. isFlag
// in check() keeps the second one out.
bool parseFlag(const QString &text)
{
    const QString t = text.trimmed().toLower();
    return t == QLatin1String("true") || t == QLatin1String("1") || t == QLatin1String("on")
        || t == QLatin1String("yes");
}

// Accepts the words parseFlag knows plus their negatives, after trimming and ignoring case; for
// example, " Yes " passes.
bool isFlag(const QString &text)
{
    static const QStringList words = {QStringLiteral("true"), QStringLiteral("false"),
        QStringLiteral("1"), QStringLiteral("0"), QStringLiteral("on"), QStringLiteral("off"),
        QStringLiteral("yes"), QStringLiteral("no")};
    return words.contains(text.trimmed().toLower());
}

// Built once on first use. find() returns pointers into this table, which stay valid for the rest
// of the program, and the order here is the order names() and the settings listing follow.
const QList<Key> &keys()
{
    static const QList<Key> table = [] {
        QList<Key> k = {
            ZD_TEXT_KEY("Login/ServerAdr", Kind::Text, serverAdr),
            ZD_TEXT_KEY("Login/DbUserName", Kind::Text, dbUserName),
            ZD_TEXT_KEY("Login/DbPassword", Kind::Password, dbPassword),
            ZD_INT_KEY("Login/DbServerPort", Kind::Port, dbServerPort),
            ZD_TEXT_KEY("Login/TnsName", Kind::Text, tnsName),
            ZD_INT_KEY("Connection/Port", Kind::Port, port),
            ZD_TEXT_KEY("Connection/ListenAddress", Kind::Address, listenAddress),
            ZD_TEXT_KEY("Connection/TlsCertificate", Kind::Text, tlsCertificateFile),
            ZD_TEXT_KEY("Connection/TlsKey", Kind::Text, tlsKeyFile),
            Key {QStringLiteral("Connection/LocalOpsLogin"), Kind::Flag,
                [](const ServerSettings &s) {
                    return s.localOpsLogin ? QStringLiteral("true") : QStringLiteral("false");
                },
                [](ServerSettings &s, const QString &v) {
                    s.localOpsLogin = parseFlag(v);
                    s.localOpsLoginSet = true; // true too: on, whatever the installation says
                }},
            Key {QStringLiteral("Metrics/Listen"), Kind::ListenAddress,
                [](const ServerSettings &s) { return s.metricsListen; },
                [](ServerSettings &s, const QString &v) {
                    s.metricsListen = v;
                    s.metricsListenSet = true; // empty too: off, whatever the installation says
                }},
            ZD_FLAG_KEY("Logging/IsLoggingDisconnections", isLoggingDisconnections),
            ZD_TEXT_KEY("SMTP/SMTP_user", Kind::Text, smtpUser),
            ZD_TEXT_KEY("SMTP/SMTP_pwd", Kind::Password, smtpPwd),
            ZD_TEXT_KEY("SMTP/SMTP_host", Kind::Text, smtpHost),
            ZD_INT_KEY("SMTP/SMTP_port", Kind::Port, smtpPort),
            ZD_INT_KEY("SMTP/SMTP_mailDelay", Kind::Count, smtpMailDelay),
            ZD_TEXT_KEY("SMTP/SMTP_caFile", Kind::Text, smtpCaFile),
            ZD_TEXT_KEY("SMTP/SMTP_tls", Kind::SmtpTls, smtpTls),
        };
        // Adds one Flag key per tag monitor column, named by index, for example
        // TagMonitor.VisibleColumns/0. The getter reports true for a column missing from the list.
        for (int i = 0; i < ServerSettings::TagMonitorColumnCount; ++i) {
            k.append(
                Key {QStringLiteral("TagMonitor.VisibleColumns/") + QString::number(i), Kind::Flag,
                    [i](const ServerSettings &s) {
                        return s.tagMonitorVisibleColumns.value(i, true) ? QStringLiteral("true")
                                                                         : QStringLiteral("false");
                    },
                    [i](ServerSettings &s, const QString &v) {
                        s.tagMonitorVisibleColumns[i] = parseFlag(v);
                    }});
        }
        k << ZD_TEXT_KEY("REDUNDANCY/ServerMode", Kind::ServerMode, serverMode)
          << ZD_TEXT_KEY("REDUNDANCY/PrimaryIP", Kind::Text, primaryIp)
          << ZD_INT_KEY("REDUNDANCY/PrimaryPORT", Kind::Port, primaryPort)
          << ZD_INT_KEY("REDUNDANCY/Timeout", Kind::Count, redundancyTimeout)
          << ZD_INT_KEY("REDUNDANCY/HeartbeatMs", Kind::Interval, heartbeatMs)
          << ZD_TEXT_KEY("REDUNDANCY/CaFile", Kind::Text, redundancyCaFile)
          << ZD_FLAG_KEY("SECURITY/security_whitelisting", securityWhitelisting)
          << ZD_FLAG_KEY("Drivers/RestartOnExit", driversRestartOnExit)
          << ZD_TEXT_KEY("Files/WebDir", Kind::Text, webDir)
          << ZD_TEXT_KEY("Reports/ViewerProgram", Kind::Text, reportViewerProgram)
          << ZD_INT_KEY("Reports/MaxRows", Kind::Count, reportMaxRows)
          << ZD_TEXT_KEY("MqttExport/Host", Kind::Text, mqttHost)
          << ZD_INT_KEY("MqttExport/Port", Kind::Port, mqttPort)
          << ZD_TEXT_KEY("MqttExport/Prefix", Kind::TopicPrefix, mqttPrefix)
          << ZD_TEXT_KEY("MqttExport/User", Kind::Text, mqttUser)
          << ZD_TEXT_KEY("MqttExport/Password", Kind::Password, mqttPassword)
          << ZD_TEXT_KEY("MqttExport/CaFile", Kind::Text, mqttCaFile)
          << ZD_INT_KEY("MqttExport/Connections", Kind::Connections, mqttConnections)
          << ZD_TEXT_KEY("Web/Listen", Kind::ListenAddress, webListen)
          << ZD_INT_KEY("Web/MaxSessions", Kind::Positive, webMaxSessions)
          << ZD_INT_KEY("Web/IdleMinutes", Kind::Positive, webIdleMinutes)
          << ZD_INT_KEY("Web/SlowClientSeconds", Kind::Positive, webSlowClientSeconds)
          << ZD_TEXT_KEY("Web/AllowOrigins", Kind::Origins, webAllowOrigins);
        return k;
    }();
    return table;
}

#undef ZD_TEXT_KEY
#undef ZD_INT_KEY
#undef ZD_FLAG_KEY

// A linear scan with a case-sensitive match on the full name, so "connection/port" is not found.
const Key *find(const QString &name)
{
    for (const Key &key : keys()) {
        if (name == key.name)
            return &key;
    }
    return nullptr;
}

// Each Kind tests the value either as given or trimmed, and the error names the key and quotes the
// raw value. The return after the switch is reached only for a Kind no case handles.
bool check(const Key &key, const QString &value, QString *error)
{
    bool ok = false;
    switch (key.kind) {
    case Kind::Text:
    case Kind::Password:
        return true;
    case Kind::Port: {
        // For example, " 3350" is trimmed to 3350 and accepted, while 0 and 70000 are refused.
        const int port = value.trimmed().toInt(&ok);
        if (ok && port >= 1 && port <= 65535)
            return true;
        *error = QStringLiteral("%1 must be a port number from 1 to 65535, not \"%2\"")
                     .arg(key.name, value);
        return false;
    }
    case Kind::Count: {
        // Count accepts 0, while Positive below requires at least 1.
        const int count = value.trimmed().toInt(&ok);
        if (ok && count >= 0)
            return true;
        *error = QStringLiteral("%1 must be a whole number of 0 or more, not \"%2\"")
                     .arg(key.name, value);
        return false;
    }
    case Kind::Positive: {
        const int count = value.trimmed().toInt(&ok);
        if (ok && count >= 1)
            return true;
        *error = QStringLiteral("%1 must be a whole number of 1 or more, not \"%2\"")
                     .arg(key.name, value);
        return false;
    }
    case Kind::Connections: {
        const int count = value.trimmed().toInt(&ok);
        if (ok && count >= 1 && count <= 16)
            return true;
        *error
            = QStringLiteral("%1 must be a number from 1 to 16, not \"%2\"").arg(key.name, value);
        return false;
    }
    case Kind::Interval: {
        const int ms = value.trimmed().toInt(&ok);
        if (ok && ms >= MinIntervalMs && ms <= MaxIntervalMs)
            return true;
        *error = QStringLiteral("%1 must be milliseconds from %2 to %3, not \"%4\"")
                     .arg(key.name)
                     .arg(MinIntervalMs)
                     .arg(MaxIntervalMs)
                     .arg(value);
        return false;
    }
    case Kind::Address:
        // Empty listens on every address; a host name would be resolved
        // anew at every start, so only a numeric address is taken.
        if (value.trimmed().isEmpty() || !QHostAddress(value.trimmed()).isNull())
            return true;
        *error
            = QStringLiteral("%1 must be empty or an IP address, not \"%2\"").arg(key.name, value);
        return false;
    case Kind::Flag:
        if (isFlag(value))
            return true;
        *error = QStringLiteral("%1 must be true or false, not \"%2\"").arg(key.name, value);
        return false;
    case Kind::ListenAddress:
        // parseListenAddress is called only to test the value; the null pointers ask for no parsed
        // results.
        if (value.trimmed().isEmpty()
            || ServerSettings::parseListenAddress(value, nullptr, nullptr))
            return true;
        *error
            = QStringLiteral("%1 must be ADDRESS:PORT (e.g. 127.0.0.1:9477) or empty, not \"%2\"")
                  .arg(key.name, value);
        return false;
    case Kind::ServerMode:
        // The comparison is exact and untrimmed, so "primary" and "PRIMARY " are refused; SmtpTls
        // below works the same way.
        if (value == QLatin1String("PRIMARY") || value == QLatin1String("BACKUP"))
            return true;
        *error = QStringLiteral("%1 must be PRIMARY or BACKUP, not \"%2\"").arg(key.name, value);
        return false;
    case Kind::SmtpTls:
        if (value == QLatin1String("auto") || value == QLatin1String("implicit")
            || value == QLatin1String("starttls"))
            return true;
        *error = QStringLiteral("%1 must be auto, implicit or starttls, not \"%2\"")
                     .arg(key.name, value);
        return false;
    case Kind::Origins:
        if (ServerSettings::parseOrigins(value, nullptr))
            return true;
        *error = QStringLiteral("%1 must be origins such as https://scada.example:8443, separated "
                                "by spaces, not \"%2\"")
                     .arg(key.name, value);
        return false;
    case Kind::TopicPrefix:
        // Empty means the project name; wildcards cannot be published to.
        if (!value.contains(QLatin1Char('+')) && !value.contains(QLatin1Char('#'))
            && !value.startsWith(QLatin1Char('$')))
            return true;
        *error = QStringLiteral("%1 must not contain + or # nor start with $, not \"%2\"")
                     .arg(key.name, value);
        return false;
    }
    return false;
}

} // namespace

// Returns the names in table order.
QStringList names()
{
    QStringList list;
    for (const Key &key : keys())
        list.append(key.name);
    return list;
}

bool isKnown(const QString &key)
{
    return find(key) != nullptr;
}

// Unknown names and rejected values both leave settings unchanged and fill error.
bool set(ServerSettings &settings, const QString &name, const QString &value, QString *error)
{
    const Key *key = find(name);
    if (!key) {
        *error = QStringLiteral("unknown setting \"%1\"").arg(name);
        return false;
    }
    if (!check(*key, value, error))
        return false;
    // Numeric and address kinds are stored trimmed. Text, password, flag and the remaining kinds
    // keep the value exactly as typed, spaces included.
    const bool trimmed = key->kind == Kind::Port || key->kind == Kind::Count
        || key->kind == Kind::Positive || key->kind == Kind::Interval || key->kind == Kind::Address
        || key->kind == Kind::ListenAddress;
    key->set(settings, trimmed ? value.trimmed() : value);
    return true;
}

QString display(const ServerSettings &settings, const QString &name)
{
    const Key *key = find(name);
    // Unknown names give an empty string.
    if (!key)
        return QString();
    const QString value = key->get(settings);
    // Non-empty passwords print as eight asterisks, and an empty one prints as empty.
    if (key->kind == Kind::Password && !value.isEmpty())
        return QStringLiteral("********");
    return value;
}

} // namespace SettingsKeys
