// Log tables: tag, latest-value, alarm, active-alarm, event and session
// writes, the API write buffer, and the queue that carries them through a
// database outage.

#include "db/alarmwritebatch_p.h"
#include "db/dblogging.h"
#include "db/projectdatabase.h"
#include "db/projectdatabase_p.h"

#include <QCoreApplication>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QTimer>

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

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

const QString kDateFormat = QStringLiteral("yyyy-MM-dd hh:mm:ss");

// The value as stored from its 10-decimal text; false for no value.
bool storedValue(double value, double *stored, QString *text = nullptr)
{
    if (!std::isfinite(value))
        return false;
    if (value == std::trunc(value) && std::fabs(value) < 1e15) {
        *stored = value;
        if (text)
            *text = QString::number(qint64(value));
        return true;
    }
    if (!text && std::fabs(value) < 1e5) {
        // Rounding to 10 decimals without the text: N = round(value * 1e10)
        // taken exactly (fma gives the product's rounding error), then
        // N / 1e10, which is the double nearest to the text as strtod reads
        // it. Near a half the text decides.
        const double p = value * 1e10;
        const double err = std::fma(value, 1e10, -p);
        const double whole = std::floor(p);
        const double frac = (p - whole) + err;
        if (std::fabs(frac - 0.5) > 1e-6 && std::fabs(frac + 0.5) > 1e-6
            && std::fabs(frac - 1.5) > 1e-6) {
            const double n = whole + std::floor(frac + 0.5);
            *stored = n == 0 ? std::copysign(0.0, value) : n / 1e10;
            return true;
        }
    }
    char buf[400];
    int n = std::snprintf(buf, sizeof buf, "%.10f", value);
    while (n > 0 && buf[n - 1] == '0')
        --n;
    if (n > 0 && buf[n - 1] == '.')
        --n;
    buf[n] = '\0';
    *stored = std::strtod(buf, nullptr);
    if (text)
        *text = QString::fromLatin1(buf, n);
    return true;
}

QVariant valueVariant(double value)
{
    double stored = 0;
    if (!storedValue(value, &stored))
        return QVariant(QVariant::Double);
    return stored;
}

QVariant nullableText(const QString &text)
{
    // A null QString would be stored as NULL; the statements store ''.
    return text.isNull() ? QString(QLatin1String("")) : text;
}

QString arrayLiteral(const QStringList &items)
{
    return QLatin1Char('{') + items.join(QLatin1Char(',')) + QLatin1Char('}');
}

} // namespace

// ---- Formatting ----

QString ProjectDatabase::logValueText(double value)
{
    double stored = 0;
    QString text;
    if (!storedValue(value, &stored, &text))
        return QStringLiteral("NULL");
    return text;
}

double ProjectDatabase::logStoredValue(double value)
{
    double stored = 0;
    if (!storedValue(value, &stored))
        return std::numeric_limits<double>::quiet_NaN();
    return stored;
}

QString ProjectDatabase::logDateText(qint64 logtime)
{
    LogWriterQueue &q = logQueue();
    const qint64 second = logtime >= 0 ? logtime / 1000 : -((-logtime + 999) / 1000);
    if (second != q.cachedSecond) {
        q.cachedSecond = second;
        q.cachedText = QDateTime::fromMSecsSinceEpoch(second * 1000).toString(kDateFormat);
        q.cachedUtf8 = q.cachedText.toUtf8();
    }
    return q.cachedText;
}

// ---- Queue ----

LogWriterQueue &ProjectDatabase::logQueue()
{
    return d_func()->logQueue;
}

void ProjectDatabase::setLogQueueLimit(int rows)
{
    logQueue().limit = qMax(1, rows);
    enforceLogQueueLimit();
}

int ProjectDatabase::logQueueLimit() const
{
    return d_func()->logQueue.limit;
}

qint64 ProjectDatabase::logQueueDepth() const
{
    return d_func()->logQueue.depth.load();
}

qint64 ProjectDatabase::logRecordsWritten() const
{
    return d_func()->logQueue.written.load();
}

qint64 ProjectDatabase::logRecordsDropped() const
{
    return d_func()->logQueue.dropped.load();
}

bool ProjectDatabase::isLogDatabaseAway() const
{
    return d_func()->logQueue.outage.load();
}

