// Aggregation of the tag log into hour, day, week, month and year rows, and
// retention: the daily clean-up, the recent window and the vacuum.
//
// A pass runs on the aggregation instance's own connection and thread. It
// recomputes, in time order, every local hour that may have changed since
// the last complete pass: the hours from the last complete pass (or from the
// oldest raw row) up to the pass's start, and older hours that received rows
// after their pass (found by the raw rows' ids). After the last hour of a
// day it recomputes the day, after the last day of a week or month those,
// after the last month of a year the year. The state (where the last
// complete pass ended, and the largest raw row id it saw) is one row of
// tag_log_agrstate, checkpointed after every completed day.

#include "db/dblogging.h"
#include "db/history/agrstatements.h"
#include "db/projectdatabase.h"
#include "db/projectdatabase_p.h"

#include <QSqlError>
#include <QSqlQuery>

#include <sqlite3.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <set>
#include <vector>

using namespace AgrStatements;

namespace {

constexpr qint64 kDayMs = 86400000;
// Rows deleted per SQLite statement: the write lock is let go between them,
// so the log writer is never kept waiting long.
constexpr int kSqliteDeleteChunk = 50000;
// Session lock of a pass on PostgreSQL: two servers on one database must not
// compute the same periods at once.
constexpr qint64 kAgrLockKey = 0x7a64616772; // "zdagr"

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

bool exec(QSqlQuery &query, const QString &sql, const QVariantList &values)
{
    query.setForwardOnly(true);
    // Without values the text goes as it is: PostgreSQL cannot prepare SET.
    if (values.isEmpty()) {
        if (query.exec(sql))
            return true;
        ProjectDatabase::logQueryError(query);
        return false;
    }
    if (!query.prepare(sql)) {
        ProjectDatabase::logQueryError(query);
        return false;
    }
    for (const QVariant &v : values)
        query.addBindValue(v);
    if (query.exec())
        return true;
    ProjectDatabase::logQueryError(query);
    return false;
}

bool exec(const QSqlDatabase &db, const QString &sql, const QVariantList &values = {})
{
    QSqlQuery query(db);
    return exec(query, sql, values);
}

// Column 0 of the first row; invalid for none, null or failure (*error
// set only on failure).
QVariant scalar(
    const QSqlDatabase &db, const QString &sql, const QVariantList &values, QSqlError *error)
{
    QSqlQuery query(db);
    if (!exec(query, sql, values)) {
        *error = query.lastError();
        return QVariant();
    }
    if (!query.next() || query.value(0).isNull())
        return QVariant();
    return query.value(0);
}

// One pass, or a regeneration, over the aggregation instance's connection.
class AgrPass {
public:
    AgrPass(QSqlDatabase db, const SqlDialect &dialect, const HistoryCalendar &calendar,
        qint64 memoryBudget)
        : m_db(db)
        , m_dialect(dialect)
        , m_calendar(calendar)
        , m_budget(memoryBudget)
    {
    }

    bool run(qint64 start);
    bool regenerate(qint64 from, qint64 to);
    QSqlError lastError() const { return m_error; }
    int hoursComputed() const { return m_hoursComputed; }
    // Whether an hour's values were held here for its medians (SQLite).
    bool heldValues() const { return m_heldValues; }

private:
    struct State {
        bool valid = false;
        qint64 completeUntil = -1;
        qint64 lastId = -1;
    };

    bool readState(State *state);
    bool writeState(qint64 completeUntil, qint64 lastId);
    bool hoursWithData(qint64 from, qint64 to, std::set<qint64> *hours);
    bool lateHours(qint64 lastId, qint64 before, std::set<qint64> *hours);
    // Computes the hours in order, with the periods above them. After a
    // completed day at or past checkpointFrom the state is checkpointed.
    bool computeHours(const std::set<qint64> &hours, qint64 checkpointFrom, qint64 lastId);
    bool computeHour(qint64 hour, qint64 end);
    bool hourStats(qint64 hour, qint64 end, QVector<TagStats> *stats);
    bool hourStatsSqlite(sqlite3 *handle, qint64 hour, qint64 end, QVector<TagStats> *stats);
    bool writeHour(qint64 hour, const QVector<TagStats> &stats);
    bool computePeriod(Level level, qint64 start);
    // Deletes the period's rows above the hour and inserts them again from
    // the level below over [start, end); in the caller's transaction.
    bool replacePeriod(Level level, qint64 start, qint64 end);
    bool commitOrRollback(bool ok);
    bool fail(const QSqlQuery &query);
    bool fail(const QSqlError &error);

