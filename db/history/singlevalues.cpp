/*
 * Answers single-number history questions for the report layer, each building a HistoryQuery and
 * reading through scalarOf, readRows or a TagValueLookup on the connection's database. Interval
 * means and ranges go through intervalStats. It splits an interval into whole hours the
 * aggregation has completed, read as one sum over the hour table, and the leftover edges, read
 * from the raw log clipped to the span it holds. periodStatistic reads one column of an
 * hour-to-year aggregate row, found by its period start. Read failures and a closed connection
 * yield NaN or false.
 */
#include "db/history/singlevalues.h"

#include "db/aggregation/aggregator.h"
#include "db/connection/dbconnection.h"
#include "db/connection/sqldialect.h"
#include "db/history/historyrows_p.h"
#include "db/history/historysettings.h"
#include "db/history/rawrowstream.h"
#include "db/history/tagvaluelookup_p.h"

#include <QDateTime>
#include <QSqlQuery>

#include <limits>

using namespace Internal;

namespace {

CalendarUnit unitOfTable(StatsTable table)
{
    switch (table) {
    case StatsHourTable:
        return CalendarUnit::Hour;
    case StatsDayTable:
        return CalendarUnit::Day;
    case StatsWeekTable:
        return CalendarUnit::Week;
    case StatsMonthTable:
        return CalendarUnit::Month;
    case StatsYearTable:
        break;
    }
    // Reached by StatsYearTable and by any value outside the enum.
    return CalendarUnit::Year;
}

} // namespace

// Count, sum, minimum and maximum of a tag's values over [start, end):
// whole local hours that the aggregation completed from their hour rows,
// the rest from the raw values.
struct SingleValues::IntervalStats {
    double sum = 0;
    qint64 count = 0;
    // min and max stay NaN until a row with a positive count is added; the adders take that first
    // row's values as they are.
    double min = NaN;
    double max = NaN;

    // Example: sum 30 over count 4 gives 7.5; with count 0 both mean and range are NaN.
    double mean() const { return count > 0 ? sum / double(count) : NaN; }
    double range() const { return count > 0 ? max - min : NaN; }
};

SingleValues::SingleValues(DbConnection &connection, const HistorySettings &settings)
    : m_connection(connection)
    , m_settings(settings)
{
}

double SingleValues::getTagLatestValue(int tagid)
{
    if (!m_connection.checkIsOpen())
        return NaN;
    SqlStatement st;
    st.text = QStringLiteral("SELECT dataval FROM %1 WHERE tag_id = ?")
                  .arg(m_connection.dialect().logTable(QStringLiteral("lct_table")));
    st.values = {tagid};
    return scalarOf(m_connection.database(), st);
}

double SingleValues::getTagLastChangeTime(int tagid)
{
    if (!m_connection.checkIsOpen())
        return NaN;
    SqlStatement st;
    st.text = QStringLiteral("SELECT logtime FROM %1 WHERE tag_id = ?")
                  .arg(m_connection.dialect().logTable(QStringLiteral("lct_table")));
    st.values = {tagid};
    return scalarOf(m_connection.database(), st);
}

double SingleValues::getLogNearestToDate(qint64 time, int tagid)
{
    if (!m_connection.checkIsOpen())
        return NaN;
    const HistoryQuery q(
        m_connection.dialect(), m_settings.calendar, QDateTime::currentMSecsSinceEpoch());
    TagValueLookup lookup(m_connection.database(), q, tagid);
    return lookup.ok() ? lookup.nearest(time).value : NaN;
}

double SingleValues::getDifferencesBetween(qint64 start, qint64 end, int tagID)
{
    // Two separate lookups; a NaN from either side makes the difference NaN.
    return getLogNearestToDate(end, tagID) - getLogNearestToDate(start, tagID);
}

double SingleValues::getTagValueChangeBetween(int tagID, qint64 start, qint64 end)
{
    if (!m_connection.checkIsOpen())
        return NaN;
    const HistoryQuery q(
        m_connection.dialect(), m_settings.calendar, QDateTime::currentMSecsSinceEpoch());
    TagValueLookup lookup(m_connection.database(), q, tagID);
    return lookup.ok() ? lookup.difference(start, end) : NaN;
}

