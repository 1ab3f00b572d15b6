#pragma once

// The login policy of the client service, kept in the project's appsettings
// rows (keys below). The engine reads the rows at every start and reload
// and again at every version check, so a change made by the window, by
// zd-project or by another tool that writes the table is enforced within
// seconds, with or without a window. The client service reads the switches
// at every login. Atomic, so a reader in another thread is safe.

#include <QString>

#include <functional>

namespace LoginPolicy {

// appsettings codes of the policy.
inline const QString AutoLogoffKey = QStringLiteral("autologoff");
inline const QString AutoLogoffMinutesKey = QStringLiteral("autologofftout");
inline const QString MultipleConnectKey = QStringLiteral("dontAllowMultipleConnect");
inline const QString BlacklistAfterFailKey = QStringLiteral("enableBlacklistUserAfterFail");

// The policy as stored, with the defaults of a row that is missing.
struct Stored {
    bool autoLogoff = false;
    int autoLogoffMinutes = 10;
    bool dontAllowMultipleConnect = false;
    bool enableBlacklistUserAfterFail = false;
    bool autoLogoffMinutesValid = true; // false: the stored text was no number

    bool operator==(const Stored &o) const
    {
        return autoLogoff == o.autoLogoff && autoLogoffMinutes == o.autoLogoffMinutes
            && dontAllowMultipleConnect == o.dontAllowMultipleConnect
            && enableBlacklistUserAfterFail == o.enableBlacklistUserAfterFail;
    }
    bool operator!=(const Stored &o) const { return !(*this == o); }
};

// Reads the policy through setting(code, default), e.g. the project
// database's getSetting.
Stored read(const std::function<QString(const QString &code, const QString &def)> &setting);

// Every code of the policy, in the order of the security page.
QStringList keys();
// True when value is a text the key's row may hold ("true"/"false", or a
// number of minutes for the time-out); otherwise false with a reason.
bool isValid(const QString &key, const QString &value, QString *error);

// Refuse a second login of the same user from another address.
bool dontAllowMultipleConnect();
void setDontAllowMultipleConnect(bool on);

// Blacklist an address after repeated wrong passwords.
bool enableBlacklistUserAfterFail();
void setEnableBlacklistUserAfterFail(bool on);

} // namespace LoginPolicy
