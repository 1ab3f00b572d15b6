#include "db/logs/logwriter.h"

#include "db/connection/dbconnection.h"
#include "db/connection/sqldialect.h"
#include "db/dblogging.h"
#include "db/logs/alarmrowwriter_p.h"
#include "db/logs/alarmwritebatch_p.h"
#include "db/logs/logwriterqueue_p.h"
#include "db/logs/tagrowwriter_p.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTimer>

#include <cmath>

namespace {

// A tick's records arrive within a few milliseconds; waiting a little
// longer puts them, and the next ones, into one transaction.
constexpr int kFlushDelayMs = 200;
// A backlog this large is written without waiting for the timer.
constexpr int kFlushNowRows = 20000;
// Rows per transaction: large enough to be cheap, small enough that a long
// backlog leaves the thread's event loop room between two batches.
constexpr int kBatchRows = 50000;
constexpr int kBatchRecords = 5000;

QVariant nullableText(const QString &text)
{
    // A null QString would be stored as NULL; the statements store ''.
    return text.isNull() ? QString(QLatin1String("")) : text;
}

} // namespace

class LogWriterPrivate {
public:
    LogWriterPrivate(DbConnection &connection, QObject *context)
        : connection(connection)
        , context(context)
        , tagRows(connection, queue)
        , alarmRows(connection, queue.dates)
    {
    }

    void scheduleFlush(int delayMs);
    void enforceLimit();
    void queueRecord(QueuedLogRecord &&record);
    void reportDropped();
    // partly: the database took part of the batch and refused the rest.
    void onWriteFailed(const QString &error, bool partly = false);
    bool writeBatch();
    // One transaction over the first recordCount queued records, the first
    // tagCount tag rows and (lct) the latest values; nothing is taken off
    // the queue here.
    bool writePart(int recordCount, int tagCount, bool lct, QString *error);
    bool writeRecords(int count);

    DbConnection &connection;
    QObject *context;
    LogWriterQueue queue;
    Internal::TagRowWriter tagRows;
    Internal::AlarmRowWriter alarmRows;
};

void LogWriterPrivate::scheduleFlush(int delayMs)
{
    LogWriterQueue &q = queue;
    if (!q.timer) {
        q.timer = new QTimer(context);
        q.timer->setSingleShot(true);
        QObject::connect(q.timer, &QTimer::timeout, q.timer, [this] {
            LogWriterQueue &lq = queue;
            if (writeBatch()) {
                if (lq.depth.load() > 0)
                    scheduleFlush(0);
            }
        });
    }
    // During an outage the retry timer runs; arrivals do not hurry it.
    if (q.failing && q.timer->isActive())
        return;
    if (q.timer->isActive() && q.timer->remainingTime() <= delayMs)
        return;
    q.timer->start(delayMs);
}

void LogWriterPrivate::enforceLimit()
{
    LogWriterQueue &q = queue;
    const size_t limit = size_t(q.limit);
    if (q.tagRows.size() > limit) {
        const size_t excess = q.tagRows.size() - limit;
        q.tagRows.erase(q.tagRows.begin(), q.tagRows.begin() + qint64(excess));
        q.droppedUnreported += qint64(excess);
        q.dropped += qint64(excess);
    }
    const size_t recordLimit = size_t(q.recordLimit());
    if (q.records.size() > recordLimit) {
        const size_t excess = q.records.size() - recordLimit;
        q.records.erase(q.records.begin(), q.records.begin() + qint64(excess));
        q.droppedUnreported += qint64(excess);
        q.dropped += qint64(excess);
    }
    q.updateDepth();
}

void LogWriterPrivate::reportDropped()
{
    LogWriterQueue &q = queue;
    if (q.droppedUnreported <= 0)
        return;
    const QString text
        = LogWriter::tr("Log queue full: %1 log records dropped").arg(q.droppedUnreported);
    q.droppedUnreported = 0;
    qCWarning(lcDatabase).noquote() << text;
    connection.reportConsole(text, DebugError);
}

