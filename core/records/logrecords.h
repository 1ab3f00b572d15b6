#pragma once

// History records handed to the log writer and carried by client messages.
// Times are milliseconds since 1970-01-01 UTC, -1 when not set.

#include <QList>
#include <QMetaType>
#include <QString>
#include <QVector>

#include <limits>

struct TagLog {
    int logId = -1;
    int tagId = -1;
    double value = std::numeric_limits<double>::quiet_NaN();
    qint64 logtime = -1;
    int channelOk = 0;
    int kanalId = -1;
};

struct AlarmLog {
    int aalmId = -1;
    int alarmId = -1;
    double dataVal = std::numeric_limits<double>::quiet_NaN();
    int actType = 0;
    qint64 trigertime = -1;
    qint64 acktime = -1;
    qint64 recovtime = -1;
    qint64 logtime = -1;
    bool mailsent = false;
    QString user_name;
    QString ackmessage;
};

struct EventLog {
    int tagId = -1;
    QString user_name;
    QString ip_addr;
    qint64 logtime = -1;
    QString event_desc;
    QString state_desc;
};

struct SessionLog {
    int session_key = 0;
    QString user_name;
    QString ip_addr;
    QString session_event;
    qint64 logtime = -1;
};

struct TagBufferLog {
    qint64 buf_id = -1; // bigserial
    int tagId = -1;
    double value = std::numeric_limits<double>::quiet_NaN();
    QString username;
    qint64 logtime = -1;
};

// One change the alarm evaluator made, in the order it made them: a
// transition row for the alarm log, an active alarm that began, changed or
// ended (with its whole current record). Consumers apply a list of them in
// order: the log writer, the window's active-alarm table.
struct AlarmRecord {
    enum Kind : int { Transition = 0, ActiveStarted = 1, ActiveChanged = 2, ActiveEnded = 3 };
    Kind kind = Transition;
    AlarmLog log;
};

Q_DECLARE_METATYPE(TagLog)
Q_DECLARE_METATYPE(AlarmLog)
Q_DECLARE_METATYPE(EventLog)
Q_DECLARE_METATYPE(SessionLog)
Q_DECLARE_METATYPE(TagBufferLog)
Q_DECLARE_METATYPE(QList<AlarmLog>)
Q_DECLARE_METATYPE(AlarmRecord)
Q_DECLARE_METATYPE(QVector<AlarmRecord>)