    QSqlDatabase m_db;
    const SqlDialect &m_dialect;
    HistoryCalendar m_calendar;
    qint64 m_budget;
    qint64 m_limit = 0; // the pass's start: no value at or after it is read
    QSqlError m_error;
    int m_hoursComputed = 0;
    bool m_heldValues = false;
};

bool AgrPass::fail(const QSqlQuery &query)
{
    m_error = query.lastError();
    return false;
}

bool AgrPass::fail(const QSqlError &error)
{
    m_error = error;
    return false;
}

bool AgrPass::readState(State *state)
{
    QSqlQuery query(m_db);
    if (!exec(query, selectState(m_dialect), {}))
        return fail(query);
    if (query.next() && !query.value(0).isNull()) {
        state->valid = true;
        state->completeUntil = query.value(0).toLongLong();
        state->lastId = query.value(1).isNull() ? -1 : query.value(1).toLongLong();
    }
    return true;
}

bool AgrPass::writeState(qint64 completeUntil, qint64 lastId)
{
    const QVariantList values = {completeUntil, lastId, QDateTime::currentMSecsSinceEpoch()};
    QSqlQuery update(m_db);
    if (!exec(update, updateState(m_dialect), values))
        return fail(update);
    if (update.numRowsAffected() > 0)
        return true;
    QSqlQuery insert(m_db);
    return exec(insert, insertState(m_dialect), values) || fail(insert);
}

bool AgrPass::hoursWithData(qint64 from, qint64 to, std::set<qint64> *hours)
{
    // One index seek per hour that holds rows: empty stretches (downtime,
    // a stray row from 1970) cost nothing.
    const QString sql = QStringLiteral("SELECT MIN(logtime) FROM %1 WHERE logtime >= ? AND "
                                       "logtime < ?")
                            .arg(m_dialect.logTable(QStringLiteral("tag_log")));
    qint64 t = from;
    while (t < to) {
        QSqlError error;
        const QVariant first = scalar(m_db, sql, {t, to}, &error);
        if (error.isValid())
            return fail(error);
        if (!first.isValid())
            break;
        const qint64 hour = m_calendar.periodStart(CalendarUnit::Hour, first.toLongLong());
        hours->insert(hour);
        t = m_calendar.nextPeriod(CalendarUnit::Hour, hour);
    }
    return true;
}

bool AgrPass::lateHours(qint64 lastId, qint64 before, std::set<qint64> *hours)
{
    QSqlQuery query(m_db);
    if (!exec(query, AgrStatements::lateHours(m_dialect), {lastId, before}))
        return fail(query);
    while (query.next()) {
        // A UTC hour overlaps one local hour, or two in a zone whose offset
        // is not whole hours.
        const qint64 utcHour = query.value(0).toLongLong() * 3600000;
        for (qint64 t : {utcHour, utcHour + 3600000 - 1}) {
            const qint64 hour = m_calendar.periodStart(CalendarUnit::Hour, t);
            if (hour < before)
                hours->insert(hour);
        }
    }
    return true;
}

// An hour is read in one statement and written in a short one: the
// statistics per tag come from the database's own grouping (PostgreSQL
// sorts a large hour on disk, in parallel, which it would not do for an
// INSERT … SELECT), or on SQLite from a single read of the values folded
// here, since SQLite's GROUP BY sorts all the rows.
bool AgrPass::computeHour(qint64 hour, qint64 end)
{
    ++m_hoursComputed;
    QVector<TagStats> stats;
    sqlite3 *handle = SqlDialect::sqliteHandle(m_db);
    if (!(handle ? hourStatsSqlite(handle, hour, end, &stats) : hourStats(hour, end, &stats)))
        return false;
    return writeHour(hour, stats);
}

bool AgrPass::hourStats(qint64 hour, qint64 end, QVector<TagStats> *stats)
{
    // The settings hold for the read's transaction only.
    if (!m_db.transaction())
        return fail(m_db.lastError());
    bool ok = true;
    for (const QString &setting : m_dialect.aggregationReadSettings())
        ok = ok && exec(m_db, setting);
    QSqlQuery query(m_db);
    ok = ok && (exec(query, selectHourStats(m_dialect), {hour, end}) || fail(query));
    while (ok && query.next()) {
        TagStats s;
        s.tagId = query.value(0).toInt();
        s.count = query.value(1).toLongLong();
        s.sum = query.value(2).toDouble();
        s.max = query.value(3).toDouble();
        s.min = query.value(4).toDouble();
        s.median = query.value(5).toDouble();
        stats->append(s);
    }
    query.finish();
    // Nothing was written: the transaction ends either way.
    m_db.rollback();
    return ok;
}

bool AgrPass::hourStatsSqlite(sqlite3 *handle, qint64 hour, qint64 end, QVector<TagStats> *stats)
{
    m_heldValues = true;
    TagStatsAccumulator acc(m_budget);
    const QByteArray sql = selectRawValues(m_dialect).toUtf8();
    sqlite3_stmt *stmt = nullptr;
    int rc = sqlite3_prepare_v2(handle, sql.constData(), sql.size(), &stmt, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_bind_int64(stmt, 1, hour);
        sqlite3_bind_int64(stmt, 2, end);
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            const int tag = sqlite3_column_int(stmt, 0);
            if (sqlite3_column_type(stmt, 1) == SQLITE_NULL)
                acc.addNull(tag);
            else
                acc.add(tag, sqlite3_column_double(stmt, 1));
        }
    }
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE) {
        const QString text = QString::fromUtf8(sqlite3_errmsg(handle));
        qCWarning(lcDatabase).noquote() << "Error with the sql: " << text;
        qCWarning(lcDatabase).noquote() << "sql: " << sql;
        return fail(QSqlError(text, QString(), QSqlError::StatementError));
    }
    if (!acc.finish(stats)) {
        qCWarning(lcDatabase).noquote() << "Aggregation of an hour failed:" << acc.errorString();
        return fail(QSqlError(acc.errorString(), QString(), QSqlError::UnknownError));
    }
    return true;
}

