/*
 * Holds the shared logic behind the alarm records. It decides whether a value is in alarm by one
 * of five comparisons and finds where an alarm's activation began from a stored log row. It also
 * maps the server settings into SmtpSettings and registers the records with Qt's meta-type system,
 * so queued signals can copy them between the alarm threads.
 */
#include "alarms/alarmtypes.h"

#include "alarms/alarmslog_p.h"
#include "core/settings/serversettings.h"

#include <cmath>

// Two trace categories, the alarms trace and its mail part; both show info and above unless the
// logging rules say otherwise, so their qCDebug lines are hidden by default.
Q_LOGGING_CATEGORY(lcAlarms, "zd.alarms", QtInfoMsg)
Q_LOGGING_CATEGORY(lcMail, "zd.alarms.mail", QtInfoMsg)

namespace AlarmCompare {

bool inAlarm(int compType, double value, double limitVal, double checkVal1, double checkVal2)
{
    // Every comparison with NaN is false: a lost value is never in alarm.
    switch (compType) {
    case CompareEqual:
        return value == limitVal;
    case CompareGreater:
        return value > limitVal;
    case CompareSmaller:
        return value < limitVal;
    // Both bounds count: with checkVal1 2 and checkVal2 5, the values 2 and 5 are in alarm, and
    // 5.1 is not.
    case CompareBetween:
        return checkVal1 <= value && value <= checkVal2;
    // The bounds themselves are not in alarm: with 2 and 5, the value 2 is fine and 1.9 alarms.
    case CompareOutOfRange:
        return value < checkVal1 || value > checkVal2;
    default:
        return false;
    }
}

} // namespace AlarmCompare

// The order of fallback is trigger time, then acknowledgement time, then log time; a negative
// value counts as unset.
qint64 ActiveAlarm::activationTime(const AlarmLog &log)
{
    // An acknowledged row has lost its trigger time; its acknowledgement
    // came after the trigger, so the delay is never cut short.
    if (log.trigertime >= 0)
        return log.trigertime;
    if (log.acktime >= 0)
        return log.acktime;
    return log.logtime;
}

SmtpSettings SmtpSettings::fromServerSettings(const ServerSettings &settings)
{
    SmtpSettings s;
    s.user = settings.smtpUser;
    s.password = settings.smtpPwd;
    s.host = settings.smtpHost;
    s.port = settings.smtpPort;
    s.mailDelaySeconds = settings.smtpMailDelay;
    s.caFile = settings.smtpCaFile;
    // An empty or unknown smtpTls text gives SecurityAuto, so the port then picks the TLS mode.
    s.security = securityFromText(settings.smtpTls);
    return s;
}

SmtpSettings::Security SmtpSettings::securityFromText(const QString &text)
{
    // Case and blanks around the word are ignored: " StartTLS " gives SecurityStartTls.
    const QString t = text.trimmed().toLower();
    if (t == QLatin1String("implicit"))
        return SecurityImplicit;
    if (t == QLatin1String("starttls"))
        return SecurityStartTls;
    return SecurityAuto;
}

namespace AlarmTypes {

void registerMetaTypes()
{
    // The underlying record types go first; then the alarm records and the containers used as
    // queued-signal arguments.
    Records::registerMetaTypes();
    qRegisterMetaType<ActiveAlarm>("ActiveAlarm");
    qRegisterMetaType<QVector<ActiveAlarm>>("QVector<ActiveAlarm>");
    qRegisterMetaType<AckRequest>("AckRequest");
    qRegisterMetaType<AckResult>("AckResult");
    qRegisterMetaType<MailJob>("MailJob");
    qRegisterMetaType<SmtpSettings>("SmtpSettings");
    qRegisterMetaType<QVector<pEtiketItem_t>>("QVector<pEtiketItem_t>");
    qRegisterMetaType<QList<UserData_t>>("QList<UserData_t>");
}

} // namespace AlarmTypes
