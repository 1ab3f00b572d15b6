#include "db/aggregation/agrpass_p.h"

#include "db/connection/dbconnection.h"
#include "db/connection/sqldialect.h"
#include "db/dblogging.h"

#include <QDateTime>
#include <QSqlQuery>

#include <sqlite3.h>

using namespace AgrStatements;

namespace Internal {

bool execSql(QSqlQuery &query, const QString &sql, const QVariantList &values)
{
    query.setForwardOnly(true);
    // Without values the text goes as it is: PostgreSQL cannot prepare SET.
    if (values.isEmpty()) {
        if (query.exec(sql))
            return true;
        DbConnection::logQueryError(query);
        return false;
    }
    if (!query.prepare(sql)) {
        DbConnection::logQueryError(query);
        return false;
    }
    for (const QVariant &v : values)
        query.addBindValue(v);
    if (query.exec())
        return true;
    DbConnection::logQueryError(query);
    return false;
}

bool execSql(const QSqlDatabase &db, const QString &sql, const QVariantList &values)
{
    QSqlQuery query(db);
    return execSql(query, sql, values);
}

// Column 0 of the first row; invalid for none, null or failure (*error
// set only on failure).
QVariant scalarSql(
    const QSqlDatabase &db, const QString &sql, const QVariantList &values, QSqlError *error)
{
    QSqlQuery query(db);
    if (!execSql(query, sql, values)) {
        *error = query.lastError();
        return QVariant();
    }
    if (!query.next() || query.value(0).isNull())
        return QVariant();
    return query.value(0);
}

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
    if (!execSql(query, selectState(m_dialect), {}))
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
    if (!execSql(update, updateState(m_dialect), values))
        return fail(update);
    if (update.numRowsAffected() > 0)
        return true;
    QSqlQuery insert(m_db);
    return execSql(insert, insertState(m_dialect), values) || fail(insert);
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
        const QVariant first = scalarSql(m_db, sql, {t, to}, &error);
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
    if (!execSql(query, AgrStatements::lateHours(m_dialect), {lastId, before}))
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
        ok = ok && execSql(m_db, setting);
    QSqlQuery query(m_db);
    ok = ok && (execSql(query, selectHourStats(m_dialect), {hour, end}) || fail(query));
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
    bool ok = execSql(del, deletePeriod(m_dialect, HourLevel), {hour, next}) || fail(del);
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
            || execSql(ins, insertHourRows(m_dialect),
                {hour, logdate, array(ids), array(avg), array(sum), array(max), array(min),
                    array(median), array(count)})
            || fail(ins);
        return commitOrRollback(ok);
    }
    QSqlQuery ins(m_db);
    if (ok && !ins.prepare(insertHourRow(m_dialect))) {
        DbConnection::logQueryError(ins);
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
            DbConnection::logQueryError(ins);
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
    return (execSql(del, deletePeriod(m_dialect, level), {start, next}) || fail(del))
        && (execSql(ins, insertPeriod(m_dialect, level),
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
    const QVariant maxId = scalarSql(m_db, maxTagLogId(m_dialect), {}, &error);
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
        const QVariant oldest = scalarSql(m_db, oldestTagLog(m_dialect), {}, &error);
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

} // namespace Internal