double SingleValues::getLatestNonNullValue(int tagid)
{
    if (!m_connection.checkIsOpen())
        return NaN;
    const HistoryQuery q(
        m_connection.dialect(), m_settings.calendar, QDateTime::currentMSecsSinceEpoch());
    TagValueLookup lookup(m_connection.database(), q, tagid);
    // The largest qint64 as the bound leaves no stored time above it, so the lookup's lower value
    // is the latest it holds.
    return lookup.ok() ? lookup.lower(std::numeric_limits<qint64>::max()).value : NaN;
}

bool SingleValues::intervalStats(int tag, qint64 start, qint64 end, IntervalStats *out)
{
    // An empty or reversed interval, or a closed connection, fails before anything is read; out is
    // only added to, so callers pass a fresh IntervalStats.
    if (start >= end || !m_connection.checkIsOpen())
        return false;
    const HistoryCalendar &cal = m_settings.calendar;
    const HistoryQuery q(m_connection.dialect(), cal, QDateTime::currentMSecsSinceEpoch());
    qint64 h0 = cal.periodStart(CalendarUnit::Hour, start);
    // Rounds start up to a whole hour: 10:20 becomes 11:00, while 10:00 stays.
    if (h0 < start)
        h0 = cal.nextPeriod(CalendarUnit::Hour, h0);
    const qint64 h1
        = cal.periodStart(CalendarUnit::Hour, qMin(end, Aggregator::completeUntil(m_connection)));
    bool more = false;
    QString error;
    auto add = [&](const QSqlQuery &r) {
        const qint64 count = r.value(1).toLongLong();
        // A sum over no matching rows gives a null count, read as 0, so an empty result adds
        // nothing.
        if (count <= 0)
            return;
        out->sum += number(r.value(0));
        const double mn = number(r.value(2));
        const double mx = number(r.value(3));
        out->min = out->count == 0 ? mn : qMin(out->min, mn);
        out->max = out->count == 0 ? mx : qMax(out->max, mx);
        out->count += count;
    };
    QList<QPair<qint64, qint64>> raw;
    if (h0 < h1) {
        SqlStatement hours;
        hours.text = QStringLiteral("SELECT SUM(L.data_sum), SUM(L.samplecount), MIN(L.data_min), "
                                    "MAX(L.data_max) FROM %1 L WHERE L.tag_id = ? AND L.logtime "
                                    ">= ? AND L.logtime < ?")
                         .arg(q.aggregateTable(PeriodHourTable));
        hours.values = {tag, h0, h1};
        if (!readRows(m_connection.database(), hours, 1, add, &more, &error))
            return false;
        // Both raw edges are queued even when empty; the clipping below drops them.
        raw << qMakePair(start, h0) << qMakePair(h1, end);
    } else {
        raw << qMakePair(start, end);
    }
    // Only where the log holds rows: a year without aggregates would be
    // sought slice by slice through empty time.
    qint64 first = 0;
    qint64 last = 0;
    if (!RawRowStream::tableBounds(m_connection.database(), q, false, &first, &last, &error))
        return error.isEmpty();
    for (auto part : qAsConst(raw)) {
        part.first = qMax(part.first, first);
        part.second = qMin(part.second, last);
        // Parts outside the log's span, or emptied by clipping, are skipped without a query.
        if (part.first >= part.second)
            continue;
        auto addRaw = [&](const QSqlQuery &r) {
            // The raw statement's columns are offset by one from the hour query: sum at 1, count
            // at 2, min and max at 3 and 4.
            const qint64 count = r.value(2).toLongLong();
            if (count <= 0)
                return;
            out->sum += number(r.value(1));
            const double mn = number(r.value(3));
            const double mx = number(r.value(4));
            out->min = out->count == 0 ? mn : qMin(out->min, mn);
            out->max = out->count == 0 ? mx : qMax(out->max, mx);
            out->count += count;
        };
        if (!readRows(m_connection.database(), q.rawStats({tag}, part.first, part.second), 1,
                addRaw, &more, &error))
            return false;
    }
    return true;
}

