#pragma once

// Plain records that cross the alarm threads: the states and comparisons of
// an alarm, an active alarm with the start of its activation, an
// acknowledgement request and its outcome, one mail job and the SMTP
// settings. All are copied through queued signals.

#include "core/records/logrecords.h"
#include "core/records/records.h"

#include <QMetaType>
#include <QPair>
#include <QString>
#include <QVector>

struct ServerSettings;

enum AlarmState : int {
    AlarmRecovered = 0,
    AlarmTriggered = 1,
    AlarmAcknowledged = 2,
};

enum CompareType : int {
    CompareEqual = 0, // value == limitVal
    CompareGreater = 1, // value > limitVal
    CompareSmaller = 2, // value < limitVal
    CompareBetween = 3, // checkVal1 <= value <= checkVal2
    CompareOutOfRange = 4, // value < checkVal1 or value > checkVal2
};

namespace AlarmCompare {

// True when the value is in alarm by the comparison; false for a NaN value
// and for an unknown comparison code.
bool inAlarm(int compType, double value, double limitVal, double checkVal1, double checkVal2);
inline bool inAlarm(const pAlarmItem_t &alarm, double value)
{
    return inAlarm(alarm.comp_type, value, alarm.limitVal, alarm.checkVal1, alarm.checkVal2);
}

} // namespace AlarmCompare

// The record of an active alarm, as the evaluator keeps it, and the time
// its activation began. The record's trigertime is -1 after an
// acknowledgement; activatedAt stays, so that the mail delay counts from
// the trigger and a restored alarm is told apart from a later activation.
struct ActiveAlarm {
    AlarmLog log;
    qint64 activatedAt = -1;

    // One activation of one alarm.
    using Key = QPair<int, qint64>;
    Key key() const { return {log.alarmId, activatedAt}; }
    // The start of the activation of a record read back from aalm_table.
    static qint64 activationTime(const AlarmLog &log);
};

// An acknowledgement as the client service hands it to the evaluator, and
// back with the outcome.
struct AckRequest {
    int alarmId = -1;
    QString userName;
    QString message;
    // A change of the text of an acknowledged alarm.
    bool modifying = false;
    // Where the answer goes: the connection's session key and node id.
    int sessionKey = -1;
    int nodeId = -1;
    QString address;
    qint64 time = -1;
};

enum AckResult : int {
    AckDone = 0, // acknowledged now
    AckModified = 1, // the text of an acknowledged alarm changed
    AckNotActive = 2, // defined, but not active: nothing changed
    AckAlreadyAcknowledged = 3, // acknowledged before and not a modification
    AckUnknownAlarm = 4, // neither defined nor active
};

// The alarms one user is mailed about in one message.
struct MailJob {
    quint64 id = 0;
    UserData_t user;
    QVector<ActiveAlarm> alarms;
};

// The "SMTP" group of the server settings, as the mail objects use it.
struct SmtpSettings {
    enum Security : int {
        SecurityAuto = 0, // TLS from the first byte on port 465, STARTTLS elsewhere
        SecurityImplicit = 1, // TLS from the first byte on any port
        SecurityStartTls = 2, // STARTTLS on any port
    };

    QString user;
    QString password;
    QString host;
    int port = 465;
    int mailDelaySeconds = 300;
    // PEM file of the CAs the server's certificate is checked against;
    // empty: the system's CAs.
    QString caFile;
    Security security = SecurityAuto;

    // Mail goes out only when both are set.
    bool isEnabled() const { return !host.trimmed().isEmpty() && !user.trimmed().isEmpty(); }
    static SmtpSettings fromServerSettings(const ServerSettings &settings);
    // "auto", "implicit" or "starttls"; anything else is Auto.
    static Security securityFromText(const QString &text);
};

namespace AlarmTypes {
// Registers the records above for queued connections; safe to call again.
void registerMetaTypes();
} // namespace AlarmTypes

Q_DECLARE_METATYPE(ActiveAlarm)
Q_DECLARE_METATYPE(QVector<ActiveAlarm>)
Q_DECLARE_METATYPE(AckRequest)
Q_DECLARE_METATYPE(AckResult)
Q_DECLARE_METATYPE(MailJob)
Q_DECLARE_METATYPE(SmtpSettings)