// The hour's rows replaced by the new ones in one short transaction; on
// PostgreSQL in one statement over arrays.
bool AgrPass::writeHour(qint64 hour, const QVector<TagStats> &stats)
{
    if (!m_db.transaction())
        return fail(m_db.lastError());
    const qint64 next = m_calendar.nextPeriod(CalendarUnit::Hour, hour);
    const QVariant logdate = m_dialect.agrLogdateValue(true, hour, m_calendar.local(hour));
    QSqlQuery del(m_db);
    bool ok = exec(del, deletePeriod(m_dialect, HourLevel), {hour, next}) || fail(del);
    if (ok && m_dialect.hasArrayBinding()) {
        QStringList ids, avg, sum, max, min, median, count;
        auto number = [](bool any, double v) {
            return any ? QString::number(v, 'g', 17) : QStringLiteral("NULL");
        };
        for (const TagStats &s : stats) {
            const bool any = s.count > 0;
            ids << QString::number(s.tagId);
            avg << number(any, any ? s.sum / double(s.count) : 0);
            sum << number(any, s.sum);
            max << number(any, s.max);
            min << number(any, s.min);
            median << number(any, s.median);
            count << QString::number(s.count);
        }
        auto array = [](const QStringList &items) {
            return QString(QLatin1Char('{') + items.join(QLatin1Char(',')) + QLatin1Char('}'));
        };
        QSqlQuery ins(m_db);
        ok = stats.isEmpty()
            || exec(ins, insertHourRows(m_dialect),
                {hour, logdate, array(ids), array(avg), array(sum), array(max), array(min),
                    array(median), array(count)})
            || fail(ins);
        return commitOrRollback(ok);
    }
    QSqlQuery ins(m_db);
    if (ok && !ins.prepare(insertHourRow(m_dialect))) {
        ProjectDatabase::logQueryError(ins);
        ok = fail(ins);
    }
    const QVariant null(QVariant::Double);
    for (int i = 0; ok && i < stats.size(); ++i) {
        const TagStats &s = stats.at(i);
        const bool any = s.count > 0;
        ins.bindValue(0, s.tagId);
        ins.bindValue(1, any ? QVariant(s.sum / double(s.count)) : null);
        ins.bindValue(2, any ? QVariant(s.sum) : null);
        ins.bindValue(3, any ? QVariant(s.max) : null);
        ins.bindValue(4, any ? QVariant(s.min) : null);
        ins.bindValue(5, any ? QVariant(s.median) : null);
        ins.bindValue(6, hour);
        ins.bindValue(7, logdate);
        ins.bindValue(8, s.count);
        if (!ins.exec()) {
            ProjectDatabase::logQueryError(ins);
            ok = fail(ins);
        }
    }
    return commitOrRollback(ok);
}

