/*
 * Holds the client appearance settings as one process-wide record, fills it from the project's INI
 * group and converts it to and from a flat JSON object. Values arrive in three steps. The
 * constructor and member initialisers supply defaults. loadProjectSettings then overwrites every
 * member except the two log-off values. write() and read() carry all fifteen members across. The
 * INI keys start with a capital letter, while the JSON keys start in lower case.
 */
#include "protocol/user/clientsettingsdata.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <QSettings>

namespace qorv {
namespace qRti {
namespace user {

// translate() runs at construction, so the three texts come from whatever translator is installed
// before the first instance() call.
ClientSettingsData::ClientSettingsData()
    : clientAlarmsText(QCoreApplication::translate("ClientSettingsData", "Alarms"))
    , clientReportsText(QCoreApplication::translate("ClientSettingsData", "Reports"))
    , clientWebviewText(QCoreApplication::translate("ClientSettingsData", "Webview"))
{
}

// A function-local static: it is built on the first call, which C++ makes thread-safe, and lives
// until the program exits. Every caller shares and changes this one object.
ClientSettingsData &ClientSettingsData::instance()
{
    static ClientSettingsData settings;
    return settings;
}

void ClientSettingsData::loadProjectSettings(QSettings &ini)
{
    // The group is closed with endGroup at the end, so later reads on the same QSettings see the
    // outer level again.
    ini.beginGroup(QStringLiteral("Proje"));
    // Returns the stored value as a string, or fallback when the key is absent. The fallback is
    // empty unless one is given, which is why the three texts lose their translated constructor
    // words.
    auto text = [&ini](const char *key, const QString &fallback = QString()) {
        return ini.value(QLatin1String(key), fallback).toString();
    };
    clientCfaultBgColor = text("ClientCfaultBgColor", QStringLiteral("#FF0000"));
    clientCfaultTxtColor = text("ClientCfaultTxtColor", QStringLiteral("#000000"));
    // A key that is present but not numeric converts to 0, not to the default 30; likewise a
    // non-boolean DisablePageSelector reads as false.
    clientCfaultTimeout = ini.value(QStringLiteral("ClientCfaultTimeout"), 30).toInt();
    clientAccDenBgColor = text("ClientAccDenBgColor", QStringLiteral("#000080"));
    clientAccDenTxtColor = text("ClientAccDenTxtColor", QStringLiteral("#FFFFFF"));
    clientAlarmsIcon = text("ClientAlarmsIcon");
    clientReportsIcon = text("ClientReportsIcon");
    clientWebviewIcon = text("ClientWebviewIcon");
    clientAlarmsText = text("ClientAlarmsText");
    clientReportsText = text("ClientReportsText");
    clientWebviewText = text("ClientWebviewText");
    clientCustomHelpLink = text("ClientCustomHelpLink");
    disablePageSelector = ini.value(QStringLiteral("DisablePageSelector"), false).toBool();
    ini.endGroup();
}

// Writes all fifteen members, including the two log-off values that loadProjectSettings never
// sets, so the client receives whatever was last assigned to them.
void ClientSettingsData::write(QJsonObject &json) const
{
    json.insert(QStringLiteral("clientCfaultBgColor"), clientCfaultBgColor);
    json.insert(QStringLiteral("clientCfaultTxtColor"), clientCfaultTxtColor);
    json.insert(QStringLiteral("clientCfaultTimeout"), clientCfaultTimeout);
    json.insert(QStringLiteral("clientAccDenBgColor"), clientAccDenBgColor);
    json.insert(QStringLiteral("clientAccDenTxtColor"), clientAccDenTxtColor);
    json.insert(QStringLiteral("clientAlarmsIcon"), clientAlarmsIcon);
    json.insert(QStringLiteral("clientReportsIcon"), clientReportsIcon);
    json.insert(QStringLiteral("clientWebviewIcon"), clientWebviewIcon);
    json.insert(QStringLiteral("clientAlarmsText"), clientAlarmsText);
    json.insert(QStringLiteral("clientReportsText"), clientReportsText);
    json.insert(QStringLiteral("clientWebviewText"), clientWebviewText);
    json.insert(QStringLiteral("clientCustomHelpLink"), clientCustomHelpLink);
    json.insert(QStringLiteral("disablePageSelector"), disablePageSelector);
    json.insert(QStringLiteral("enableAutoLogOff"), enableAutoLogOff);
    json.insert(QStringLiteral("autoLogOffTout"), autoLogOffTout);
}

// Unlike loadProjectSettings, read has no fallbacks. A missing key makes the colours empty, the
// timeouts 0 and the flags false, not the member defaults.
void ClientSettingsData::read(const QJsonObject &json)
{
    auto text = [&json](const char *key) { return json.value(QLatin1String(key)).toString(); };
    clientCfaultBgColor = text("clientCfaultBgColor");
    clientCfaultTxtColor = text("clientCfaultTxtColor");
    clientCfaultTimeout = json.value(QLatin1String("clientCfaultTimeout")).toInt();
    clientAccDenBgColor = text("clientAccDenBgColor");
    clientAccDenTxtColor = text("clientAccDenTxtColor");
    clientAlarmsIcon = text("clientAlarmsIcon");
    clientReportsIcon = text("clientReportsIcon");
    clientWebviewIcon = text("clientWebviewIcon");
    clientAlarmsText = text("clientAlarmsText");
    clientReportsText = text("clientReportsText");
    clientWebviewText = text("clientWebviewText");
    clientCustomHelpLink = text("clientCustomHelpLink");
    disablePageSelector = json.value(QLatin1String("disablePageSelector")).toBool();
    enableAutoLogOff = json.value(QLatin1String("enableAutoLogOff")).toBool();
    autoLogOffTout = json.value(QLatin1String("autoLogOffTout")).toInt();
}

// All fifteen members are compared, so a record passed through write() and read() compares equal
// to the original.
bool ClientSettingsData::operator==(const ClientSettingsData &o) const
{
    return clientCfaultBgColor == o.clientCfaultBgColor
        && clientCfaultTxtColor == o.clientCfaultTxtColor
        && clientCfaultTimeout == o.clientCfaultTimeout
        && clientAccDenBgColor == o.clientAccDenBgColor
        && clientAccDenTxtColor == o.clientAccDenTxtColor && clientAlarmsIcon == o.clientAlarmsIcon
        && clientReportsIcon == o.clientReportsIcon && clientWebviewIcon == o.clientWebviewIcon
        && clientAlarmsText == o.clientAlarmsText && clientReportsText == o.clientReportsText
        && clientWebviewText == o.clientWebviewText
        && clientCustomHelpLink == o.clientCustomHelpLink
        && disablePageSelector == o.disablePageSelector && enableAutoLogOff == o.enableAutoLogOff
        && autoLogOffTout == o.autoLogOffTout;
}

} // namespace user
} // namespace qRti
} // namespace qorv
