/*
 * Deletes old rows from the log tables for the daily clean-up, the deletions started by hand and
 * the recent window, and gives free SQLite pages back to the file system. Each public entry builds
 * a Job (table, cut-off instant, whether it holds tag rows) and hands it to run. Alarm and event
 * tables go through deleteRows, in row-count batches or in one statement. Tag rows on a dialect
 * with time slices go first as whole monthly children (dropOldChildren), then in adaptive time
 * windows (deleteTagRows), then through reclaimSpace. Every batch ends in pause, which runs the
 * owner's hook and notices a stop request; m_running and m_waiting queue any clean-up the hook
 * starts while another one runs.
 */
#include "db/aggregation/logretention.h"

#include "db/aggregation/agrpass_p.h"
#include "db/connection/dbconnection.h"
#include "db/connection/sqldialect.h"
#include "db/dblogging.h"

#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QThread>

#include <sqlite3.h>

using namespace AgrStatements;
using namespace Internal;

namespace {

constexpr qint64 kDayMs = 86400000;
// Tag rows carry a slice number: the slice number times this length gives the slice's start in ms,
// and a time divided by it gives its slice number.
constexpr qint64 kSlice = SqlDialect::TimeSliceMs;
// Rows deleted per statement where the dialect deletes the other tables in
// slices.
constexpr int kDeleteSlice = 50000;

// Empty for a value outside the enum, which clearLogs then refuses.
QString logTableName(LogType type)
{
    switch (type) {
    case TagLogs:
        return QStringLiteral("tag_log");
    case AlarmLogs:
        return QStringLiteral("alarm_log");
    case EventLogs:
        return QStringLiteral("event_log");
    case AgrHourLogs:
        return tableName(HourLevel);
    case AgrDayLogs:
        return tableName(DayLevel);
    case AgrWeekLogs:
        return tableName(WeekLevel);
    case AgrMonthLogs:
        return tableName(MonthLevel);
    case AgrYearLogs:
        return tableName(YearLevel);
    }
    return QString();
}

qint64 floorToSlice(qint64 ms)
{
    // C++ % keeps the sign of ms, so a negative time is rounded toward minus infinity by hand: for
    // ms = -1 the remainder is -1 and the result is -kSlice, not 0.
    const qint64 r = ms % kSlice;
    return r < 0 ? ms - r - kSlice : ms - r;
}

// The first instant after the month of a child "tag_log_YYYY-MM" in any
// zone (the name follows the session's zone); -1 for another name.
qint64 childEnd(const QString &child)
{
    static const QRegularExpression name(QStringLiteral("^tag_log_(\\d{4})-(\\d{2})$"));
    const QRegularExpressionMatch m = name.match(child);
    if (!m.hasMatch())
        return -1;
    const QDate first(m.captured(1).toInt(), m.captured(2).toInt(), 1);
    if (!first.isValid())
        return -1;
    // The added day covers a session zone ahead of or behind UTC, whose month ends up to a day
    // off. Month 13 gives an invalid date and -1; December rolls into the next year through
    // addMonths.
    return QDateTime(first.addMonths(1), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch() + kDayMs;
}

// The statement frees one page per step, each reported as a row: it runs
// to its end here (a driver that steps once would free a single page).
bool incrementalVacuum(const QSqlDatabase &db, const QString &statement)
{
    // Null when the connection is not SQLite, and the statement is then not run.
    sqlite3 *handle = SqlDialect::sqliteHandle(db);
    if (!handle)
        return false;
    const QByteArray sql = statement.toUtf8();
    sqlite3_stmt *stmt = nullptr;
    int rc = sqlite3_prepare_v2(handle, sql.constData(), sql.size(), &stmt, nullptr);
    if (rc == SQLITE_OK) {
        // Each SQLITE_ROW is one freed page, so stepping until another code comes back runs the
        // whole statement.
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) { }
    }
    // Also reached when prepare failed, with stmt still null, which sqlite3_finalize accepts; rc
    // then holds the prepare error and the warning below reports it.
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE) {
        qCWarning(lcDatabase).noquote()
            << "Clean-up: returning free pages failed:" << sqlite3_errmsg(handle);
        return false;
    }
    return true;
}

} // namespace

LogRetention::LogRetention(DbConnection &connection, std::function<void()> betweenSlices)
    : m_connection(connection)
    , m_betweenSlices(std::move(betweenSlices))
{
}

bool LogRetention::pause()
{
    if (m_betweenSlices)
        m_betweenSlices();
    // A server that stops does not wait for a long clean-up: what is left
    // goes at the next one.
    if (QThread::currentThread()->isInterruptionRequested()) {
        m_interrupted = true;
        return false;
    }
    // The other connections (the latest values, the aggregation) wait for
    // the file's write lock: a pause lets them in.
    if (m_connection.dialect().hasSingleWriter())
        QThread::msleep(SliceGapMs);
    return true;
}