bool AgrPass::replacePeriod(Level level, qint64 start, qint64 end)
{
    const qint64 next = m_calendar.nextPeriod(unitOf(level), start);
    QSqlQuery del(m_db);
    QSqlQuery ins(m_db);
    return (exec(del, deletePeriod(m_dialect, level), {start, next}) || fail(del))
        && (exec(ins, insertPeriod(m_dialect, level),
                {start, m_dialect.agrLogdateValue(false, start, m_calendar.local(start)), start,
                    end})
            || fail(ins));
}

bool AgrPass::commitOrRollback(bool ok)
{
    if (ok && m_db.commit())
        return true;
    if (ok)
        fail(m_db.lastError());
    m_db.rollback();
    return false;
}

bool AgrPass::computePeriod(Level level, qint64 start)
{
    if (!m_db.transaction())
        return fail(m_db.lastError());
    return commitOrRollback(
        replacePeriod(level, start, m_calendar.nextPeriod(unitOf(level), start)));
}

bool AgrPass::computeHours(const std::set<qint64> &hours, qint64 checkpointFrom, qint64 lastId)
{
    for (auto it = hours.cbegin(); it != hours.cend(); ++it) {
        const qint64 hour = *it;
        const qint64 end = qMin(m_calendar.nextPeriod(CalendarUnit::Hour, hour), m_limit);
        if (!computeHour(hour, end))
            return false;
        // A period above the hour is computed once its last hour of this
        // pass is done.
        const auto next = std::next(it);
        auto leaving = [&](CalendarUnit unit) {
            return next == hours.cend()
                || m_calendar.periodStart(unit, *next) != m_calendar.periodStart(unit, hour);
        };
        if (!leaving(CalendarUnit::Day))
            continue;
        const qint64 day = m_calendar.periodStart(CalendarUnit::Day, hour);
        if (!computePeriod(DayLevel, day))
            return false;
        if (leaving(CalendarUnit::Week)
            && !computePeriod(WeekLevel, m_calendar.periodStart(CalendarUnit::Week, hour)))
            return false;
        if (leaving(CalendarUnit::Month)) {
            if (!computePeriod(MonthLevel, m_calendar.periodStart(CalendarUnit::Month, hour)))
                return false;
            if (leaving(CalendarUnit::Year)
                && !computePeriod(YearLevel, m_calendar.periodStart(CalendarUnit::Year, hour)))
                return false;
        }
        if (checkpointFrom >= 0 && hour >= checkpointFrom
            && !writeState(qMin(m_calendar.nextPeriod(CalendarUnit::Day, day), m_limit), lastId))
            return false;
    }
    return true;
}

