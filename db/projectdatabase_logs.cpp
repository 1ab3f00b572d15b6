// Log tables: the queueing slots forward to LogWriter, the single
// statements to LogTables (logs/).

#include "db/projectdatabase.h"

#include "db/logs/logvalue.h"
#include "db/projectdatabase_p.h"

#include <QThread>

// ---- The log writer ----

void ProjectDatabase::setLogQueueLimit(int rows)
{
    // Unlike the counters below, this goes through logWriter() rather than peek, so the writer is
    // made here if it does not exist yet.
    d_func()->logWriter().setQueueLimit(rows);
}

int ProjectDatabase::logQueueLimit() const
{
    // Peeks, so asking for the limit never makes the writer; until the writer exists the answer is
    // LogWriter::DefaultQueueLimit.
    const LogWriter *writer = d_func()->logWriterJob.peek();
    return writer ? writer->queueLimit() : LogWriter::DefaultQueueLimit;
}

// The counters are read from other threads: they never make the writer.
qint64 ProjectDatabase::logQueueDepth() const
{
    const LogWriter *writer = d_func()->logWriterJob.peek();
    // Rows posted from other threads that this thread has not taken yet count as well. With 3 rows
    // posted and 5 waiting in the writer the depth is 8; with no writer yet only the posted rows
    // count.
    return d_func()->posted.load() + (writer ? writer->queueDepth() : 0);
}

qint64 ProjectDatabase::logRecordsWritten() const
{
    const LogWriter *writer = d_func()->logWriterJob.peek();
    // Zero until the writer exists, as is the dropped count below.
    return writer ? writer->recordsWritten() : 0;
}

qint64 ProjectDatabase::logRecordsDropped() const
{
    const LogWriter *writer = d_func()->logWriterJob.peek();
    return writer ? writer->recordsDropped() : 0;
}

bool ProjectDatabase::isLogDatabaseAway() const
{
    const LogWriter *writer = d_func()->logWriterJob.peek();
    // False while no writer exists.
    return writer && writer->isDatabaseAway();
}

void ProjectDatabase::setLogRetryInterval(int firstMs, int maxMs)
{
    // Makes the writer if needed, like setLogQueueLimit; firstMs and maxMs are handed over
    // unchanged.
    d_func()->logWriter().setRetryInterval(firstMs, maxMs);
}

bool ProjectDatabase::flushLogs()
{
    LogWriter *writer = d_func()->logWriterJob.peek();
    // With no writer nothing has been queued to it, so the flush counts as done and answers true;
    // otherwise the writer's own flush gives the result.
    return !writer || writer->flush();
}

bool ProjectDatabase::logTagData(const TagLog &tlog)
{
    // The record is only handed to the writer, so true does not mean it was written;
    // recordsWritten, recordsDropped and isLogDatabaseAway tell what became of it.
    d_func()->logWriter().logTagData(tlog);
    return true;
}

void ProjectDatabase::logTagDataList(const QVector<TagLog> &tlogs)
{
    d_func()->logWriter().logTagDataList(tlogs);
}

// In the database's own thread the rows go at once; from another they are
// queued for it and counted until it takes them.
void ProjectDatabase::postList(
    const QVector<TagLog> &tlogs, void (ProjectDatabase::*take)(const QVector<TagLog> &))
{
    // thread() is the thread this object lives in. A caller already there runs take directly, and
    // nothing is counted in posted.
    if (QThread::currentThread() == thread()) {
        (this->*take)(tlogs);
        return;
    }
    // Counted before the call is queued, so logQueueDepth already sees the rows while they wait.
    // The lambda holds its own copy of tlogs, so the caller may change or drop its vector at once.
    d_func()->posted.fetch_add(tlogs.size());
    // Queued to this object's thread: the rows wait until its event loop runs, for instance after
    // a long clean-up slice, and stay counted in posted until then.
    QMetaObject::invokeMethod(
        this,
        [this, tlogs, take] {
            (this->*take)(tlogs);
            // Taken off only after take returns, so for that moment the rows may count both here
            // and in the writer's queue.
            d_func()->posted.fetch_sub(tlogs.size());
        },
        Qt::QueuedConnection);
}

void ProjectDatabase::postTagDataList(const QVector<TagLog> &tlogs)
{
    // Posted rows reach logTagDataList in this object's thread.
    postList(tlogs, &ProjectDatabase::logTagDataList);
}

void ProjectDatabase::postLctDataList(const QVector<TagLog> &tlogs)
{
    // Same path, but the rows reach upsertLctDataList.
    postList(tlogs, &ProjectDatabase::upsertLctDataList);
}