bool LogRetention::deleteRows(const QString &table, qint64 before)
{
    const QSqlDatabase db = m_connection.database();
    // A negative cut-off deletes every row: no condition and no bound values.
    const QString where = before < 0 ? QString() : QStringLiteral(" WHERE logtime < ?");
    const QVariantList values = before < 0 ? QVariantList() : QVariantList {before};
    const QString sql = m_connection.dialect().slicedDelete(table, where, kDeleteSlice);
    // An empty statement means the dialect has no batched delete, and one DELETE does the whole
    // table.
    if (sql.isEmpty())
        return execSql(db, QStringLiteral("DELETE FROM %1%2").arg(table, where), values);
    for (;;) {
        QSqlQuery query(db);
        if (!execSql(query, sql, values))
            return false;
        // A batch smaller than kDeleteSlice, or a driver reporting -1, means no rows are left. A
        // stop request also ends the loop, with success, leaving the rest for the next clean-up.
        if (query.numRowsAffected() < kDeleteSlice || !pause())
            return true;
    }
}

bool LogRetention::deleteTagRows(const QString &table, qint64 before, bool only, qint64 *deleted)
{
    const SqlDialect &dialect = m_connection.dialect();
    const QSqlDatabase db = m_connection.database();
    // ONLY keeps a PostgreSQL statement off the child tables; run passes false, so the children
    // are included.
    const QString target = only ? QStringLiteral("ONLY ") + table : table;
    const QString slice = dialect.timeSlice(QString());
    QSqlError error;
    // The start in ms of the oldest slice; an empty table gives NULL, an invalid variant, and the
    // windows are skipped.
    const QVariant first = scalarSql(db,
        QStringLiteral("SELECT MIN(%1) * %3 FROM %2").arg(slice, target).arg(kSlice), {}, &error);
    if (error.isValid())
        return false;
    if (first.isValid()) {
        qint64 end = before;
        if (before < 0) {
            const QVariant last = scalarSql(db,
                QStringLiteral("SELECT MAX(%1) * %3 FROM %2").arg(slice, target).arg(kSlice), {},
                &error);
            if (error.isValid())
                return false;
            // To delete everything, the end lies two slices past the start of the newest slice, so
            // the last window covers all of it.
            end = last.toLongLong() + 2 * kSlice;
        }
        // A stretch of time per statement, sized to take about SliceTargetMs.
        qint64 window = 60000;
        for (qint64 a = first.toLongLong() - kSlice; a < end;) {
            // b is rounded down to a slice boundary; when that would not move past a, the
            // unrounded a + window is used, and end caps the last window.
            qint64 b = floorToSlice(a + window);
            b = qMin(end, b > a ? b : a + window);
            QString sql
                = QStringLiteral("DELETE FROM %1 WHERE %2 >= ? AND %2 <= ? AND logtime >= ? "
                                 "AND logtime < ?")
                      .arg(target, slice);
            const QString children = dialect.partitionBounds(QString(), a, b);
            if (!children.isEmpty())
                sql += QStringLiteral(" AND ") + children;
            QElapsedTimer spent;
            spent.start();
            QSqlQuery query(db);
            // The slice bounds let the index by tag and time find the rows, and the logtime bounds
            // make the exact cut at a and b. With b - 1, a window ending on a boundary does not
            // reach into the next slice.
            if (!execSql(query, sql, {a / kSlice, (b - 1) / kSlice, a, b}))
                return false;
            *deleted += qMax(0, query.numRowsAffected());
            const qint64 ms = qMax<qint64>(1, spent.elapsed());
            if (ms > 4 * SliceTargetMs)
                qCWarning(lcDatabase).noquote() << "Clean-up: a slice of" << query.numRowsAffected()
                                                << "rows took" << ms << "ms";
            // Scales the window toward SliceTargetMs, at most fourfold either way per step, then
            // keeps it between one slice and a day. Example: a 60000 ms window that took 50 ms
            // becomes 60000 × 200 / 50 = 240000; one that took 800 ms becomes 15000.
            window = qBound(window / 4, window * SliceTargetMs / ms, window * 4);
            window = qBound<qint64>(kSlice, window, kDayMs);
            a = b;
            // On a stop the rows without a time stay too; m_interrupted tells run and the caller.
            if (!pause())
                return true;
        }
    }
    // Rows without a time are older than any instant only when all go.
    if (before < 0 && !m_interrupted)
        return execSql(db, QStringLiteral("DELETE FROM %1 WHERE %2 IS NULL").arg(target, slice));
    return true;
}

