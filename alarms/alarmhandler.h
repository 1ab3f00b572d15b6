#pragma once

// The alarm evaluator. For every new value of a tag it decides, alarm by
// alarm, whether the alarm is in alarm, and keeps the active alarms: it
// triggers, updates, acknowledges and recovers them, and turns every change
// into records for the alarm log, the active-alarm table in the database and
// the window's mirror of it.
//
// Lives in a thread of its own. Every change of an active alarm happens
// here: values (checkForAlarm), acknowledgements and mail marks all arrive
// as queued calls, and everything it tells arrives elsewhere as queued
// signals carrying copies. Its state is touched by its own thread only.

#include "alarms/alarmproject.h"
#include "alarms/alarmtypes.h"
#include "core/console/console.h"
#include "core/records/logrecords.h"
#include "live/formula/formulaevaluator.h"

#include <QHash>
#include <QObject>
#include <QVector>

#include <functional>

class QTimer;

class AlarmHandler : public QObject {
    Q_OBJECT
public:
    explicit AlarmHandler(QObject *parent = nullptr);
    ~AlarmHandler() override;

    // Where console lines go; none: the developer trace.
    void setConsole(const Console &console) { m_console = console; }

    // The clock of event times (ms since the epoch); tests set their own.
    void setClock(const std::function<qint64()> &clock);

    // ---- Reading, in the evaluator's thread ----
    // State of the alarm's active record; 0 when it has none.
    int getAlarmState(int alarmId) const;
    // Active records in activation order: all for -1, else those whose
    // alarm has the user among its subscribers.
    QList<AlarmLog> getActiveAlarms(int userId) const;
    bool isUserSubscribed(int userId, int alarmId) const;
    // The definition; null when no alarm has that id.
    const pAlarmItem_t *getAlarmItem(int alarmId) const;
    QVector<ActiveAlarm> activeAlarms() const;
    const AlarmProject &project() const { return m_project; }

public slots:
    // Start-up: the project's definitions and the active alarms read back
    // from aalm_table, which are active again with the state they had.
    void initialize(const AlarmProject &project, const QList<AlarmLog> &active);
    // A project reload: definitions, tags and subscriptions are replaced,
    // keyed by alarm id; active alarms stay and are judged by their new
    // definition at their tag's next value.
    void loadProject(const AlarmProject &project);

    // New values. The item carries the tag id, its variable type and the raw
    // value bytes; the tag's formula is applied here.
    void checkForAlarm(const pEtiketItem_t &item);
    void checkForAlarmList(const QVector<pEtiketItem_t> &items);

    // Answered with acknowledgeFinished.
    void acknowledge(const AckRequest &request);
    void acknowledgeAlarm(int alarmId, const QString &userName, const QString &ackMessage);
    // The mail of this activation was accepted by the mail server; the mark
    // reaches aalm_table with the next batch. Ignored for another activation.
    void markMailed(int alarmId, qint64 activatedAt);

    // Emits activeAlarmsPublished with the active alarms as they are now.
    void publishActiveAlarms();
    // Emits the records of the changes made so far (done by itself once the
    // current burst of calls is handled).
    void flush();

signals:
    // Every change, in order, once per burst of work: the log writer and the
    // window's active-alarm table take these.
    void alarmRecords(const QVector<AlarmRecord> &records);
    // The same changes one by one, for receivers that take single records.
    void newLog(const AlarmLog &log);
    void newAALog(const AlarmLog &log);
    void updateAALog(const AlarmLog &log);
    void removeAALog(const AlarmLog &log);
    // The active alarms restored at start-up.
    void newAALogList(const QList<AlarmLog> &logs);
    void activeAlarmsPublished(const QVector<ActiveAlarm> &alarms);
    void acknowledgeFinished(const AckRequest &request, AckResult result);

private:
    Console m_console;
    struct Entry {
        ActiveAlarm alarm;
        quint64 seq = 0; // activation order
    };
    enum class Legacy : quint8 { Log, New, Update, Remove };

    void evaluate(const pEtiketItem_t &item, qint64 now);
    double valueOf(const pEtiketItem_t &item);
    void trigger(const pAlarmItem_t &alarm, double value, qint64 now);
    void update(Entry &entry, double value);
    void recover(int alarmIndex, Entry &entry, double value, qint64 now);
    void setDefinitionState(int alarmId, int state);
    void record(AlarmRecord::Kind kind, const AlarmLog &log, Legacy legacy);
    void scheduleFlush();
    void rebuildIndex();

    std::function<qint64()> m_clock;
    AlarmProject m_project;
    // Definitions in tree order with their evaluation state, and the
    // positions of each tag's alarms in it.
    QList<pAlarmItem_t> m_alarms;
    QHash<int, int> m_alarmIndex;
    QHash<int, QVector<int>> m_tagAlarms;
    QHash<int, QString> m_formulas;
    FormulaEvaluator m_formula;

    QHash<int, Entry> m_active; // by alarm id
    quint64 m_nextSeq = 0;

    QVector<AlarmRecord> m_pending;
    QVector<Legacy> m_pendingLegacy;
    QTimer *m_flushTimer;
};