void LogWriterPrivate::onWriteFailed(const QString &error, bool partly)
{
    LogWriterQueue &q = queue;
    // The connection may be dead (server restarted, backend killed): the
    // next attempt opens a new one. Child tables may have gone with a
    // rolled-back batch, so they are looked up again.
    connection.close();
    q.partitions.clear();
    q.hasPartitionFunction = -1;
    q.lctIndexChecked = false;
    q.lctKnownTags.clear();
    q.lctPendingTags.clear();
    q.aalmIndexChecked = false;
    if (!q.failing) {
        q.failing = true;
        q.outage = true;
        q.retryMs = q.firstRetryMs;
        const QString text = (partly
                ? LogWriter::tr("Log database refuses some log records, %1 kept for a retry: %2")
                : LogWriter::tr("Log database not answering, %1 log records kept for a retry: %2"))
                                 .arg(q.depth.load())
                                 .arg(error);
        qCWarning(lcDatabase).noquote() << text;
        connection.reportConsole(text, DebugError);
    } else {
        q.retryMs = qMin(q.retryMs * 2, q.maxRetryMs);
    }
    reportDropped();
    if (q.timer)
        q.timer->stop();
    scheduleFlush(q.retryMs);
}

bool LogWriterPrivate::writeBatch()
{
    LogWriterQueue &q = queue;
    if (q.depth.load() == 0) {
        reportDropped();
        return true;
    }
    if (!connection.isValid())
        return false;
    if (!connection.checkIsOpen()) {
        onWriteFailed(connection.lastError());
        return false;
    }
    if (!q.lctIndexChecked && !q.lctRows.isEmpty()) {
        // Outside the batch's transaction: a failure (Oracle: the index
        // exists) must not abort it.
        q.lctIndexChecked = true;
        for (const QString &statement : connection.dialect().lctTableUpkeep())
            connection.executeQuery(statement);
    }
    if (!q.aalmIndexChecked && !q.records.empty()) {
        // Every change of an active alarm finds its row by alarm id.
        q.aalmIndexChecked = true;
        connection.executeQuery(connection.dialect().logIndexStatement(QStringLiteral("aalm_table"),
            QStringLiteral("aalm_table_alarm_indx"), QStringLiteral("alarm_id")));
    }
    const int tagCount = int(qMin<size_t>(q.tagRows.size(), kBatchRows));
    const int recordCount = int(qMin<size_t>(q.records.size(), kBatchRecords));
    const bool lct = !q.lctRows.isEmpty() || !q.channelStates.isEmpty();
    // Usually one transaction for everything. When it fails, the alarm,
    // event and session records and the tag values are tried apart: a record
    // the database refuses must not hold back the tag history behind it (and
    // the other way round). What fails stays queued, in order, for a retry.
    QString error;
    if (!writePart(recordCount, tagCount, lct, &error)) {
        // Child tables made in the rolled-back transaction are gone again.
        q.partitions.clear();
        q.hasPartitionFunction = -1;
        const bool bothParts = recordCount > 0 && (tagCount > 0 || lct);
        const bool recordsDone = bothParts && writePart(recordCount, 0, false, nullptr);
        if (recordsDone) {
            q.records.erase(q.records.begin(), q.records.begin() + recordCount);
            q.written += recordCount;
        }
        const bool tagsDone = bothParts && writePart(0, tagCount, lct, nullptr);
        if (tagsDone) {
            q.tagRows.erase(q.tagRows.begin(), q.tagRows.begin() + tagCount);
            q.written += tagCount + (lct ? q.lctRows.size() + q.channelStates.size() : 0);
            if (lct) {
                q.lctCommitted();
                q.lctRows.clear();
                q.channelStates.clear();
            }
        }
        q.updateDepth();
        onWriteFailed(
            error.isEmpty() ? LogWriter::tr("write failed") : error, recordsDone || tagsDone);
        return false;
    }
    q.records.erase(q.records.begin(), q.records.begin() + recordCount);
    q.tagRows.erase(q.tagRows.begin(), q.tagRows.begin() + tagCount);
    q.written += recordCount + tagCount;
    if (lct) {
        q.written += q.lctRows.size() + q.channelStates.size();
        q.lctCommitted();
        q.lctRows.clear();
        q.channelStates.clear();
    }
    q.updateDepth();
    if (q.failing) {
        q.failing = false;
        q.outage = false;
        const QString text
            = LogWriter::tr("Log database answering again, queued log records are written");
        qCInfo(lcDatabase).noquote() << text;
        connection.reportConsole(text, DebugOk);
    }
    reportDropped();
    return true;
}

