/*
 * Declares the four login messages. The user's request and the server's acceptance carry rights
 * and client settings, while the reporter's request and acceptance carry only a project id or a
 * state and session id. Each class gets its Type id and two constructors from
 * QORV_CATALOGUE_MESSAGE. The constructor taking a generic Message decodes it at once through
 * readMessage. The default constructor starts empty, ready for the setters and writeParameters.
 * Getters return copies, and setters replace whole fields.
 */
#pragma once

// Login of operator clients and report viewers.

#include "protocol/msg/cataloguemessage.h"

#include <QString>

namespace qorv {
namespace qRti {
namespace user {

class UserAuthRequestMessage : public CatalogueMessage {
    // Type 17. The three fields are encoded as strings in the order they are declared.
    QORV_CATALOGUE_MESSAGE(UserAuthRequestMessage, 17)
public:
    QString getProjectID() const { return mProjectID; }
    void setProjectID(const QString &projectID) { mProjectID = projectID; }
    QString getUserName() const { return mUserName; }
    void setUserName(const QString &userName) { mUserName = userName; }
    QString getPassWord() const { return mPassWord; }
    void setPassWord(const QString &passWord) { mPassWord = passWord; }

    QString toString() const override;

private:
    void readParameters() override;
    void writeParameters() override;

    QString mProjectID;
    QString mUserName;
    QString mPassWord;
};

// The login answer: the user's rights and the client settings. After
// disablePageSelector the writer appends 15 reserved fields (5 bools, 5 i32,
// 5 strings) that readers do not interpret. clientCustomHelpLink is not
// transmitted.
class UserAuthAcceptMessage : public CatalogueMessage {
    // Type 18. Decoding ends after mDisablePageSelector, and the reserved tail is never read.
    QORV_CATALOGUE_MESSAGE(UserAuthAcceptMessage, 18)
public:
    bool getAuthState() const { return mAuthState; }
    void setAuthState(bool authState) { mAuthState = authState; }
    QString getSessionID() const { return mSessionID; }
    void setSessionID(const QString &sessionID) { mSessionID = sessionID; }
    quint64 getProjectVersion() const { return mProjectVersion; }
    void setProjectVersion(quint64 version) { mProjectVersion = version; }
    qint64 getRights() const { return mRights; }
    void setRights(qint64 rights) { mRights = rights; }
    qint64 getRights2() const { return mRights2; }
    void setRights2(qint64 rights2) { mRights2 = rights2; }
    qint32 getRoles() const { return mRoles; }
    void setRoles(qint32 roles) { mRoles = roles; }
    qint32 getClientCfaultTimeout() const { return mClientCfaultTimeout; }
    void setClientCfaultTimeout(qint32 timeout) { mClientCfaultTimeout = timeout; }
    QString getClientCfaultBgColor() const { return mClientCfaultBgColor; }
    void setClientCfaultBgColor(const QString &color) { mClientCfaultBgColor = color; }
    QString getClientCfaultTxtColor() const { return mClientCfaultTxtColor; }
    void setClientCfaultTxtColor(const QString &color) { mClientCfaultTxtColor = color; }
    QString getClientAccDenBgColor() const { return mClientAccDenBgColor; }
    void setClientAccDenBgColor(const QString &color) { mClientAccDenBgColor = color; }
    QString getClientAccDenTxtColor() const { return mClientAccDenTxtColor; }
    void setClientAccDenTxtColor(const QString &color) { mClientAccDenTxtColor = color; }
    QString getClientAlarmsIcon() const { return mClientAlarmsIcon; }
    void setClientAlarmsIcon(const QString &icon) { mClientAlarmsIcon = icon; }
    QString getClientReportsIcon() const { return mClientReportsIcon; }
    void setClientReportsIcon(const QString &icon) { mClientReportsIcon = icon; }
    QString getClientWebviewIcon() const { return mClientWebviewIcon; }
    void setClientWebviewIcon(const QString &icon) { mClientWebviewIcon = icon; }
    QString getClientAlarmsText() const { return mClientAlarmsText; }
    void setClientAlarmsText(const QString &text) { mClientAlarmsText = text; }
    // The server puts the client settings JSON here.
    QString getClientReportsText() const { return mClientReportsText; }
    void setClientReportsText(const QString &text) { mClientReportsText = text; }
    QString getClientWebviewText() const { return mClientWebviewText; }
    void setClientWebviewText(const QString &text) { mClientWebviewText = text; }
    bool getDisablePageSelector() const { return mDisablePageSelector; }
    void setDisablePageSelector(bool disable) { mDisablePageSelector = disable; }
    QString getClientCustomHelpLink() const { return mClientCustomHelpLink; }
    void setClientCustomHelpLink(const QString &link) { mClientCustomHelpLink = link; }

    QString toString() const override;

private:
    void readParameters() override;
    void writeParameters() override;

    // False by default, so a freshly built acceptance reads as a refusal until it is set.
    bool mAuthState = false;
    QString mSessionID;
    // Unsigned here but carried on the wire as a signed i64.
    quint64 mProjectVersion = 0;
    // Two separate 64-bit fields, sent in this order right after the version.
    qint64 mRights = 0;
    qint64 mRights2 = 0;
    qint32 mRoles = 0;
    // Sent as an i32 directly after mRoles.
    qint32 mClientCfaultTimeout = 0;
    QString mClientCfaultBgColor;
    QString mClientCfaultTxtColor;
    QString mClientAccDenBgColor;
    QString mClientAccDenTxtColor;
    QString mClientAlarmsIcon;
    QString mClientReportsIcon;
    QString mClientWebviewIcon;
    QString mClientAlarmsText;
    QString mClientReportsText;
    QString mClientWebviewText;
    bool mDisablePageSelector = false;
    // Decoding never fills this field, so a message built from a received one keeps it empty.
    QString mClientCustomHelpLink;
};

// Admitted before login but not handled by the server.
class ReporterAuthRequestMessage : public CatalogueMessage {
    // Type 28. Only the project id is encoded.
    QORV_CATALOGUE_MESSAGE(ReporterAuthRequestMessage, 28)
public:
    QString getProjectID() const { return mProjectID; }
    void setProjectID(const QString &projectID) { mProjectID = projectID; }

    QString toString() const override;

private:
    void readParameters() override;
    void writeParameters() override;

    QString mProjectID;
};

class ReporterAuthAcceptMessage : public CatalogueMessage {
    // Type 29. Its text output has the same AuthState and SessionID format as the user acceptance.
    QORV_CATALOGUE_MESSAGE(ReporterAuthAcceptMessage, 29)
public:
    bool getAuthState() const { return mAuthState; }
    void setAuthState(bool authState) { mAuthState = authState; }
    QString getSessionID() const { return mSessionID; }
    void setSessionID(const QString &sessionID) { mSessionID = sessionID; }

    QString toString() const override;

private:
    void readParameters() override;
    void writeParameters() override;

    bool mAuthState = false;
    QString mSessionID;
};

} // namespace user
} // namespace qRti
} // namespace qorv