void ProjectDatabase::setLogRetryInterval(int firstMs, int maxMs)
{
    LogWriterQueue &q = logQueue();
    q.firstRetryMs = qMax(1, firstMs);
    q.maxRetryMs = qMax(q.firstRetryMs, maxMs);
}

void ProjectDatabase::scheduleLogFlush(int delayMs)
{
    LogWriterQueue &q = logQueue();
    if (!q.timer) {
        q.timer = new QTimer(this);
        q.timer->setSingleShot(true);
        connect(q.timer, &QTimer::timeout, this, [this] {
            LogWriterQueue &lq = logQueue();
            if (writeLogBatch()) {
                if (lq.depth.load() > 0)
                    scheduleLogFlush(0);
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

void ProjectDatabase::enforceLogQueueLimit()
{
    LogWriterQueue &q = logQueue();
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

void ProjectDatabase::reportDroppedLogs()
{
    LogWriterQueue &q = logQueue();
    if (q.droppedUnreported <= 0)
        return;
    const QString text = tr("Log queue full: %1 log records dropped").arg(q.droppedUnreported);
    q.droppedUnreported = 0;
    qCWarning(lcDatabase).noquote() << text;
    emit print_debug_message(text, DebugError);
}

void ProjectDatabase::onLogWriteFailed(const QString &error, bool partly)
{
    LogWriterQueue &q = logQueue();
    // The connection may be dead (server restarted, backend killed): the
    // next attempt opens a new one. Child tables may have gone with a
    // rolled-back batch, so they are looked up again.
    closeConnection();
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
        const QString text
            = (partly ? tr("Log database refuses some log records, %1 kept for a retry: %2")
                      : tr("Log database not answering, %1 log records kept for a retry: %2"))
                  .arg(q.depth.load())
                  .arg(error);
        qCWarning(lcDatabase).noquote() << text;
        emit print_debug_message(text, DebugError);
    } else {
        q.retryMs = qMin(q.retryMs * 2, q.maxRetryMs);
    }
    reportDroppedLogs();
    if (q.timer)
        q.timer->stop();
    scheduleLogFlush(q.retryMs);
}

bool ProjectDatabase::writeLogBatch()
{
    Q_D(ProjectDatabase);
    LogWriterQueue &q = d->logQueue;
    if (q.depth.load() == 0) {
        reportDroppedLogs();
        return true;
    }
    if (!d->valid)
        return false;
    if (!checkIsOpen()) {
        onLogWriteFailed(lastError());
        return false;
    }
    if (!q.lctIndexChecked && !q.lctRows.isEmpty()) {
        // Outside the batch's transaction: a failure (Oracle: the index
        // exists) must not abort it.
        q.lctIndexChecked = true;
        for (const QString &statement : d->dialect.lctTableUpkeep())
            executeQuery(statement);
    }
    if (!q.aalmIndexChecked && !q.records.empty()) {
        // Every change of an active alarm finds its row by alarm id.
        q.aalmIndexChecked = true;
        executeQuery(d->dialect.logIndexStatement(QStringLiteral("aalm_table"),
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
    if (!writeLogPart(recordCount, tagCount, lct, &error)) {
        // Child tables made in the rolled-back transaction are gone again.
        q.partitions.clear();
        q.hasPartitionFunction = -1;
        const bool bothParts = recordCount > 0 && (tagCount > 0 || lct);
        const bool recordsDone = bothParts && writeLogPart(recordCount, 0, false, nullptr);
        if (recordsDone) {
            q.records.erase(q.records.begin(), q.records.begin() + recordCount);
            q.written += recordCount;
        }
        const bool tagsDone = bothParts && writeLogPart(0, tagCount, lct, nullptr);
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
        onLogWriteFailed(error.isEmpty() ? tr("write failed") : error, recordsDone || tagsDone);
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
        const QString text = tr("Log database answering again, queued log records are written");
        qCInfo(lcDatabase).noquote() << text;
        emit print_debug_message(text, DebugOk);
    }
    reportDroppedLogs();
    return true;
}

bool ProjectDatabase::writeLogPart(int recordCount, int tagCount, bool lct, QString *error)
{
    Q_D(ProjectDatabase);
    QSqlDatabase db = d->db();
    if (!db.transaction()) {
        if (error)
            *error = db.lastError().text();
        return false;
    }
    d->lastStatementError.clear();
    bool ok = writeOtherRecords(recordCount) && writeTagRows(tagCount) && (!lct || writeLctRows());
    QString failure;
    if (!ok)
        failure = d->lastStatementError.isEmpty() ? lastError() : d->lastStatementError;
    if (ok && !db.commit()) {
        ok = false;
        failure = db.lastError().text();
    }
    if (!ok) {
        db.rollback();
        d->logQueue.lctPendingTags.clear();
        if (error)
            *error = failure;
    }
    return ok;
}

bool ProjectDatabase::flushLogs()
{
    LogWriterQueue &q = logQueue();
    while (q.depth.load() > 0) {
        if (!writeLogBatch())
            return false;
    }
    if (q.timer)
        q.timer->stop();
    return true;
}

void ProjectDatabase::finishLogQueue()
{
    LogWriterQueue &q = logQueue();
    if (q.depth.load() == 0)
        return;
    if (!flushLogs()) {
        const QString text
            = tr("Log database not answering at shutdown: %1 log records not written")
                  .arg(q.depth.load());
        qCWarning(lcDatabase).noquote() << text;
        emit print_debug_message(text, DebugError);
    }
    if (q.timer)
        q.timer->stop();
}

// ---- Writing a batch ----

QString ProjectDatabase::tagLogPartition(qint64 logtime)
{
    LogWriterQueue &q = logQueue();
    for (const TagLogPartition &p : qAsConst(q.partitions)) {
        if (logtime >= p.startMs && logtime < p.endMs)
            return p.table;
    }
    if (q.hasPartitionFunction < 0) {
        QSqlQuery probe(d_func()->db());
        if (!probe.exec(QStringLiteral(
                "SELECT count(*) FROM pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace "
                "WHERE n.nspname = 'logs' AND p.proname = 'taglog_partition_create'"))
            || !probe.next()) {
            logQueryError(probe);
            return QStringLiteral("!");
        }
        q.hasPartitionFunction = probe.value(0).toInt() > 0 ? 1 : 0;
    }
    if (q.hasPartitionFunction == 0)
        return QString();
    // The server names the month in its session time zone, as the trigger does.
    QSqlQuery query(d_func()->db());
    query.setForwardOnly(true);
    if (!prepareAndExec(query,
            QStringLiteral("SELECT b.tbl, CAST(extract(epoch FROM b.m) AS bigint), "
                           "CAST(extract(epoch FROM b.m + interval '1 month') AS bigint) FROM "
                           "(SELECT logs.taglog_partition_create(CAST(? AS bigint)) AS tbl, "
                           "date_trunc('month', to_timestamp(CAST(? AS bigint) / 1000)) AS m) b"),
            {logtime, logtime})
        || !query.next())
        return QStringLiteral("!");
    TagLogPartition p;
    p.table = query.value(0).toString();
    p.startMs = query.value(1).toLongLong() * 1000;
    p.endMs = query.value(2).toLongLong() * 1000;
    q.partitions.append(p);
    return p.table;
}

bool ProjectDatabase::writeTagRows(int count)
{
    Q_D(ProjectDatabase);
    LogWriterQueue &q = d->logQueue;
    if (count <= 0)
        return true;
    const bool recent = d->recentDbMaxdays > 0;
    const QString insert
        = QStringLiteral("INSERT INTO %1( tag_id , data_value, logtime, logdate ) values(?, ?, ?, "
                         "to_timestamp(?, 'YYYY-MM-DD HH24:MI:SS'))");

    if (d->dialect.hasArrayBinding()) {
        // One statement per child table and batch: the rows travel as arrays,
        // so the server neither answers per row nor runs the trigger for them.
        QHash<QString, QVector<int>> byTable;
        QStringList order;
        for (int i = 0; i < count; ++i) {
            const QString table = d->dialect.hasPartitionedTagLog()
                ? tagLogPartition(q.tagRows[size_t(i)].logtime)
                : QString();
            if (table == QLatin1String("!"))
                return false;
            auto it = byTable.find(table);
            if (it == byTable.end()) {
                it = byTable.insert(table, {});
                order.append(table);
            }
            it->append(i);
        }
        // logdate is the log time's whole second, the instant itself: no
        // date text to format here and parse there.
        const QString arrayInsert = QStringLiteral(
            "INSERT INTO %1( tag_id , data_value, logtime, logdate ) SELECT t, v, l, "
            "to_timestamp(floor(l / 1000.0)) FROM unnest(CAST(? AS integer[]), "
            "CAST(? AS double precision[]), CAST(? AS bigint[])) AS u(t, v, l)");
        for (const QString &table : qAsConst(order)) {
            const QVector<int> &rows = byTable[table];
            QStringList ids, values, times;
            ids.reserve(rows.size());
            values.reserve(rows.size());
            times.reserve(rows.size());
            for (int i : rows) {
                const TagLog &t = q.tagRows[size_t(i)];
                ids.append(QString::number(t.tagId));
                values.append(logValueText(t.value));
                times.append(QString::number(t.logtime));
            }
            const QVariantList bound {arrayLiteral(ids), arrayLiteral(values), arrayLiteral(times)};
            QStringList targets;
            targets << (table.isEmpty() ? d->dialect.logTable(QStringLiteral("tag_log"))
                                        : QStringLiteral("logs.\"%1\"").arg(table));
            if (recent)
                targets << d->dialect.logTable(QStringLiteral("tag_log_recent"));
            for (const QString &target : qAsConst(targets)) {
                QSqlQuery query(d->db());
                if (!prepareAndExec(query, arrayInsert.arg(target), bound))
                    return false;
            }
        }
        return true;
    }

    if (sqlite3 *handle = SqlDialect::sqliteHandle(d->db()))
        return writeSqliteTagRows(handle, count, recent);

    QStringList targets {d->dialect.logTable(QStringLiteral("tag_log"))};
    if (recent)
        targets << d->dialect.logTable(QStringLiteral("tag_log_recent"));
    for (const QString &target : qAsConst(targets)) {
        QSqlQuery query(d->db());
        if (!query.prepare(insert.arg(target))) {
            d->lastStatementError = query.lastError().text();
            logQueryError(query);
            return false;
        }
        for (int i = 0; i < count; ++i) {
            const TagLog &t = q.tagRows[size_t(i)];
            query.bindValue(0, t.tagId);
            query.bindValue(1, valueVariant(t.value));
            query.bindValue(2, t.logtime);
            query.bindValue(3, logDateText(t.logtime));
            if (!execBound(query))
                return false;
        }
    }
    return true;
}

// SQLite straight through its own interface: the per-row cost of the
// generic layer would halve what one writer stores per second. The stored
// row is the same: SQLite's to_timestamp returns the text it is given.
bool ProjectDatabase::writeSqliteTagRows(sqlite3 *handle, int count, bool recent)
{
    Q_D(ProjectDatabase);
    LogWriterQueue &q = d->logQueue;
    QStringList targets {d->dialect.logTable(QStringLiteral("tag_log"))};
    if (recent)
        targets << d->dialect.logTable(QStringLiteral("tag_log_recent"));
    for (const QString &target : qAsConst(targets)) {
        const QByteArray sql
            = QStringLiteral("INSERT INTO %1( tag_id , data_value, logtime, logdate ) values(?, ?, "
                             "?, ?)")
                  .arg(target)
                  .toUtf8();
        sqlite3_stmt *stmt = nullptr;
        if (sqlite3_prepare_v2(handle, sql.constData(), sql.size(), &stmt, nullptr) != SQLITE_OK) {
            d->lastStatementError = QString::fromUtf8(sqlite3_errmsg(handle));
            qCWarning(lcDatabase).noquote() << "Error with the sql: " << d->lastStatementError;
            qCWarning(lcDatabase).noquote() << "sql: " << sql;
            sqlite3_finalize(stmt);
            return false;
        }
        bool ok = true;
        for (int i = 0; ok && i < count; ++i) {
            const TagLog &t = q.tagRows[size_t(i)];
            double stored = 0;
            sqlite3_bind_int(stmt, 1, t.tagId);
            if (storedValue(t.value, &stored))
                sqlite3_bind_double(stmt, 2, stored);
            else
                sqlite3_bind_null(stmt, 2);
            sqlite3_bind_int64(stmt, 3, t.logtime);
            logDateText(t.logtime);
            sqlite3_bind_text(
                stmt, 4, q.cachedUtf8.constData(), q.cachedUtf8.size(), SQLITE_STATIC);
            ok = sqlite3_step(stmt) == SQLITE_DONE;
            sqlite3_reset(stmt);
        }
        if (!ok) {
            d->lastStatementError = QString::fromUtf8(sqlite3_errmsg(handle));
            qCWarning(lcDatabase).noquote() << "Error with the sql: " << d->lastStatementError;
            qCWarning(lcDatabase).noquote() << "sql: " << sql;
        }
        sqlite3_finalize(stmt);
        if (!ok)
            return false;
    }
    return true;
}

bool ProjectDatabase::writeLctRows()
{
    Q_D(ProjectDatabase);
    LogWriterQueue &q = d->logQueue;
    {
        QSqlQuery query(d->db());
        if (!query.prepare(QStringLiteral(" UPDATE channels SET state=? WHERE kanal_id=? "))) {
            logQueryError(query);
            return false;
        }
        for (auto it = q.channelStates.cbegin(); it != q.channelStates.cend(); ++it) {
            query.bindValue(0, it.value() ? 1 : 0);
            query.bindValue(1, it.key());
            if (!execBound(query))
                return false;
        }
    }
    if (q.lctRows.isEmpty())
        return true;
    const QString table = d->dialect.logTable(QStringLiteral("lct_table"));
    const QString date = d->dialect.logDateParameter();

    if (d->dialect.hasArrayBinding()) {
        // The whole batch in one statement, in tag order (neighbouring rows
        // share pages). Tags this connection has seen in the table need only
        // the update; a batch with a new tag also inserts what the update
        // did not find.
        QVector<int> order;
        order.reserve(q.lctRows.size());
        bool allKnown = true;
        for (auto it = q.lctRows.cbegin(); it != q.lctRows.cend(); ++it) {
            order.append(it.key());
            allKnown = allKnown && q.lctKnownTags.contains(it.key());
        }
        std::sort(order.begin(), order.end());
        QStringList ids, values, times;
        ids.reserve(order.size());
        values.reserve(order.size());
        times.reserve(order.size());
        for (int id : qAsConst(order)) {
            const TagLog &t = q.lctRows[id];
            ids.append(QString::number(t.tagId));
            values.append(logValueText(t.value));
            times.append(QString::number(t.logtime));
        }
        const QString rows = QStringLiteral(
            "SELECT * FROM unnest(CAST(? AS integer[]), CAST(? AS double precision[]), "
            "CAST(? AS bigint[])) AS u(tag_id, val, lt)");
        const QString update
            = QStringLiteral("UPDATE %1 l SET logtime = v.lt, dataval = v.val, logdate = "
                             "to_timestamp(floor(v.lt / 1000.0)) FROM v WHERE l.tag_id = v.tag_id")
                  .arg(table);
        QSqlQuery query(d->db());
        const QVariantList bound {arrayLiteral(ids), arrayLiteral(values), arrayLiteral(times)};
        if (allKnown) {
            if (!prepareAndExec(
                    query, QStringLiteral("WITH v AS (%1) %2").arg(rows, update), bound))
                return false;
            if (query.numRowsAffected() == order.size())
                return true;
            // A row went behind this writer's back: the full form puts it back.
            q.lctKnownTags.clear();
        }
        const bool ok = prepareAndExec(query,
            QStringLiteral("WITH v AS (%1), up AS (%2 RETURNING l.tag_id) INSERT INTO %3 "
                           "(tag_id, logtime, dataval, logdate) SELECT v.tag_id, v.lt, v.val, "
                           "to_timestamp(floor(v.lt / 1000.0)) FROM v WHERE NOT EXISTS "
                           "(SELECT 1 FROM up WHERE up.tag_id = v.tag_id)")
                .arg(rows, update, table),
            bound);
        // Known once the transaction commits; a failed batch forgets them all.
        if (ok)
            q.lctPendingTags = order;
        return ok;
    }

    QSqlQuery update(d->db());
    QSqlQuery insert(d->db());
    if (!update.prepare(QStringLiteral(" UPDATE %1 SET logtime=?, dataval = ?, logdate = %2 WHERE "
                                       "tag_id=? ")
                            .arg(table, date))) {
        logQueryError(update);
        return false;
    }
    if (!insert.prepare(QStringLiteral(" INSERT INTO %1 (tag_id, logtime, dataval, logdate) SELECT "
                                       "?, ?, ?, %2 %3  WHERE NOT EXISTS (SELECT 1 FROM %1 WHERE "
                                       "tag_id=?) ")
                            .arg(table, date, d->dialect.fromDual()))) {
        logQueryError(insert);
        return false;
    }
    for (const TagLog &t : qAsConst(q.lctRows)) {
        const QVariant value = valueVariant(t.value);
        const QString dateText = logDateText(t.logtime);
        update.bindValue(0, t.logtime);
        update.bindValue(1, value);
        update.bindValue(2, dateText);
        update.bindValue(3, t.tagId);
        if (!execBound(update))
            return false;
        if (update.numRowsAffected() > 0)
            continue;
        insert.bindValue(0, t.tagId);
        insert.bindValue(1, t.logtime);
        insert.bindValue(2, value);
        insert.bindValue(3, dateText);
        insert.bindValue(4, t.tagId);
        if (!execBound(insert))
            return false;
    }
    return true;
}

bool ProjectDatabase::writeOtherRecords(int count)
{
    LogWriterQueue &q = logQueue();
    // Alarm records go in one batch per table (projectdatabase_alarms.cpp);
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
            QSqlQuery query(d_func()->db());
            ok = prepareAndExec(query,
                QStringLiteral("INSERT INTO %1( tag_id , user_name, ip_addr, logtime, logdate , "
                               "event_desc, state_desc) values(  ?     , ?      , ?   , ?     , "
                               "to_timestamp(?, 'YYYY-MM-DD HH24:MI:SS'), ? , ? )")
                    .arg(dialect().logTable(QStringLiteral("event_log"))),
                {e.tagId, nullableText(e.user_name), nullableText(e.ip_addr), e.logtime,
                    logDateText(e.logtime), nullableText(e.event_desc),
                    nullableText(e.state_desc)});
            break;
        }
        case QueuedLogRecord::SessionRow: {
            const SessionLog &s = r.session;
            QSqlQuery query(d_func()->db());
            ok = prepareAndExec(query,
                QStringLiteral("INSERT INTO %1( session_key , user_name,ip_addr, session_event, "
                               "logtime, logdate) values(? , ?, ?, ?, ?, to_timestamp(?, "
                               "'YYYY-MM-DD HH24:MI:SS'))")
                    .arg(dialect().logTable(QStringLiteral("session_log"))),
                {s.session_key, nullableText(s.user_name), nullableText(s.ip_addr),
                    nullableText(s.session_event), s.logtime, logDateText(s.logtime)});
            break;
        }
        }
        if (!ok)
            return false;
    }
    return writeAlarmBatch(alarms);
}

// ---- Slots that queue ----

bool ProjectDatabase::logTagData(const TagLog &tlog)
{
    LogWriterQueue &q = logQueue();
    q.tagRows.push_back(tlog);
    enforceLogQueueLimit();
    scheduleLogFlush(q.tagRows.size() >= size_t(kFlushNowRows) ? 0 : kFlushDelayMs);
    return true;
}

void ProjectDatabase::logTagDataList(const QVector<TagLog> &tlogs)
{
    if (tlogs.isEmpty())
        return;
    LogWriterQueue &q = logQueue();
    q.tagRows.insert(q.tagRows.end(), tlogs.cbegin(), tlogs.cend());
    enforceLogQueueLimit();
    scheduleLogFlush(q.tagRows.size() >= size_t(kFlushNowRows) ? 0 : kFlushDelayMs);
}

// Alarm, event and session records: written at the next flush, which is due
// at once since operators expect them without the tag rows' batching delay.
bool ProjectDatabase::queueLogRecord(QueuedLogRecord &&record)
{
    logQueue().records.push_back(std::move(record));
    enforceLogQueueLimit();
    scheduleLogFlush(0);
    return true;
}

bool ProjectDatabase::logAlarmData(const AlarmLog &alog)
{
    QueuedLogRecord r;
    r.kind = QueuedLogRecord::AlarmRow;
    r.alarm = alog;
    return queueLogRecord(std::move(r));
}

bool ProjectDatabase::upsertAlogData(const AlarmLog &alog)
{
    QueuedLogRecord r;
    r.kind = QueuedLogRecord::AlarmUpsert;
    r.alarm = alog;
    return queueLogRecord(std::move(r));
}

bool ProjectDatabase::removeAlogData(const AlarmLog &alog)
{
    QueuedLogRecord r;
    r.kind = QueuedLogRecord::AlarmRemove;
    r.alarm = alog;
    return queueLogRecord(std::move(r));
}

bool ProjectDatabase::logEventData(const EventLog &elog)
{
    QueuedLogRecord r;
    r.kind = QueuedLogRecord::EventRow;
    r.event = elog;
    return queueLogRecord(std::move(r));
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
    return logEventData(e);
}

bool ProjectDatabase::logSessionData(const SessionLog &slog)
{
    QueuedLogRecord r;
    r.kind = QueuedLogRecord::SessionRow;
    r.session = slog;
    return queueLogRecord(std::move(r));
}

bool ProjectDatabase::upsertLctData(const TagLog &tlog)
{
    LogWriterQueue &q = logQueue();
    if (tlog.kanalId >= 0)
        q.channelStates.insert(tlog.kanalId, tlog.channelOk != 0);
    // A record without a value changes the channel state only; the tag
    // keeps the last real value, even one queued in this batch.
    if (std::isfinite(tlog.value))
        q.lctRows.insert(tlog.tagId, tlog);
    q.updateDepth();
    scheduleLogFlush(kFlushDelayMs);
    return true;
}

void ProjectDatabase::upsertLctDataList(const QVector<TagLog> &tlogs)
{
    LogWriterQueue &q = logQueue();
    for (const TagLog &t : tlogs) {
        if (t.kanalId >= 0)
            q.channelStates.insert(t.kanalId, t.channelOk != 0);
        if (std::isfinite(t.value))
            q.lctRows.insert(t.tagId, t);
    }
    q.updateDepth();
    if (!tlogs.isEmpty())
        scheduleLogFlush(q.lctRows.size() >= kFlushNowRows ? 0 : kFlushDelayMs);
}

void ProjectDatabase::initInsertLctData(const TagLog &tlog)
{
    if (!checkLctIfTagExists(tlog.tagId))
        upsertLctData(tlog);
}

void ProjectDatabase::initInsertAAlogData(const AlarmLog &alog)
{
    if (!checkAAlogIfAlmExists(alog.alarmId))
        upsertAlogData(alog);
}

// ---- Direct statements ----

bool ProjectDatabase::updateChannelState(int kanalId, bool state)
{
    QSqlQuery query(d_func()->db());
    return prepareAndExec(query, QStringLiteral(" UPDATE channels SET state=? WHERE kanal_id=? "),
        {state ? 1 : 0, kanalId});
}

bool ProjectDatabase::updateLctData(const TagLog &tlog)
{
    if (!std::isfinite(tlog.value))
        return false;
    const SqlDialect &dl = dialect();
    const QString date = dl.logDateParameter();
    QSqlQuery query(d_func()->db());
    return prepareAndExec(query,
        QStringLiteral(" UPDATE %1 SET logtime=?, dataval = ?, logdate = %2 WHERE tag_id=? ")
            .arg(dl.logTable(QStringLiteral("lct_table")), date),
        {tlog.logtime, valueVariant(tlog.value), logDateText(tlog.logtime), tlog.tagId});
}

bool ProjectDatabase::insertLctData(const TagLog &tlog)
{
    if (!std::isfinite(tlog.value))
        return false;
    const SqlDialect &dl = dialect();
    const QString date = dl.logDateParameter();
    QSqlQuery query(d_func()->db());
    return prepareAndExec(query,
        QStringLiteral(" INSERT INTO %1 (tag_id, logtime, dataval, logdate) SELECT ?, ?, ?, %2 %3  "
                       "WHERE NOT EXISTS (SELECT 1 FROM %1 WHERE tag_id=?) ")
            .arg(dl.logTable(QStringLiteral("lct_table")), date, dl.fromDual()),
        {tlog.tagId, tlog.logtime, valueVariant(tlog.value), logDateText(tlog.logtime),
            tlog.tagId});
}

bool ProjectDatabase::checkLctIfTagExists(int tagId)
{
    if (!checkIsOpen())
        return false;
    QSqlQuery query(d_func()->db());
    query.setForwardOnly(true);
    return prepareAndExec(query,
               QStringLiteral("SELECT count(tag_id) from %1 WHERE tag_id = ? ")
                   .arg(dialect().logTable(QStringLiteral("lct_table"))),
               {tagId})
        && query.next() && query.value(0).toInt() > 0;
}

bool ProjectDatabase::readLatestTagValues(QHash<int, TagLog> &values)
{
    if (!checkIsOpen())
        return false;
    QSqlQuery query(d_func()->db());
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("SELECT lct_id, tag_id, dataVal, logtime from %1")
                        .arg(dialect().logTable(QStringLiteral("lct_table"))))) {
        logQueryError(query);
        return false;
    }
    while (query.next()) {
        TagLog t;
        t.logId = query.value(0).toInt();
        t.tagId = query.value(1).toInt();
        const QVariant v = query.value(2);
        if (!v.isNull())
            t.value = v.toDouble();
        t.logtime = query.value(3).toLongLong();
        values.insert(t.tagId, t);
    }
    return true;
}

bool ProjectDatabase::checkAAlogIfAlmExists(int alarmId)
{
    if (!checkIsOpen())
        return false;
    QSqlQuery query(d_func()->db());
    query.setForwardOnly(true);
    return prepareAndExec(query,
               QStringLiteral("SELECT count(alarm_id) from %1 WHERE alarm_id = ? ")
                   .arg(dialect().logTable(QStringLiteral("aalm_table"))),
               {alarmId})
        && query.next() && query.value(0).toInt() > 0;
}

QList<AlarmLog *> ProjectDatabase::activeAlarms()
{
    QList<AlarmLog *> alarms;
    if (!checkIsOpen())
        return alarms;
    QSqlQuery query(d_func()->db());
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("SELECT aalm_id,alarm_id,dataval,currentstate, trigertime,"
                                   "acktime,recovtime,logtime,mailsent,user_name,ackmessage  FROM "
                                   "%1 ")
                        .arg(dialect().logTable(QStringLiteral("aalm_table"))))) {
        logQueryError(query);
        return alarms;
    }
    while (query.next()) {
        auto *a = new AlarmLog;
        a->aalmId = query.value(0).toInt();
        a->alarmId = query.value(1).toInt();
        if (!query.value(2).isNull())
            a->dataVal = query.value(2).toDouble();
        a->actType = query.value(3).toInt();
        a->trigertime = query.value(4).toLongLong();
        a->acktime = query.value(5).toLongLong();
        a->recovtime = query.value(6).toLongLong();
        a->logtime = query.value(7).toLongLong();
        a->mailsent = query.value(8).toBool();
        a->user_name = query.value(9).toString();
        a->ackmessage = query.value(10).toString();
        alarms.append(a);
    }
    return alarms;
}

// ---- API write buffer ----

QList<TagBufferLog> ProjectDatabase::apiWriteBuffer(int maxRows, bool *ok)
{
    QList<TagBufferLog> rows;
    if (ok)
        *ok = false;
    if (!checkIsOpen())
        return rows;
    QSqlQuery query(d_func()->db());
    query.setForwardOnly(true);
    QString sql = QStringLiteral("select buf_id, tag_id, data_value, username, logtime from %1 "
                                 "order by buf_id")
                      .arg(dialect().logTable(QStringLiteral("api_write_buffer")));
    if (maxRows > 0)
        sql = dialect().firstRows(sql, maxRows);
    if (!query.exec(sql)) {
        logQueryError(query);
        return rows;
    }
    if (ok)
        *ok = true;
    while (query.next()) {
        TagBufferLog b;
        b.buf_id = query.value(0).toLongLong();
        b.tagId = query.value(1).toInt();
        if (!query.value(2).isNull())
            b.value = query.value(2).toDouble();
        b.username = query.value(3).toString();
        b.logtime = query.value(4).toLongLong();
        rows.append(b);
    }
    return rows;
}

bool ProjectDatabase::apiClearBuffer(const QList<qint64> &ids)
{
    bool ok = true;
    if (ids.isEmpty()) {
        // An empty condition would be a broken statement; nothing to delete.
        qCWarning(lcDatabase) << "apiClearBuffer: no buffer ids given, nothing deleted";
        ok = false;
    } else if (checkIsOpen()) {
        const QString table = dialect().logTable(QStringLiteral("api_write_buffer"));
        QSqlDatabase db = d_func()->db();
        const bool inTransaction = db.transaction();
        // In slices: every dialect limits the number of bound values.
        constexpr int kSlice = 500;
        for (int from = 0; ok && from < ids.size(); from += kSlice) {
            const int n = qMin(kSlice, ids.size() - from);
            QStringList marks;
            QVariantList values;
            for (int i = 0; i < n; ++i) {
                marks.append(QStringLiteral("buf_id=?"));
                values.append(ids.at(from + i));
            }
            QSqlQuery query(db);
            ok = prepareAndExec(query,
                QStringLiteral("DELETE FROM %1 WHERE %2")
                    .arg(table, marks.join(QLatin1String(" OR "))),
                values);
        }
        if (inTransaction) {
            if (ok)
                ok = db.commit();
            else
                db.rollback();
        }
    } else {
        ok = false;
    }
    emit queryCompleted(this);
    return ok;
}