bool AgrPass::run(qint64 start)
{
    m_limit = start;
    State state;
    QSqlError error;
    if (!readState(&state))
        return false;
    // Read before any value: every row committed up to here has an id at
    // most this one (one writer appends), so a later row with a smaller
    // logtime than this pass covers is found by its id.
    const QVariant maxId = scalar(m_db, maxTagLogId(m_dialect), {}, &error);
    if (error.isValid())
        return fail(error);
    const qint64 lastId = maxId.isValid() ? maxId.toLongLong() : 0;

    qint64 from = start;
    std::set<qint64> hours;
    if (state.valid) {
        from = m_calendar.periodStart(CalendarUnit::Hour, qMin(state.completeUntil, start));
        // Ids start again below the stored one only when the table was
        // emptied: then every row is new.
        const qint64 seen = state.lastId >= 0 && state.lastId <= lastId ? state.lastId : 0;
        if (!lateHours(seen, from, &hours))
            return false;
    } else {
        const QVariant oldest = scalar(m_db, oldestTagLog(m_dialect), {}, &error);
        if (error.isValid())
            return fail(error);
        if (oldest.isValid())
            from = m_calendar.periodStart(CalendarUnit::Hour, qMin(oldest.toLongLong(), start));
    }
    if (!hoursWithData(from, start, &hours))
        return false;
    qCDebug(lcDatabase).noquote() << QStringLiteral("[AGR] pass up to %1: %2 hours from %3")
                                         .arg(start)
                                         .arg(hours.size())
                                         .arg(hours.empty() ? from : *hours.cbegin());
    if (!computeHours(hours, from, lastId))
        return false;
    return writeState(start, lastId);
}

bool AgrPass::regenerate(qint64 from, qint64 to)
{
    m_limit = qMin(to, QDateTime::currentMSecsSinceEpoch());
    std::set<qint64> hours;
    if (!hoursWithData(m_calendar.periodStart(CalendarUnit::Hour, from), m_limit, &hours))
        return false;
    return computeHours(hours, -1, -1);
}

} // namespace

// ---- Settings ----

void ProjectDatabase::setHistoryTimeZone(const QTimeZone &zone)
{
    d_func()->calendar = HistoryCalendar(zone);
}

HistoryCalendar ProjectDatabase::historyCalendar() const
{
    return d_func()->calendar;
}

void ProjectDatabase::setAggregationMemoryBudget(qint64 bytes)
{
    d_func()->agrMemoryBudget = bytes;
}

// ---- Aggregation ----

bool ProjectDatabase::updateAgrTables(qint64 start)
{
    Q_D(ProjectDatabase);
    if (start <= 0 || !checkIsOpen())
        return false;
    // Databases made before the pass state existed get its table now.
    if (!createTable_agrState())
        return false;
    QSqlDatabase db = d->db();
    QSqlError error;
    const QString lock = d->dialect.tryLockStatement(kAgrLockKey);
    if (!lock.isEmpty() && !scalar(db, lock, {}, &error).toBool()) {
        qCInfo(lcDatabase) << "Aggregation pass skipped: another one runs on this database";
        return false;
    }
    for (const QString &sql : d->dialect.aggregationPassStart())
        executeQuery(sql);
    AgrPass pass(db, d->dialect, d->calendar, d->agrMemoryBudget);
    const bool ok = pass.run(start);
    const QString unlock = d->dialect.unlockStatement(kAgrLockKey);
    if (!unlock.isEmpty())
        executeQuery(unlock);
    for (const QString &sql : d->dialect.aggregationPassEnd())
        executeQuery(sql);
    if (pass.heldValues()) {
#ifdef __GLIBC__
        // The pass held the values of an hour of every tag (up to the memory
        // budget) for the medians. glibc keeps freed blocks in the thread's
        // arena; handing them back keeps the server's memory at its working
        // size between passes instead of at the largest hour it aggregated.
        malloc_trim(0);
#endif
    }
    if (!ok) {
        qCWarning(lcDatabase).noquote() << QStringLiteral("Aggregation pass up to %1 failed: %2")
                                               .arg(start)
                                               .arg(pass.lastError().text());
        // A dead connection is opened again by the next pass.
        if (pass.lastError().type() == QSqlError::ConnectionError)
            closeConnection();
    }
    return ok;
}

