#pragma once

// Log writer: tag values, latest values, alarm transitions, active-alarm
// changes, events and sessions are queued and written in batches, one
// transaction each, from a short timer. A batch that fails stays queued: the
// connection is reopened with a growing pause and the batch written when the
// database answers again. Past the queue limit the oldest records are
// dropped, with a console line that counts them. Outages, recovery and
// drops are told to the connection's reporter.
//
// The folder also holds the writer's row writers and queue (_p.h), LogTables
// (single statements on the log tables) and LogValue/LogDateText (how a
// value and its time are stored).
//
// Thread: the connection's; every operation but the counters runs there.
// The timer is a child of the context (when given), so that it moves with
// it. The counters (queue depth, written, dropped, away) are atomic and
// readable from any thread.

#include "core/records/logrecords.h"

#include <QCoreApplication>
#include <QVector>

#include <memory>

class DbConnection;
class LogWriterPrivate;
class QObject;

class LogWriter {
    Q_DECLARE_TR_FUNCTIONS(ProjectDatabase)
public:
    static constexpr int DefaultQueueLimit = 4000000;

    explicit LogWriter(DbConnection &connection, QObject *context = nullptr);
    ~LogWriter();
    LogWriter(const LogWriter &) = delete;
    LogWriter &operator=(const LogWriter &) = delete;

    // Tag rows; other records a tenth, at least 10000.
    void setQueueLimit(int rows);
    int queueLimit() const;
    qint64 queueDepth() const;
    qint64 recordsWritten() const;
    qint64 recordsDropped() const;
    bool isDatabaseAway() const;
    // Pause before the first retry after a failure, doubling up to the maximum.
    void setRetryInterval(int firstMs, int maxMs);
    // Writes everything queued now; false when something stays queued.
    bool flush();
    // Before the connection closes: writes what is queued, or says on the
    // console how much is lost.
    void finish();

    void logTagData(const TagLog &tlog);
    void logTagDataList(const QVector<TagLog> &tlogs);
    void logAlarmData(const AlarmLog &alog);
    void upsertAlogData(const AlarmLog &alog);
    void removeAlogData(const AlarmLog &alog);
    void logAlarmRecords(const QVector<AlarmRecord> &records);
    void logEventData(const EventLog &elog);
    void logSessionData(const SessionLog &slog);
    // The latest value of the tag and the state of its channel; a record
    // without a value changes the channel state only.
    void upsertLctData(const TagLog &tlog);
    void upsertLctDataList(const QVector<TagLog> &tlogs);

private:
    std::unique_ptr<LogWriterPrivate> d;
};