bool LogWriterPrivate::writePart(int recordCount, int tagCount, bool lct, QString *error)
{
    QSqlDatabase db = connection.database();
    if (!db.transaction()) {
        if (error)
            *error = db.lastError().text();
        return false;
    }
    connection.setLastStatementError(QString());
    bool ok = writeRecords(recordCount) && tagRows.writeTagRows(tagCount)
        && (!lct || tagRows.writeLctRows());
    QString failure;
    if (!ok)
        failure = connection.lastStatementError().isEmpty() ? connection.lastError()
                                                            : connection.lastStatementError();
    if (ok && !db.commit()) {
        ok = false;
        failure = db.lastError().text();
    }
    if (!ok) {
        db.rollback();
        queue.lctPendingTags.clear();
        if (error)
            *error = failure;
    }
    return ok;
}

bool LogWriterPrivate::writeRecords(int count)
{
    LogWriterQueue &q = queue;
    // Alarm records go in one batch per table (AlarmRowWriter);
    // events and sessions row by row.
    AlarmWriteBatch alarms;
    for (int i = 0; i < count; ++i) {
        const QueuedLogRecord &r = q.records[size_t(i)];
        bool ok = true;
        switch (r.kind) {
        case QueuedLogRecord::AlarmRow:
            alarms.addTransition(r.alarm);
            break;
        case QueuedLogRecord::AlarmStart:
            alarms.addActive(r.alarm, AlarmWriteBatch::Started);
            break;
        case QueuedLogRecord::AlarmUpsert:
            alarms.addActive(r.alarm, AlarmWriteBatch::Changed);
            break;
        case QueuedLogRecord::AlarmRemove:
            alarms.addActive(r.alarm, AlarmWriteBatch::Removed);
            break;
        case QueuedLogRecord::EventRow: {
            const EventLog &e = r.event;
            QSqlQuery query(connection.database());
            ok = connection.prepareAndExec(query,
                QStringLiteral("INSERT INTO %1( tag_id , user_name, ip_addr, logtime, logdate , "
                               "event_desc, state_desc) values(  ?     , ?      , ?   , ?     , "
                               "to_timestamp(?, 'YYYY-MM-DD HH24:MI:SS'), ? , ? )")
                    .arg(connection.dialect().logTable(QStringLiteral("event_log"))),
                {e.tagId, nullableText(e.user_name), nullableText(e.ip_addr), e.logtime,
                    q.dates.text(e.logtime), nullableText(e.event_desc),
                    nullableText(e.state_desc)});
            break;
        }
        case QueuedLogRecord::SessionRow: {
            const SessionLog &s = r.session;
            QSqlQuery query(connection.database());
            ok = connection.prepareAndExec(query,
                QStringLiteral("INSERT INTO %1( session_key , user_name,ip_addr, session_event, "
                               "logtime, logdate) values(? , ?, ?, ?, ?, to_timestamp(?, "
                               "'YYYY-MM-DD HH24:MI:SS'))")
                    .arg(connection.dialect().logTable(QStringLiteral("session_log"))),
                {s.session_key, nullableText(s.user_name), nullableText(s.ip_addr),
                    nullableText(s.session_event), s.logtime, q.dates.text(s.logtime)});
            break;
        }
        }
        if (!ok)
            return false;
    }
    return alarmRows.write(alarms);
}

// Alarm, event and session records: written at the next flush, which is due
// at once since operators expect them without the tag rows' batching delay.
void LogWriterPrivate::queueRecord(QueuedLogRecord &&record)
{
    queue.records.push_back(std::move(record));
    enforceLimit();
    scheduleFlush(0);
}

// ---- LogWriter ----

LogWriter::LogWriter(DbConnection &connection, QObject *context)
    : d(new LogWriterPrivate(connection, context))
{
}

LogWriter::~LogWriter()
{
    delete d->queue.timer;
}

void LogWriter::setQueueLimit(int rows)
{
    d->queue.limit = qMax(1, rows);
    d->enforceLimit();
}

int LogWriter::queueLimit() const
{
    return d->queue.limit;
}

qint64 LogWriter::queueDepth() const
{
    return d->queue.depth.load();
}

qint64 LogWriter::recordsWritten() const
{
    return d->queue.written.load();
}

qint64 LogWriter::recordsDropped() const
{
    return d->queue.dropped.load();
}

bool LogWriter::isDatabaseAway() const
{
    return d->queue.outage.load();
}

void LogWriter::setRetryInterval(int firstMs, int maxMs)
{
    LogWriterQueue &q = d->queue;
    q.firstRetryMs = qMax(1, firstMs);
    q.maxRetryMs = qMax(q.firstRetryMs, maxMs);
}

bool LogWriter::flush()
{
    LogWriterQueue &q = d->queue;
    while (q.depth.load() > 0) {
        if (!d->writeBatch())
            return false;
    }
    if (q.timer)
        q.timer->stop();
    return true;
}