bool ProjectDatabase::regenerateAgrTables(qint64 from, qint64 to)
{
    Q_D(ProjectDatabase);
    if (from >= to || !checkIsOpen())
        return false;
    AgrPass pass(d->db(), d->dialect, d->calendar, d->agrMemoryBudget);
    if (pass.regenerate(from, to))
        return true;
    qCWarning(lcDatabase).noquote()
        << "Regeneration of the aggregates failed:" << pass.lastError().text();
    return false;
}

qint64 ProjectDatabase::aggregationCompleteUntil()
{
    if (!checkIsOpen() || !checkIfRelationExists(QStringLiteral("tag_log_agrstate")))
        return -1;
    QSqlError error;
    const QVariant v = scalar(d_func()->db(), selectState(dialect()), {}, &error);
    return v.isValid() ? v.toLongLong() : -1;
}

// ---- Retention ----

namespace {

// Deletes the rows of a log table before an instant (all rows for
// before < 0). SQLite in slices, each its own transaction.
bool deleteRows(
    const QSqlDatabase &db, const SqlDialect &dialect, const QString &table, qint64 before)
{
    const QString where = before < 0 ? QString() : QStringLiteral(" WHERE logtime < ?");
    const QVariantList values = before < 0 ? QVariantList() : QVariantList {before};
    const QString sql = dialect.slicedDelete(table, where, kSqliteDeleteChunk);
    if (sql.isEmpty())
        return exec(db, QStringLiteral("DELETE FROM %1%2").arg(table, where), values);
    for (;;) {
        QSqlQuery query(db);
        if (!exec(query, sql, values))
            return false;
        if (query.numRowsAffected() < kSqliteDeleteChunk)
            return true;
    }
}

} // namespace

bool ProjectDatabase::clearLogs(LogType ltip, qint64 olderthan)
{
    Q_D(ProjectDatabase);
    const QString name = logTableName(ltip);
    if (name.isEmpty() || olderthan < -1) {
        qCWarning(lcDatabase).noquote()
            << QStringLiteral("clearLogs: nothing deleted for log type %1, %2 days")
                   .arg(int(ltip))
                   .arg(olderthan);
        return false;
    }
    if (!checkIsOpen())
        return false;
    const qint64 before
        = olderthan == -1 ? -1 : QDateTime::currentMSecsSinceEpoch() - olderthan * kDayMs;
    // On PostgreSQL a deletion from tag_log reaches its monthly child tables.
    return deleteRows(d->db(), d->dialect, d->dialect.logTable(name), before);
}

QVariant ProjectDatabase::clearTagLogs(qint64 before)
{
    if (!checkIsOpen())
        return QVariant();
    return deleteRows(d_func()->db(), dialect(), dialect().logTable(QStringLiteral("tag_log")),
        qMax<qint64>(before, 0));
}

QVariant ProjectDatabase::clearAlarmLogs(int days)
{
    return days < 0 ? QVariant(false) : QVariant(clearLogs(AlarmLogs, days));
}

QVariant ProjectDatabase::clearEventLogs(int days)
{
    return days < 0 ? QVariant(false) : QVariant(clearLogs(EventLogs, days));
}

bool ProjectDatabase::cleanRecentDatabase()
{
    Q_D(ProjectDatabase);
    if (!checkIsOpen())
        return false;
    const qint64 cutoff
        = QDateTime::currentMSecsSinceEpoch() - qint64(qMax(d->recentDbMaxdays, 0)) * kDayMs;
    return deleteRows(
        d->db(), d->dialect, d->dialect.logTable(QStringLiteral("tag_log_recent")), cutoff);
}

bool ProjectDatabase::vacuumDatabase()
{
    Q_D(ProjectDatabase);
    if (!checkIsOpen())
        return false;
    const QString vacuum = d->dialect.vacuumStatement();
    const bool ok = vacuum.isEmpty() || executeQuery(vacuum);
    return cleanRecentDatabase() && ok;
}
