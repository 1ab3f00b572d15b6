#pragma once

#include "protocol/user/jsonmessagecontent.h"

#include <QString>

class QSettings;

namespace qorv {
namespace qRti {
namespace user {

// Appearance and behaviour settings that a client applies after login. The
// server sends them, serialised, in every login answer.
class ClientSettingsData : public JsonMessageContent {
public:
    QString clientCfaultBgColor = QStringLiteral("#FF0000");
    QString clientCfaultTxtColor = QStringLiteral("#000000");
    int clientCfaultTimeout = 30;
    QString clientAccDenBgColor = QStringLiteral("#000080");
    QString clientAccDenTxtColor = QStringLiteral("#FFFFFF");
    QString clientAlarmsIcon;
    QString clientReportsIcon;
    QString clientWebviewIcon;
    QString clientAlarmsText;
    QString clientReportsText;
    QString clientWebviewText;
    QString clientCustomHelpLink;
    bool disablePageSelector = false;
    bool enableAutoLogOff = false;
    int autoLogOffTout = 10;

    // Until a project is loaded the three texts are the translated words
    // "Alarms", "Reports" and "Webview".
    ClientSettingsData();

    // The process-wide record. It belongs to the main thread: the project
    // load, the security views and the client service all run there.
    static ClientSettingsData &instance();

    // Takes the client keys of group "Proje" of the project configuration;
    // keys that are missing take their defaults (the texts become empty).
    // The two automatic log-off values come from the database, not from here.
    void loadProjectSettings(QSettings &ini);

    void write(QJsonObject &json) const override;
    void read(const QJsonObject &json) override;

    bool operator==(const ClientSettingsData &o) const;
    bool operator!=(const ClientSettingsData &o) const { return !(*this == o); }
};

} // namespace user
} // namespace qRti
} // namespace qorv