void LogWriter::finish()
{
    LogWriterQueue &q = d->queue;
    if (q.depth.load() == 0)
        return;
    if (!flush()) {
        const QString text
            = tr("Log database not answering at shutdown: %1 log records not written")
                  .arg(q.depth.load());
        qCWarning(lcDatabase).noquote() << text;
        d->connection.reportConsole(text, DebugError);
    }
    if (q.timer)
        q.timer->stop();
}

void LogWriter::logTagData(const TagLog &tlog)
{
    LogWriterQueue &q = d->queue;
    q.tagRows.push_back(tlog);
    d->enforceLimit();
    d->scheduleFlush(q.tagRows.size() >= size_t(kFlushNowRows) ? 0 : kFlushDelayMs);
}

void LogWriter::logTagDataList(const QVector<TagLog> &tlogs)
{
    if (tlogs.isEmpty())
        return;
    LogWriterQueue &q = d->queue;
    q.tagRows.insert(q.tagRows.end(), tlogs.cbegin(), tlogs.cend());
    d->enforceLimit();
    d->scheduleFlush(q.tagRows.size() >= size_t(kFlushNowRows) ? 0 : kFlushDelayMs);
}

void LogWriter::logAlarmData(const AlarmLog &alog)
{
    QueuedLogRecord r;
    r.kind = QueuedLogRecord::AlarmRow;
    r.alarm = alog;
    d->queueRecord(std::move(r));
}

void LogWriter::upsertAlogData(const AlarmLog &alog)
{
    QueuedLogRecord r;
    r.kind = QueuedLogRecord::AlarmUpsert;
    r.alarm = alog;
    d->queueRecord(std::move(r));
}

void LogWriter::removeAlogData(const AlarmLog &alog)
{
    QueuedLogRecord r;
    r.kind = QueuedLogRecord::AlarmRemove;
    r.alarm = alog;
    d->queueRecord(std::move(r));
}

void LogWriter::logEventData(const EventLog &elog)
{
    QueuedLogRecord r;
    r.kind = QueuedLogRecord::EventRow;
    r.event = elog;
    d->queueRecord(std::move(r));
}

void LogWriter::logSessionData(const SessionLog &slog)
{
    QueuedLogRecord r;
    r.kind = QueuedLogRecord::SessionRow;
    r.session = slog;
    d->queueRecord(std::move(r));
}

void LogWriter::upsertLctData(const TagLog &tlog)
{
    LogWriterQueue &q = d->queue;
    if (tlog.kanalId >= 0)
        q.channelStates.insert(tlog.kanalId, tlog.channelOk != 0);
    // A record without a value changes the channel state only; the tag
    // keeps the last real value, even one queued in this batch.
    if (std::isfinite(tlog.value))
        q.lctRows.insert(tlog.tagId, tlog);
    q.updateDepth();
    d->scheduleFlush(kFlushDelayMs);
}

void LogWriter::upsertLctDataList(const QVector<TagLog> &tlogs)
{
    LogWriterQueue &q = d->queue;
    for (const TagLog &t : tlogs) {
        if (t.kanalId >= 0)
            q.channelStates.insert(t.kanalId, t.channelOk != 0);
        if (std::isfinite(t.value))
            q.lctRows.insert(t.tagId, t);
    }
    q.updateDepth();
    if (!tlogs.isEmpty())
        d->scheduleFlush(q.lctRows.size() >= kFlushNowRows ? 0 : kFlushDelayMs);
}

void LogWriter::logAlarmRecords(const QVector<AlarmRecord> &records)
{
    if (records.isEmpty())
        return;
    LogWriterQueue &q = d->queue;
    for (const AlarmRecord &r : records) {
        QueuedLogRecord queued;
        switch (r.kind) {
        case AlarmRecord::Transition:
            queued.kind = QueuedLogRecord::AlarmRow;
            break;
        case AlarmRecord::ActiveStarted:
            queued.kind = QueuedLogRecord::AlarmStart;
            break;
        case AlarmRecord::ActiveChanged:
            queued.kind = QueuedLogRecord::AlarmUpsert;
            break;
        case AlarmRecord::ActiveEnded:
            queued.kind = QueuedLogRecord::AlarmRemove;
            break;
        }
        queued.alarm = r.log;
        q.records.push_back(std::move(queued));
    }
    d->enforceLimit();
    d->scheduleFlush(0);
}
