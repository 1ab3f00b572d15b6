#include "db/aggregation/agrpass_p.h"

#include "db/connection/dbconnection.h"
#include "db/connection/sqldialect.h"
#include "db/dblogging.h"

#include <QDateTime>
#include <QSqlQuery>

#include <sqlite3.h>

#include <cmath>
#include <limits>
#include <map>
#include <vector>

using namespace AgrStatements;

namespace {
constexpr qint64 kHourMs = 3600000;
} // namespace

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
    const QString sql = firstRawTime(m_dialect);
    qint64 t = from;
    while (t < to) {
        QSqlError error;
        const QVariant first = scalarSql(m_db, sql, firstRawValues(m_dialect, t, to), &error);
        if (error.isValid())
            return fail(error);
        if (!first.isValid())
            break;
        const qint64 hour = qMax(t, HistoryCalendar::hourStart(first.toLongLong()));
        hours->insert(hour);
        t = hour + kHourMs;
    }
    return true;
}

bool AgrPass::lateHours(qint64 lastId, qint64 before, std::set<qint64> *hours)
{
    QSqlQuery query(m_db);
    if (!execSql(query, AgrStatements::lateHours(m_dialect), {lastId, before}))
        return fail(query);
    while (query.next()) {
        const qint64 hour = query.value(0).toLongLong() * kHourMs;
        if (hour < before)
            hours->insert(hour);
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
    if (!rawStats(hour, end, &stats))
        return false;
    return writeRows(HourLevel, hour, stats);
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
    ok = ok
        && (execSql(query, selectHourStats(m_dialect), rawRangeValues(m_dialect, hour, end))
            || fail(query));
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
        const QVariantList values = rawRangeValues(m_dialect, hour, end);
        for (int i = 0; i < values.size(); ++i)
            sqlite3_bind_int64(stmt, i + 1, values.at(i).toLongLong());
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

// The period's rows replaced by the new ones in one short transaction; an
// hour on PostgreSQL in one statement over arrays.
bool AgrPass::writeRows(Level level, qint64 start, const QVector<TagStats> &stats)
{
    if (!m_db.transaction())
        return fail(m_db.lastError());
    const bool hour = level == HourLevel;
    const qint64 next = m_calendar.nextPeriod(unitOf(level), start);
    const QVariant logdate = m_dialect.agrLogdateValue(hour, start, m_calendar.local(start));
    QSqlQuery del(m_db);
    bool ok = execSql(del, deletePeriod(m_dialect, level), {start, next}) || fail(del);
    if (ok && hour && m_dialect.hasArrayBinding()) {
        QStringList ids, avg, sum, max, min, median, count;
        auto number = [](bool any, double v) {
            return any && !std::isnan(v) ? QString::number(v, 'g', 17) : QStringLiteral("NULL");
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
                {start, logdate, array(ids), array(avg), array(sum), array(max), array(min),
                    array(median), array(count)})
            || fail(ins);
        return commitOrRollback(ok);
    }
    QSqlQuery ins(m_db);
    if (ok && !ins.prepare(insertRow(m_dialect, level))) {
        DbConnection::logQueryError(ins);
        ok = fail(ins);
    }
    const QVariant null(QVariant::Double);
    auto value = [&](bool any, double v) { return any && !std::isnan(v) ? QVariant(v) : null; };
    for (int i = 0; ok && i < stats.size(); ++i) {
        const TagStats &s = stats.at(i);
        const bool any = s.count > 0;
        ins.bindValue(0, s.tagId);
        ins.bindValue(1, value(any, any ? s.sum / double(s.count) : 0));
        ins.bindValue(2, value(any, s.sum));
        ins.bindValue(3, value(any, s.max));
        ins.bindValue(4, value(any, s.min));
        ins.bindValue(5, value(any, s.median));
        ins.bindValue(6, start);
        ins.bindValue(7, logdate);
        ins.bindValue(8, s.count);
        if (!ins.exec()) {
            DbConnection::logQueryError(ins);
            ok = fail(ins);
        }
    }
    return commitOrRollback(ok);
}

bool AgrPass::rawStats(qint64 from, qint64 to, QVector<TagStats> *stats)
{
    sqlite3 *handle = SqlDialect::sqliteHandle(m_db);
    return handle ? hourStatsSqlite(handle, from, to, stats) : hourStats(from, to, stats);
}

// A day of a zone whose midnight is not on a whole hour: the hours that lie
// in it from their rows, the parts of the two hours it cuts from their raw
// values, so that the day holds exactly its own values. The median is the
// median of the parts' medians, as above the hour everywhere.
bool AgrPass::computeDayFromParts(qint64 day, qint64 next)
{
    const qint64 h0 = HistoryCalendar::hourStart(day + kHourMs - 1);
    const qint64 h1 = qMax(h0, HistoryCalendar::hourStart(next));
    struct Parts {
        TagStats total;
        std::vector<double> medians;
    };
    std::map<int, Parts> byTag;
    auto add = [&](const TagStats &s) {
        Parts &p = byTag[s.tagId];
        TagStats &t = p.total;
        t.tagId = s.tagId;
        if (s.count > 0) {
            t.min = t.count > 0 ? qMin(t.min, s.min) : s.min;
            t.max = t.count > 0 ? qMax(t.max, s.max) : s.max;
            t.sum += s.sum;
            t.count += s.count;
            if (!std::isnan(s.median))
                p.medians.push_back(s.median);
        }
    };
    for (const auto &edge :
        {qMakePair(day, qMin(h0, m_limit)), qMakePair(h1, qMin(next, m_limit))}) {
        if (edge.first >= edge.second)
            continue;
        QVector<TagStats> stats;
        if (!rawStats(edge.first, edge.second, &stats))
            return false;
        for (const TagStats &s : qAsConst(stats))
            add(s);
    }
    QSqlQuery hours(m_db);
    if (!execSql(hours, selectHourParts(m_dialect), {h0, h1}))
        return fail(hours);
    while (hours.next()) {
        TagStats s;
        s.tagId = hours.value(0).toInt();
        s.count = hours.value(2).toLongLong();
        s.sum = hours.value(1).toDouble();
        s.max = hours.value(3).toDouble();
        s.min = hours.value(4).toDouble();
        s.median = hours.value(5).isNull() ? std::numeric_limits<double>::quiet_NaN()
                                           : hours.value(5).toDouble();
        add(s);
    }
    QVector<TagStats> rows;
    rows.reserve(int(byTag.size()));
    for (auto &entry : byTag) {
        TagStats t = entry.second.total;
        std::vector<double> &m = entry.second.medians;
        t.median = SqlDialect::medianOfValues(m.data(), m.size());
        rows.append(t);
    }
    return writeRows(DayLevel, day, rows);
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
    if (level == DayLevel) {
        const qint64 next = m_calendar.nextPeriod(CalendarUnit::Day, start);
        if (start % kHourMs != 0 || next % kHourMs != 0)
            return computeDayFromParts(start, next);
    }
    if (!m_db.transaction())
        return fail(m_db.lastError());
    return commitOrRollback(
        replacePeriod(level, start, m_calendar.nextPeriod(unitOf(level), start)));
}

bool AgrPass::computeHours(const std::set<qint64> &hours, qint64 checkpointFrom, qint64 lastId)
{
    // The periods above the hours that this pass touched, computed once
    // their last hour of the pass is done: a day when the next hour to
    // compute starts after it, and so on up. An hour can touch two local
    // days (a zone whose offset is not whole hours).
    std::set<qint64> days, weeks, months, years;
    for (auto it = hours.cbegin(); it != hours.cend(); ++it) {
        const qint64 hour = *it;
        const qint64 end = qMin(hour + kHourMs, m_limit);
        if (!computeHour(hour, end))
            return false;
        days.insert(m_calendar.periodStart(CalendarUnit::Day, hour));
        days.insert(m_calendar.periodStart(CalendarUnit::Day, end - 1));
        const auto next = std::next(it);
        const qint64 nextHour = next == hours.cend() ? std::numeric_limits<qint64>::max() : *next;
        // The periods of a set that end by nextHour, in order.
        auto due = [&](std::set<qint64> &set, CalendarUnit unit) {
            std::vector<qint64> out;
            while (!set.empty() && m_calendar.nextPeriod(unit, *set.begin()) <= nextHour) {
                out.push_back(*set.begin());
                set.erase(set.begin());
            }
            if (next == hours.cend()) {
                out.insert(out.end(), set.begin(), set.end());
                set.clear();
            }
            return out;
        };
        for (qint64 day : due(days, CalendarUnit::Day)) {
            if (!computePeriod(DayLevel, day))
                return false;
            weeks.insert(m_calendar.periodStart(CalendarUnit::Week, day));
            months.insert(m_calendar.periodStart(CalendarUnit::Month, day));
            const qint64 dayEnd = m_calendar.nextPeriod(CalendarUnit::Day, day);
            // Every hour before the day's end is done: a long catch-up that
            // breaks off takes up from here.
            if (checkpointFrom >= 0 && dayEnd > checkpointFrom
                && !writeState(qMin(dayEnd, m_limit), lastId))
                return false;
        }
        for (qint64 week : due(weeks, CalendarUnit::Week)) {
            if (!computePeriod(WeekLevel, week))
                return false;
        }
        for (qint64 month : due(months, CalendarUnit::Month)) {
            if (!computePeriod(MonthLevel, month))
                return false;
            years.insert(m_calendar.periodStart(CalendarUnit::Year, month));
        }
        for (qint64 year : due(years, CalendarUnit::Year)) {
            if (!computePeriod(YearLevel, year))
                return false;
        }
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
        from = HistoryCalendar::hourStart(qMin(state.completeUntil, start));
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
            from = HistoryCalendar::hourStart(qMin(oldest.toLongLong(), start));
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
    if (!hoursWithData(HistoryCalendar::hourStart(from), m_limit, &hours))
        return false;
    return computeHours(hours, -1, -1);
}

} // namespace Internal
