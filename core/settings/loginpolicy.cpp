/*
 * Parses, validates and holds the client service's login policy. read turns appsettings texts,
 * fetched through the caller's lookup, into a Stored value. isValid checks a text before it is
 * written, and keys lists the codes. The two switches the client service consults are process-wide
 * atomics. read never touches them; they change only through their setters.
 */
#include "core/settings/loginpolicy.h"

#include <QStringList>

#include <atomic>

namespace {
std::atomic<bool> s_dontAllowMultipleConnect {false};
std::atomic<bool> s_enableBlacklistUserAfterFail {false};

bool isTrue(const QString &text)
{
    // Only the exact text "true" counts, with surrounding white space ignored; "TRUE", "1" or
    // "yes" all read as false.
    return text.trimmed() == QLatin1String("true");
}
} // namespace

namespace LoginPolicy {

Stored read(const std::function<QString(const QString &code, const QString &def)> &setting)
{
    Stored s;
    s.autoLogoff = isTrue(setting(AutoLogoffKey, QStringLiteral("false")));
    bool ok = false;
    const int minutes = setting(AutoLogoffMinutesKey, QStringLiteral("10")).trimmed().toInt(&ok);
    // A negative or non-numeric time-out, such as "-5" or "ten", keeps 10 minutes but clears
    // autoLogoffMinutesValid. operator== ignores that flag.
    if (ok && minutes >= 0)
        s.autoLogoffMinutes = minutes;
    else
        s.autoLogoffMinutesValid = false;
    s.dontAllowMultipleConnect = isTrue(setting(MultipleConnectKey, QStringLiteral("false")));
    s.enableBlacklistUserAfterFail
        = isTrue(setting(BlacklistAfterFailKey, QStringLiteral("false")));
    return s;
}

QStringList keys()
{
    return {AutoLogoffKey, AutoLogoffMinutesKey, MultipleConnectKey, BlacklistAfterFailKey};
}

bool isValid(const QString &key, const QString &value, QString *error)
{
    // The minutes value may carry white space around the number, as in " 15 ", and 0 is accepted.
    if (key == AutoLogoffMinutesKey) {
        bool ok = false;
        const int minutes = value.trimmed().toInt(&ok);
        if (ok && minutes >= 0)
            return true;
        *error
            = QStringLiteral("%1 is a number of minutes (0 or more), not \"%2\"").arg(key, value);
        return false;
    }
    // Every other key, unknown codes included, is checked as a switch. Unlike read, no trimming is
    // done here, so " true" is refused.
    if (value == QLatin1String("true") || value == QLatin1String("false"))
        return true;
    *error = QStringLiteral("%1 is true or false, not \"%2\"").arg(key, value);
    return false;
}

bool dontAllowMultipleConnect()
{
    return s_dontAllowMultipleConnect.load();
}

void setDontAllowMultipleConnect(bool on)
{
    s_dontAllowMultipleConnect.store(on);
}

bool enableBlacklistUserAfterFail()
{
    return s_enableBlacklistUserAfterFail.load();
}

void setEnableBlacklistUserAfterFail(bool on)
{
    s_enableBlacklistUserAfterFail.store(on);
}

} // namespace LoginPolicy