bool ProjectDatabase::logAlarmData(const AlarmLog &alog)
{
    // As with logTagData, true only reports the hand-over to the writer; the same holds for the
    // upsert, remove, event and session calls below.
    d_func()->logWriter().logAlarmData(alog);
    return true;
}

bool ProjectDatabase::upsertAlogData(const AlarmLog &alog)
{
    d_func()->logWriter().upsertAlogData(alog);
    return true;
}

bool ProjectDatabase::removeAlogData(const AlarmLog &alog)
{
    d_func()->logWriter().removeAlogData(alog);
    return true;
}

void ProjectDatabase::logAlarmRecords(const QVector<AlarmRecord> &records)
{
    d_func()->logWriter().logAlarmRecords(records);
}

bool ProjectDatabase::logEventData(const EventLog &elog)
{
    d_func()->logWriter().logEventData(elog);
    return true;
}

bool ProjectDatabase::logEventData(int tagId, const QString &user_name, const QString &ip_addr,
    qint64 logtime, const QString &event_desc, const QString &state_desc)
{
    EventLog e;
    e.tagId = tagId;
    e.user_name = user_name;
    e.ip_addr = ip_addr;
    e.logtime = logtime;
    e.event_desc = event_desc;
    e.state_desc = state_desc;
    // Gathers the fields into an EventLog and goes through the overload above, so this too only
    // hands the record to the writer.
    return logEventData(e);
}

bool ProjectDatabase::logSessionData(const SessionLog &slog)
{
    d_func()->logWriter().logSessionData(slog);
    return true;
}

bool ProjectDatabase::upsertLctData(const TagLog &tlog)
{
    d_func()->logWriter().upsertLctData(tlog);
    return true;
}

void ProjectDatabase::upsertLctDataList(const QVector<TagLog> &tlogs)
{
    d_func()->logWriter().upsertLctDataList(tlogs);
}

void ProjectDatabase::initInsertLctData(const TagLog &tlog)
{
    // The existence check runs at once as a single statement, while the upsert goes through the
    // writer's queue. A tag that already has a row is left untouched.
    if (!checkLctIfTagExists(tlog.tagId))
        upsertLctData(tlog);
}

void ProjectDatabase::initInsertAAlogData(const AlarmLog &alog)
{
    // Same pattern for alarms, keyed by alarmId.
    if (!checkAAlogIfAlmExists(alog.alarmId))
        upsertAlogData(alog);
}

// ---- Single statements ----

bool ProjectDatabase::updateChannelState(int kanalId, bool state)
{
    // These run at once through LogTables, and each bool is that call's own answer, unlike the
    // queued calls above.
    return d_func()->logTables().updateChannelState(kanalId, state);
}

bool ProjectDatabase::updateLctData(const TagLog &tlog)
{
    return d_func()->logTables().updateLctData(tlog);
}

bool ProjectDatabase::insertLctData(const TagLog &tlog)
{
    return d_func()->logTables().insertLctData(tlog);
}

bool ProjectDatabase::checkLctIfTagExists(int tagId)
{
    return d_func()->logTables().checkLctIfTagExists(tagId);
}

bool ProjectDatabase::readLatestTagValues(QHash<int, TagLog> &values)
{
    return d_func()->logTables().readLatestTagValues(values);
}

bool ProjectDatabase::updateAlogData(const AlarmLog &alog)
{
    return d_func()->logTables().updateAlogData(alog);
}

bool ProjectDatabase::insertAlogData(const AlarmLog &alog)
{
    return d_func()->logTables().insertAlogData(alog);
}

bool ProjectDatabase::checkAAlogIfAlmExists(int alarmId)
{
    return d_func()->logTables().checkAAlogIfAlmExists(alarmId);
}

QList<AlarmLog *> ProjectDatabase::activeAlarms()
{
    return d_func()->logTables().activeAlarms();
}

QList<TagBufferLog> ProjectDatabase::apiWriteBuffer(int maxRows, bool *ok)
{
    // maxRows and ok are handed on to LogTables as given.
    return d_func()->logTables().apiWriteBuffer(maxRows, ok);
}

bool ProjectDatabase::apiClearBuffer(const QList<qint64> &ids)
{
    return d_func()->logTables().apiClearBuffer(ids);
}

QString ProjectDatabase::logValueText(double value)
{
    // Static helpers on LogValue: they use no job, so calling them makes nothing.
    return LogValue::text(value);
}

double ProjectDatabase::logStoredValue(double value)
{
    return LogValue::stored(value);
}
