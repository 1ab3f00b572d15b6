/*
 * Encodes and decodes the login messages for operator clients and reporters. Each readParameters
 * takes fields from the parameter buffer in the order its writeParameters puts them. It marks the
 * message decoded only if every read succeeded. The user acceptance is the long one: rights, roles
 * and client display settings, followed on the writer side by reserved padding that the reader
 * never reaches.
 */
#include "protocol/msg/authmessages.h"

#include "protocol/msg/parametercodec.h"

namespace qorv {
namespace qRti {
namespace user {

using msg::ParameterReader;
using msg::ParameterWriter;

namespace {

// Each of the three reserved kinds is written this many times, which gives 15 trailing fields.
constexpr int ReservedFieldsPerKind = 5;

// Shown as 0 or 1. Both accept messages share this text.
QString authText(bool authState, const QString &sessionID)
{
    return QStringLiteral("AuthState: ") + QString::number(int(authState))
        + QStringLiteral(", SessionID: ") + sessionID;
}

} // namespace

QORV_DEFINE_CATALOGUE_MESSAGE(UserAuthRequestMessage)

QString UserAuthRequestMessage::toString() const
{
    return QStringLiteral("ProjectID: ") + mProjectID + QStringLiteral(", UserName: ") + mUserName
        + QStringLiteral(", PassWord: ") + mPassWord;
}

void UserAuthRequestMessage::readParameters()
{
    ParameterReader r(parameterBuffer());
    mProjectID = r.str();
    mUserName = r.str();
    mPassWord = r.str();
    setDecoded(r.ok());
}

void UserAuthRequestMessage::writeParameters()
{
    ParameterWriter w(parameterBuffer());
    w.str(mProjectID);
    w.str(mUserName);
    w.str(mPassWord);
}

QORV_DEFINE_CATALOGUE_MESSAGE(UserAuthAcceptMessage)

QString UserAuthAcceptMessage::toString() const
{
    return authText(mAuthState, mSessionID);
}

void UserAuthAcceptMessage::readParameters()
{
    ParameterReader r(parameterBuffer());
    mAuthState = r.boolean();
    mSessionID = r.str();
    // Sent as a signed i64 and cast back, so the unsigned bit pattern survives even above the
    // signed range.
    mProjectVersion = quint64(r.i64());
    mRights = r.i64();
    mRights2 = r.i64();
    mRoles = r.i32();
    mClientCfaultTimeout = r.i32();
    mClientCfaultBgColor = r.str();
    mClientCfaultTxtColor = r.str();
    mClientAccDenBgColor = r.str();
    mClientAccDenTxtColor = r.str();
    mClientAlarmsIcon = r.str();
    mClientReportsIcon = r.str();
    mClientWebviewIcon = r.str();
    mClientAlarmsText = r.str();
    mClientReportsText = r.str();
    mClientWebviewText = r.str();
    mDisablePageSelector = r.boolean();
    // The reserved fields that follow carry nothing.
    setDecoded(r.ok());
}

void UserAuthAcceptMessage::writeParameters()
{
    ParameterWriter w(parameterBuffer());
    w.boolean(mAuthState);
    w.str(mSessionID);
    w.i64(qint64(mProjectVersion));
    w.i64(mRights);
    w.i64(mRights2);
    w.i32(mRoles);
    w.i32(mClientCfaultTimeout);
    w.str(mClientCfaultBgColor);
    w.str(mClientCfaultTxtColor);
    w.str(mClientAccDenBgColor);
    w.str(mClientAccDenTxtColor);
    w.str(mClientAlarmsIcon);
    w.str(mClientReportsIcon);
    w.str(mClientWebviewIcon);
    w.str(mClientAlarmsText);
    w.str(mClientReportsText);
    w.str(mClientWebviewText);
    w.boolean(mDisablePageSelector);
    // Reserved padding is written kind by kind: five true booleans, then five i32 values of 1,
    // then the webview text five times.
    for (int i = 0; i < ReservedFieldsPerKind; ++i)
        w.boolean(true);
    for (int i = 0; i < ReservedFieldsPerKind; ++i)
        w.i32(1);
    for (int i = 0; i < ReservedFieldsPerKind; ++i)
        w.str(mClientWebviewText);
}

QORV_DEFINE_CATALOGUE_MESSAGE(ReporterAuthRequestMessage)

QString ReporterAuthRequestMessage::toString() const
{
    return QStringLiteral("ProjectID: ") + mProjectID;
}

void ReporterAuthRequestMessage::readParameters()
{
    ParameterReader r(parameterBuffer());
    mProjectID = r.str();
    setDecoded(r.ok());
}

void ReporterAuthRequestMessage::writeParameters()
{
    // A temporary writer is enough for this single field.
    ParameterWriter(parameterBuffer()).str(mProjectID);
}

QORV_DEFINE_CATALOGUE_MESSAGE(ReporterAuthAcceptMessage)

QString ReporterAuthAcceptMessage::toString() const
{
    return authText(mAuthState, mSessionID);
}

void ReporterAuthAcceptMessage::readParameters()
{
    ParameterReader r(parameterBuffer());
    mAuthState = r.boolean();
    mSessionID = r.str();
    setDecoded(r.ok());
}

void ReporterAuthAcceptMessage::writeParameters()
{
    ParameterWriter w(parameterBuffer());
    w.boolean(mAuthState);
    w.str(mSessionID);
}

} // namespace user
} // namespace qRti
} // namespace qorv