bool LogRetention::dropOldChildren(qint64 before, qint64 *deleted)
{
    const SqlDialect &dialect = m_connection.dialect();
    const QString list = dialect.tagLogChildrenQuery();
    // Empty on dialects without monthly children.
    if (list.isEmpty())
        return true;
    QStringList children;
    {
        QSqlQuery query(m_connection.database());
        query.setForwardOnly(true);
        if (!query.exec(list)) {
            DbConnection::logQueryError(query);
            return false;
        }
        while (query.next())
            children << query.value(0).toString();
    }
    // The month being written stays: its rows go slice by slice.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    for (const QString &child : qAsConst(children)) {
        const qint64 end = childEnd(child);
        // Skipped: names that are not a month, months whose end (with the day's margin) is still
        // ahead, and, with a cut-off, months that reach past it.
        if (end < 0 || end > now || (before >= 0 && end > before))
            continue;
        QSqlError error;
        // reltuples is the planner's row estimate, so the count for a dropped child is
        // approximate; a failed or negative estimate adds nothing.
        const QVariant rows = scalarSql(m_connection.database(),
            QStringLiteral("SELECT CAST(reltuples AS bigint) FROM pg_class c JOIN pg_namespace n "
                           "ON n.oid = c.relnamespace WHERE n.nspname = 'logs' AND c.relname = ?"),
            {child}, &error);
        // A reader holding the child makes the drop wait: it gives up after a
        // moment, and the rows then go slice by slice instead.
        m_connection.executeQuery(QStringLiteral("SET lock_timeout = '2s'"));
        const bool dropped = m_connection.executeQuery(dialect.dropTagLogChildStatement(child));
        // Reset whether or not the drop worked, so later statements on this connection wait as
        // before.
        m_connection.executeQuery(QStringLiteral("RESET lock_timeout"));
        if (dropped) {
            *deleted += qMax<qint64>(0, rows.toLongLong());
            qCInfo(lcDatabase).noquote() << "Clean-up: dropped" << child;
        }
        // A pause follows every child, dropped or not.
        if (!pause())
            return true;
    }
    return true;
}

void LogRetention::reclaimSpace()
{
    const SqlDialect &dialect = m_connection.dialect();
    const QString freeQuery = dialect.freePagesQuery();
    // Empty on dialects whose files have no free pages to give back.
    if (freeQuery.isEmpty())
        return;
    const QSqlDatabase db = m_connection.database();
    QSqlError error;
    auto value = [&](const QString &sql) { return scalarSql(db, sql, {}, &error).toLongLong(); };
    // auto_vacuum 2 is SQLite's incremental mode; files in any other mode keep their free pages.
    if (value(QStringLiteral("PRAGMA logs.auto_vacuum")) != 2)
        return;
    const qint64 freePages = value(freeQuery);
    const qint64 pages = value(QStringLiteral("PRAGMA logs.page_count"));
    if (error.isValid() || freePages <= 0)
        return;
    // About a day of new rows would take the free pages again: those stay.
    const QString slice = dialect.timeSlice(QString());
    const QString table = dialect.logTable(QStringLiteral("tag_log"));
    const qint64 first
        = value(QStringLiteral("SELECT MIN(%1) * %3 FROM %2").arg(slice, table).arg(kSlice));
    const qint64 last
        = value(QStringLiteral("SELECT MAX(%1) * %3 FROM %2").arg(slice, table).arg(kSlice));
    const qint64 span = qMax(kDayMs, last - first);
    // The pages in use, spread over the span of the data, give a day's pages. Example: 10000
    // pages, 4000 free, rows over 10 days: 6000 / 10 = 600 stay free and 3400 go back. An empty
    // table gives a one-day span.
    const qint64 dayPages = qint64(double(pages - freePages) * double(kDayMs) / double(span));
    qint64 toReturn = freePages - dayPages;
    // Small at first: a step moves pages from the file's end, some ms each.
    int step = 100;
    while (toReturn > 0 && !error.isValid()) {
        QElapsedTimer spent;
        spent.start();
        const int n = int(qMin<qint64>(step, toReturn));
        if (!incrementalVacuum(db, dialect.reclaimStatement(n)))
            return;
        toReturn -= n;
        const qint64 ms = qMax<qint64>(1, spent.elapsed());
        if (ms > 4 * SliceTargetMs)
            qCWarning(lcDatabase).noquote()
                << "Clean-up: returning" << n << "free pages took" << ms << "ms";
        // At most four times the step before: the time a step takes grows
        // faster than its pages once the file's tail must be moved.
        step = int(qBound<qint64>(qMax(100, step / 4), step * SliceTargetMs / ms,
            qMin<qint64>(100000, qint64(step) * 4)));
        if (!pause())
            return;
    }
}