// A statistic of the period row that holds the instant.
double SingleValues::periodStatistic(int tag, qint64 at, StatsTable table, StatsType type)
{
    // Out-of-range tables give NaN without touching the database.
    if (table < StatsHourTable || table > StatsYearTable || !m_connection.checkIsOpen())
        return NaN;
    const HistoryCalendar &cal = m_settings.calendar;
    const HistoryQuery q(m_connection.dialect(), cal, QDateTime::currentMSecsSinceEpoch());
    SqlStatement st;
    // The period's row by its start, not by a date literal that would
    // depend on the connection's time zone.
    st.text = QStringLiteral("SELECT %1 FROM %2 L WHERE L.logtime = ? AND L.tag_id = ?")
                  .arg(HistoryQuery::statistic(type),
                      q.aggregateTable(PeriodType(int(table) + PeriodHourTable)));
    st.values = {cal.periodStart(unitOfTable(table), at), tag};
    return scalarOf(m_connection.database(), st);
}

// The previous (shift -1) or current (0) local period of a request's unit
// and the request's tag's values in it (the current one up to now).
bool SingleValues::requestStats(const pQueryValueRequest_t &request, int shift, IntervalStats *out)
{
    CalendarUnit unit;
    if (!HistoryCalendar::unitFromReportUnit(request.reportUnit, &unit))
        return false;
    const HistoryCalendar &cal = m_settings.calendar;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // For unit Day and shift -1, start is the start of yesterday's local day, and the end is the
    // start of today.
    const qint64 start = cal.addPeriods(unit, cal.periodStart(unit, now), shift);
    // For shift 0 the end lies ahead of now; the hour part is cut at the aggregation's completion
    // point and the raw parts at the log's last time.
    return intervalStats(request.reportTag, start, cal.nextPeriod(unit, start), out);
}

double SingleValues::getAverageTagValue(int tagID, qint64 start, qint64 end, bool *ok)
{
    IntervalStats s;
    const bool read = intervalStats(tagID, start, end, &s);
    if (ok)
        *ok = read && s.count > 0;
    return read ? s.mean() : NaN;
}

double SingleValues::getAverageTagValue(int tagID, PeriodType period, qint64 time)
{
    if (period == PeriodMinuteTable || period == PeriodRaw) {
        // No minute table: the minute's raw values.
        const qint64 start = m_settings.calendar.periodStart(CalendarUnit::Minute, time);
        // A single minute holds no whole hour, so intervalStats reads it entirely from raw values.
        return getAverageTagValue(tagID, start, start + 60000, nullptr);
    }
    if (period >= PeriodHourTable && period <= PeriodYearTable)
        return periodStatistic(tagID, time, StatsTable(int(period) - PeriodHourTable), StatsAvg);
    return NaN;
}

double SingleValues::getStatsForTag(int tagid, qint64 dateval, StatsTable table, StatsType type)
{
    return periodStatistic(tagid, dateval, table, type);
}

double SingleValues::getChange(int tagID, qint64 day, int reportType)
{
    if (reportType < 3 || reportType > 20)
        return NaN;
    static const StatsTable tables[] = {StatsHourTable, StatsHourTable, StatsDayTable,
        StatsWeekTable, StatsMonthTable, StatsYearTable};
    // Six codes per cycle: 9 gives index 0 (hour), 17 gives 2 (day), 8 gives 5 (year).
    return periodStatistic(tagID, day, tables[(reportType - 3) % 6], StatsRange);
}

double SingleValues::getPreviousAverages(const pQueryValueRequest_t &request)
{
    IntervalStats s;
    return requestStats(request, -1, &s) ? s.mean() : NaN;
}

double SingleValues::getPreviousDifferences(const pQueryValueRequest_t &request)
{
    IntervalStats s;
    return requestStats(request, -1, &s) ? s.range() : NaN;
}

double SingleValues::getDifferencesWithinCurrent(const pQueryValueRequest_t &request)
{
    IntervalStats s;
    return requestStats(request, 0, &s) ? s.range() : NaN;
}

double SingleValues::getAveragesWithinCurrent(const pQueryValueRequest_t &request)
{
    IntervalStats s;
    return requestStats(request, 0, &s) ? s.mean() : NaN;
}

QString SingleValues::getReportQuery(const QList<int> &tags, qint64 start, qint64 end) const
{
    // Only builds the text; nothing is run here.
    return HistoryQuery(
        m_connection.dialect(), m_settings.calendar, QDateTime::currentMSecsSinceEpoch())
        .reportQuery(tags, start, end);
}