bool LogRetention::run(const Job &job)
{
    if (!job.tagRows)
        return deleteRows(job.table, job.before);
    QElapsedTimer spent;
    spent.start();
    qint64 deleted = 0;
    const SqlDialect &dialect = m_connection.dialect();
    bool ok = true;
    if (!dialect.hasTimeSlices()) {
        ok = deleteRows(job.table, job.before);
    } else {
        if (dialect.hasPartitionedTagLog() && job.table == dialect.logTable("tag_log"))
            ok = dropOldChildren(job.before, &deleted);
        if (!m_interrupted)
            ok = deleteTagRows(job.table, job.before, false, &deleted) && ok;
        if (!m_interrupted)
            reclaimSpace();
    }
    // deleteRows counts nothing, so dialects without slices report no row count.
    if (m_interrupted) {
        m_connection.reportConsole(
            QCoreApplication::translate("ProjectDatabase",
                "Clean-up of %1 broken off by the stop after %2 rows; the rest goes at the next "
                "clean-up")
                .arg(job.table)
                .arg(deleted),
            DebugInfo);
    } else if (deleted > 0) {
        m_connection.reportConsole(QCoreApplication::translate(
                                       "ProjectDatabase", "Clean-up of %1: %2 rows deleted in %3 s")
                                       .arg(job.table)
                                       .arg(deleted)
                                       .arg(double(spent.elapsed()) / 1000.0, 0, 'f', 1),
            DebugInfo);
    }
    return ok;
}

bool LogRetention::clearLogs(LogType ltip, qint64 olderthan)
{
    const QString name = logTableName(ltip);
    // olderthan -1 means every row; any lower value is refused.
    if (name.isEmpty() || olderthan < -1) {
        qCWarning(lcDatabase).noquote()
            << QStringLiteral("clearLogs: nothing deleted for log type %1, %2 days")
                   .arg(int(ltip))
                   .arg(olderthan);
        return false;
    }
    Job job;
    job.table = m_connection.dialect().logTable(name);
    // Example: olderthan 30 puts the cut-off 30 × 86400000 ms before now.
    job.before = olderthan == -1 ? -1 : QDateTime::currentMSecsSinceEpoch() - olderthan * kDayMs;
    job.tagRows = ltip == TagLogs;
    // Reached again from between the slices of a running clean-up: after it.
    if (m_running) {
        m_waiting.append(job);
        return true;
    }
    if (!m_connection.checkIsOpen())
        return false;
    m_running = true;
    // The result returned is this job's; the queued jobs run after it and their results are not
    // passed on.
    bool ok = run(job);
    // A stop or a closed connection leaves the queued jobs in m_waiting.
    while (!m_waiting.isEmpty() && !m_interrupted && m_connection.checkIsOpen())
        run(m_waiting.takeFirst());
    m_running = false;
    return ok;
}

QVariant LogRetention::clearTagLogs(qint64 before)
{
    if (!m_connection.checkIsOpen())
        return QVariant();
    Job job;
    job.table = m_connection.dialect().logTable(QStringLiteral("tag_log"));
    // A negative instant is raised to 0, so here it never means every row.
    job.before = qMax<qint64>(before, 0);
    job.tagRows = true;
    return run(job);
}

QVariant LogRetention::clearAlarmLogs(int days)
{
    // Negative day counts are refused here, so -1 (every row) cannot be asked for this way.
    return days < 0 ? QVariant(false) : QVariant(clearLogs(AlarmLogs, days));
}

QVariant LogRetention::clearEventLogs(int days)
{
    return days < 0 ? QVariant(false) : QVariant(clearLogs(EventLogs, days));
}

bool LogRetention::cleanRecentDatabase()
{
    if (!m_connection.checkIsOpen())
        return false;
    Job job;
    job.table = m_connection.dialect().logTable(QStringLiteral("tag_log_recent"));
    // A negative recentdb_maxdays counts as 0: every row older than now goes.
    job.before = QDateTime::currentMSecsSinceEpoch()
        - qint64(qMax(m_connection.recentDbMaxdays(), 0)) * kDayMs;
    job.tagRows = true;
    return run(job);
}

bool LogRetention::vacuumDatabase()
{
    if (!m_connection.checkIsOpen())
        return false;
    const QString vacuum = m_connection.dialect().vacuumStatement();
    // No statement for the dialect counts as success, and the recent window is cleaned even when
    // VACUUM failed.
    const bool ok = vacuum.isEmpty() || m_connection.executeQuery(vacuum);
    return cleanRecentDatabase() && ok;
}
