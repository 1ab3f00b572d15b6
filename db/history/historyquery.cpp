/*
 * Builds the SQL text and bound values for history reports and samples. A ReportQueryJsonData
 * request is first turned into a HistoryInterval by interval(), using the calendar and the instant
 * fixed at construction. That interval, the tag filter and the value range then become
 * SqlConditions: WHERE terms, their "?" values in the same order, and extra FROM tables. The
 * dialect supplies table names, row limits, time slices and partition bounds. Most methods return
 * a statement for the caller to run. firstRowInSlice leaves its values for the caller to bind, and
 * lateralSample and reportQuery write their numbers into the text.
 */
#include "db/history/historyquery.h"

#include "db/connection/sqldialect.h"

using namespace qorv::qRti::user;

namespace {

// Oracle takes at most 1000 items in one IN list.
constexpr int kInListChunk = 1000;

} // namespace

// Empty terms give an empty string, so callers can append the result straight after "FROM t L".
// Otherwise the result carries its own leading space.
QString SqlConditions::where() const
{
    return terms.isEmpty() ? QString()
                           : QStringLiteral(" WHERE ") + terms.join(QLatin1String(" AND "));
}

HistoryQuery::HistoryQuery(const SqlDialect &dialect, const HistoryCalendar &calendar, qint64 now)
    : m_dialect(dialect)
    , m_calendar(calendar)
    , m_now(now)
{
}

// Only the types handled here set ok. An unknown interval type, an unknown period code or an
// offset outside ±100000 returns with ok false. LastMillis bounds only the start: now 10,000,000
// and timeValue 3,600,000 give start 6,400,000 and no end. BeforeMillis bounds only the end.
// Absolute takes both bounds as sent and does not compare them.
HistoryInterval HistoryQuery::interval(const ReportQueryJsonData &rq) const
{
    HistoryInterval iv;
    const TimeIntervalDef &t = rq.timeinterval;
    CalendarUnit unit;
    switch (t.intervaltip) {
    case IntervalLastMillis:
        iv.hasStart = true;
        iv.start = m_now - t.timeValue;
        break;
    case IntervalBeforeMillis:
        iv.hasEnd = true;
        iv.end = m_now - t.timeValue;
        break;
    case IntervalAbsolute:
        iv.hasStart = iv.hasEnd = true;
        iv.start = t.startTime;
        iv.end = t.endTime;
        break;
    case IntervalPeriodContaining:
    case IntervalPeriodOffset: {
        if (!HistoryCalendar::unitFromPeriodTip(t.timePeriod, &unit))
            return iv;
        // For PeriodContaining, timeValue is an instant, and the period is the one that contains
        // it. For PeriodOffset, timeValue counts periods from the current one, so Day with -1
        // gives yesterday.
        if (t.intervaltip == IntervalPeriodContaining) {
            iv.start = m_calendar.periodStart(unit, t.timeValue);
        } else {
            // The limit keeps the int cast below exact.
            if (t.timeValue < -100000 || t.timeValue > 100000)
                return iv;
            iv.start = m_calendar.addPeriods(
                unit, m_calendar.periodStart(unit, m_now), int(t.timeValue));
        }
        // The end is the next period's start, which makes the interval half-open, matching the
        // ">=" and "<" of timeConditions.
        iv.end = m_calendar.nextPeriod(unit, iv.start);
        iv.hasStart = iv.hasEnd = true;
        break;
    }
    default:
        return iv;
    }
    iv.ok = true;
    return iv;
}

// Fills the open side of the interval: epoch 0 for a missing start, and now+1 for a missing end,
// so that a row logged exactly at now still passes "< end".
bool HistoryQuery::closedInterval(const ReportQueryJsonData &rq, qint64 *start, qint64 *end) const
{
    const HistoryInterval iv = interval(rq);
    if (!iv.ok)
        return false;
    *start = iv.hasStart ? iv.start : 0;
    *end = iv.hasEnd ? iv.end : m_now + 1;
    return true;
}

SqlConditions HistoryQuery::timeConditions(const HistoryInterval &interval) const
{
    SqlConditions c;
    if (interval.hasStart)
        c.add(QStringLiteral("L.logtime >= ?"), {interval.start});
    if (interval.hasEnd)
        c.add(QStringLiteral("L.logtime < ?"), {interval.end});
    return c;
}

// Splits the ids into IN lists of at most 1000 and ORs them inside one bracketed term. For
// example, 2500 ids give lists of 1000, 1000 and 500. The values are appended in the same order as
// their marks.
SqlConditions HistoryQuery::tagIdConditions(const QList<int> &tags) const
{
    SqlConditions c;
    QStringList lists;
    for (int from = 0; from < tags.size(); from += kInListChunk) {
        const int n = qMin(kInListChunk, tags.size() - from);
        QStringList marks;
        for (int i = 0; i < n; ++i) {
            marks << QStringLiteral("?");
            c.values << tags.at(from + i);
        }
        lists << QStringLiteral("L.tag_id IN (%1)").arg(marks.join(QLatin1String(", ")));
    }
    c.terms << (lists.size() == 1
            ? lists.first()
            : QLatin1Char('(') + lists.join(QLatin1String(" OR ")) + QLatin1Char(')'));
    return c;
}

// The filter type picks the column and the text. An id filter is not handled here and ends in the
// "unknown tag filter" error. Example: "pump&valve|tank" becomes three LIKE terms joined as "AND …
// OR", with values %pump%, %valve% and %tank%. SQL gives AND precedence, so this reads (pump AND
// valve) OR tank.
bool HistoryQuery::nameFilter(const TagFilterDef &f, SqlConditions *out, QString *error) const
{
    QString column;
    QString text;
    switch (f.ftip) {
    case TagFilterByChannel:
        column = QStringLiteral("channels.kanal_name");
        text = f.parentChannel;
        break;
    case TagFilterByStation:
        column = QStringLiteral("channels.station");
        text = f.parentStation;
        break;
    case TagFilterByKeywords:
        column = QStringLiteral("tags.keywords");
        text = f.keywords;
        break;
    default:
        *error = QStringLiteral("unknown tag filter %1").arg(f.ftip);
        return false;
    }
    // Terms separated by "&" (and), "|" (or) or blanks (or). An operator
    // without a term on both sides is left out.
    text.replace(QLatin1Char('&'), QLatin1String(" & "));
    text.replace(QLatin1Char('|'), QLatin1String(" | "));
    const QStringList tokens = text.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    QString condition;
    QVariantList values;
    QString pending;
    for (const QString &token : tokens) {
        if (token == QLatin1String("&") || token == QLatin1String("|")) {
            // Only the first operator after a term counts. An operator before any term is dropped,
            // and so is a trailing one, because no term follows to use it.
            if (!condition.isEmpty() && pending.isEmpty())
                pending = token == QLatin1String("&") ? QStringLiteral(" AND ")
                                                      : QStringLiteral(" OR ");
            continue;
        }
        if (!condition.isEmpty())
            condition += pending.isEmpty() ? QStringLiteral(" OR ") : pending;
        pending.clear();
        condition += QStringLiteral("LOWER(%1) LIKE LOWER(?)%2")
                         .arg(column, SqlDialect::likeEscapeClause());
        // Escaping makes % and _ in the user's text match literally. The surrounding % marks make
        // it a substring match, and LOWER on both sides makes it ignore case.
        values << QString(QLatin1Char('%') + SqlDialect::escapeLike(token) + QLatin1Char('%'));
    }
    if (condition.isEmpty()) {
        *error = QStringLiteral("the tag filter names nothing");
        return false;
    }
    // The brackets stop an OR between terms from reaching past the other AND conditions.
    out->add(QLatin1Char('(') + condition + QLatin1Char(')'), values);
    // Channel and station names live in channels, which is joined to tags by kanal_id. Keywords
    // are in tags itself. The caller must already have tags in the FROM clause.
    if (f.ftip != TagFilterByKeywords) {
        out->fromExtra += QStringLiteral(", channels");
        out->add(QStringLiteral("tags.kanal_id = channels.kanal_id"));
    }
    return true;
}

// An id filter turns into IN lists on L.tag_id. Any other filter joins tags to the log rows by
// tag_id and applies the name condition.
bool HistoryQuery::tagConditions(
    const ReportQueryJsonData &rq, SqlConditions *out, QString *error) const
{
    const TagFilterDef &f = rq.tagfilter;
    if (f.ftip == TagFilterById) {
        // An empty id list is rejected here, before tagIdConditions could build a term with no
        // lists in it.
        if (f.itemIdList.isEmpty()) {
            *error = QStringLiteral("no tags chosen");
            return false;
        }
        out->add(tagIdConditions(f.itemIdList));
        return true;
    }
    SqlConditions names;
    if (!nameFilter(f, &names, error))
        return false;
    out->fromExtra += QStringLiteral(", tags");
    out->add(names);
    out->add(QStringLiteral("tags.tag_id = L.tag_id"));
    return true;
}

// Lists the tag ids that match a name filter, in id order and cut to limit rows. FROM already
// names tags, so only channels can arrive through fromExtra.
bool HistoryQuery::filteredTagIds(
    const ReportQueryJsonData &rq, int limit, SqlStatement *out, QString *error) const
{
    SqlConditions c;
    if (!nameFilter(rq.tagfilter, &c, error))
        return false;
    out->text
        = limited(QStringLiteral("SELECT tags.tag_id FROM %1tags tags%2%3 ORDER BY tags.tag_id")
                      .arg(m_dialect.projectTablePrefix(), c.fromExtra, c.where()),
            limit);
    out->values = c.values;
    return true;
}

// value is an SQL expression, either a column or a statistic. Inside and Outside exclude both
// bounds: with bounds 10 and 20, Inside leaves out 10 and 20, and Outside leaves them out too. An
// unknown type adds no condition.
SqlConditions HistoryQuery::valueConditions(const DataRangeDef &range, const QString &value) const
{
    SqlConditions c;
    switch (range.ftip) {
    case ValueFilterEqual:
        c.add(value + QStringLiteral(" = ?"), {range.limitVal});
        break;
    case ValueFilterLess:
        c.add(value + QStringLiteral(" < ?"), {range.limitVal});
        break;
    case ValueFilterGreater:
        c.add(value + QStringLiteral(" > ?"), {range.limitVal});
        break;
    case ValueFilterInside:
        c.add(
            QStringLiteral("%1 > ? AND %1 < ?").arg(value), {range.lowerBound, range.higherBound});
        break;
    case ValueFilterOutside:
        // In brackets: the OR must not reach past the other conditions.
        c.add(
            QStringLiteral("(%1 < ? OR %1 > ?)").arg(value), {range.lowerBound, range.higherBound});
        break;
    case ValueFilterNotEqual:
        c.add(value + QStringLiteral(" <> ?"), {range.limitVal});
        break;
    default:
        break;
    }
    return c;
}

QString HistoryQuery::rawTable() const
{
    return m_dialect.logTable(QStringLiteral("tag_log"));
}

QString HistoryQuery::recentTable() const
{
    return m_dialect.logTable(QStringLiteral("tag_log_recent"));
}

// Indexes the five names by period minus PeriodHourTable. It relies on PeriodHourTable through
// PeriodYearTable being consecutive in the names' order. Any other period, such as PeriodRecent,
// gives an empty string, which aggregateRows reads as "use the raw table".
QString HistoryQuery::aggregateTable(PeriodType period) const
{
    static const char *const names[] = {"tag_log_agrhour", "tag_log_agrday", "tag_log_agrweek",
        "tag_log_agrmonth", "tag_log_agryear"};
    if (period < PeriodHourTable || period > PeriodYearTable)
        return QString();
    return m_dialect.logTable(QLatin1String(names[period - PeriodHourTable]));
}

// An empty string means the request has no table. Minute aggregation has no table of its own.
QString HistoryQuery::tableFor(const ReportQueryJsonData &rq) const
{
    switch (rq.contentType) {
    case ContentTagValues:
        return rawTable();
    case ContentAlarmLog:
        return m_dialect.logTable(QStringLiteral("alarm_log"));
    case ContentEventLog:
        return m_dialect.logTable(QStringLiteral("event_log"));
    case ContentAggregatedTagValues:
        return rq.reptypedef.periodTip == PeriodMinute ? QString() : statisticsTable(rq);
    default:
        return QString();
    }
}

// Day, week, month and year have their own tables. Any other periodTip, including minute, reads
// the hour table.
QString HistoryQuery::statisticsTable(const ReportQueryJsonData &rq) const
{
    switch (rq.reptypedef.periodTip) {
    case PeriodDay:
        return aggregateTable(PeriodDayTable);
    case PeriodWeek:
        return aggregateTable(PeriodWeekTable);
    case PeriodMonth:
        return aggregateTable(PeriodMonthTable);
    case PeriodYear:
        return aggregateTable(PeriodYearTable);
    default:
        return aggregateTable(PeriodHourTable);
    }
}

// Any unknown report code falls through to the median.
QString HistoryQuery::statistic(int repTip)
{
    switch (repTip) {
    case ReportStatAvg:
        return statistic(StatsAvg);
    case ReportStatSum:
        return statistic(StatsSum);
    case ReportStatMax:
        return statistic(StatsMax);
    case ReportStatMin:
        return statistic(StatsMin);
    case ReportStatRange:
        return statistic(StatsRange);
    default:
        return statistic(StatsMedian);
    }
}

QString HistoryQuery::statistic(StatsType type)
{
    switch (type) {
    case StatsAvg:
        return QStringLiteral("L.data_avg");
    case StatsSum:
        return QStringLiteral("L.data_sum");
    case StatsMax:
        return QStringLiteral("L.data_max");
    case StatsMin:
        return QStringLiteral("L.data_min");
    case StatsRange:
        // In brackets, so the difference stays whole when it is compared with "?" or given an
        // alias.
        return QStringLiteral("(L.data_max - L.data_min)");
    case StatsMedian:
        break;
    }
    return QStringLiteral("L.data_median");
}

// The select must already be ordered, or "first rows" picks an arbitrary set.
QString HistoryQuery::limited(const QString &orderedSelect, int limit) const
{
    return m_dialect.firstRows(orderedSelect, limit);
}

// The interval is checked before anything is added to out. The tag, time and value conditions are
// then added in that order, and their values follow the same order.
bool HistoryQuery::requestConditions(
    const ReportQueryJsonData &rq, const QString &value, SqlConditions *out, QString *error) const
{
    const HistoryInterval iv = interval(rq);
    if (!iv.ok) {
        *error = QStringLiteral("unknown time interval");
        return false;
    }
    if (!tagConditions(rq, out, error))
        return false;
    out->add(timeConditions(iv));
    out->add(valueConditions(rq.datarange, value));
    return true;
}

bool HistoryQuery::statistics(
    const ReportQueryJsonData &rq, int limit, SqlStatement *out, QString *error) const
{
    // The same expression is both filtered by the value range and returned as statval.
    const QString stat = statistic(rq.reptypedef.repTip);
    SqlConditions c;
    if (!requestConditions(rq, stat, &c, error))
        return false;
    out->text = limited(QStringLiteral("SELECT L.tag_id, %4 AS statval, L.logtime FROM %1 L%2%3 "
                                       "ORDER BY L.logtime, L.tag_id")
                            .arg(statisticsTable(rq), c.fromExtra, c.where(), stat),
        limit);
    out->values = c.values;
    return true;
}

// The inner select takes size random rows. The outer one sorts just those rows by time and tag, so
// the sample comes back in time order.
SqlStatement HistoryQuery::randomSample(
    const QList<int> &tags, qint64 start, qint64 end, bool recent, int size) const
{
    const SqlConditions c = tagTimeConditions(tags, start, end);
    const QString inner
        = QStringLiteral("SELECT L.tag_id, L.data_value, L.logtime FROM %1 L%2 ORDER BY %3")
              .arg(recent ? recentTable() : rawTable(), c.where(), m_dialect.randomOrder());
    SqlStatement st;
    st.text
        = QStringLiteral("SELECT * FROM (%1) X ORDER BY logtime, tag_id").arg(limited(inner, size));
    st.values = c.values;
    return st;
}

// A PostgreSQL statement: unnest gives one row S per probe (tag, first, at, stop). For each S, the
// first probe that finds a row supplies it. The order is: the first row at or after at in at's
// slice, then in the next slice, then the last row before at in at's slice, then in the slice
// before. Rows further than one slice from at's slice are not searched.
SqlStatement HistoryQuery::lateralSample(
    const QVector<SampleProbe> &probes, qint64 start, qint64 end, bool recent) const
{
    // Numbers the reader made itself, so they go into the text: an array
    // parameter would be text to parse either way.
    QStringList columns[4];
    for (const SampleProbe &p : probes) {
        columns[0] << QString::number(p.tag);
        columns[1] << QString::number(p.from);
        columns[2] << QString::number(p.at);
        columns[3] << QString::number(p.end);
    }
    // start and end are written into the text, and so are the probe columns, so the statement has
    // no bound values.
    QString range = QStringLiteral(" AND L.logtime >= %1 AND L.logtime < %2").arg(start).arg(end);
    const QString children = m_dialect.partitionBounds(QStringLiteral("L"), start, end);
    if (!children.isEmpty())
        range += QStringLiteral(" AND ") + children;
    // Equality on the slice and the tag: each probe is one seek into the
    // index, read in its order (forwards or backwards), so that LIMIT 1
    // stops at the first row; the union stops at the first probe that
    // finds one.
    const QString slice = m_dialect.timeSlice(QStringLiteral("L"));
    const QString table = recent ? recentTable() : rawTable();
    auto probe = [&](const QString &sliceOffset, const QString &time, const QString &order) {
        return QStringLiteral(
            "(SELECT L.tag_id, L.data_value, L.logtime FROM %1 L WHERE %2 = "
            "S.at / %3%4 AND L.tag_id = S.tag AND %5%6 ORDER BY %2%7, L.tag_id%7, "
            "L.logtime%7 LIMIT 1)")
            .arg(table, slice, QString::number(SqlDialect::TimeSliceMs), sliceOffset, time, range,
                order);
    };
    const QString after = QStringLiteral("L.logtime >= S.at AND L.logtime < S.stop");
    const QString before = QStringLiteral("L.logtime >= S.first AND L.logtime < S.at");
    const QString desc = QStringLiteral(" DESC");
    // The "after" probes come first, so a row at or after at, up to stop, wins over an earlier row
    // back to first.
    const QStringList probesText {probe(QString(), after, QString()),
        probe(QStringLiteral(" + 1"), after, QString()), probe(QString(), before, desc),
        probe(QStringLiteral(" - 1"), before, desc)};
    SqlStatement st;
    st.text = QStringLiteral("SELECT X.tag_id, X.data_value, X.logtime FROM unnest(CAST('{%1}' AS "
                             "integer[]), CAST('{%2}' AS bigint[]), CAST('{%3}' AS bigint[]), "
                             "CAST('{%4}' AS bigint[])) AS S(tag, first, at, stop) CROSS JOIN "
                             "LATERAL (%5 LIMIT 1) X")
                  .arg(columns[0].join(QLatin1Char(',')), columns[1].join(QLatin1Char(',')),
                      columns[2].join(QLatin1Char(',')), columns[3].join(QLatin1Char(',')),
                      probesText.join(QLatin1String(" UNION ALL ")));
    return st;
}

// PeriodRecent reads the recent table. A period without an aggregate table reads the raw table
// with data_value. An aggregate table is read through its median, so value and table always agree.
SqlStatement HistoryQuery::aggregateRows(
    const QList<int> &tags, PeriodType period, qint64 start, qint64 end, int limit) const
{
    SqlConditions c = tagIdConditions(tags);
    c.add(QStringLiteral("L.logtime >= ?"), {start});
    c.add(QStringLiteral("L.logtime < ?"), {end});
    const QString table = period == PeriodRecent ? recentTable()
        : aggregateTable(period).isEmpty()       ? rawTable()
                                                 : aggregateTable(period);
    const QString value = aggregateTable(period).isEmpty() ? QStringLiteral("L.data_value")
                                                           : QStringLiteral("L.data_median");
    SqlStatement st;
    st.text = limited(
        QStringLiteral("SELECT L.tag_id, %1, L.logtime FROM %2 L%3 ORDER BY L.logtime, L.tag_id")
            .arg(value, table, c.where()),
        limit);
    st.values = c.values;
    return st;
}

// The lower bound is moved back to the start of start's month: a start in mid-March becomes 1
// March 00:00 local. The sum therefore counts whole months, from that month up to end.
SqlStatement HistoryQuery::estimatedRawCount(const QList<int> &tags, qint64 start, qint64 end) const
{
    SqlConditions c = tagIdConditions(tags);
    c.add(QStringLiteral("L.logtime >= ?"), {m_calendar.periodStart(CalendarUnit::Month, start)});
    c.add(QStringLiteral("L.logtime < ?"), {end});
    SqlStatement st;
    st.text = QStringLiteral("SELECT SUM(L.samplecount) FROM %1 L%2")
                  .arg(aggregateTable(PeriodMonthTable), c.where());
    st.values = c.values;
    return st;
}

// Reads only aggregated tag values, through data_avg. A count of 0 or more gives the newest count
// rows, newest first. A negative count gives the oldest -count rows of the interval, re-sorted
// newest first. For example, -50 gives the first 50 rows, shown in reverse.
bool HistoryQuery::tagLogTable(
    const ReportQueryJsonData &rq, int count, SqlStatement *out, QString *error) const
{
    const QString table = tableFor(rq);
    if (table.isEmpty() || rq.contentType != ContentAggregatedTagValues) {
        *error = QStringLiteral("no aggregated values for content type %1").arg(rq.contentType);
        return false;
    }
    const QString value = QStringLiteral("L.data_avg");
    SqlConditions c;
    if (!requestConditions(rq, value, &c, error))
        return false;
    const QString base
        = QStringLiteral("SELECT L.logtime, L.tag_id, %4 AS data_value FROM %1 L%2%3")
              .arg(table, c.fromExtra, c.where(), value);
    if (count >= 0) {
        out->text = limited(base + QStringLiteral(" ORDER BY L.logtime DESC, L.tag_id"), count);
    } else {
        out->text
            = QStringLiteral("SELECT * FROM (%1) T1 ORDER BY logtime DESC, tag_id")
                  .arg(limited(base + QStringLiteral(" ORDER BY L.logtime, L.tag_id"), -count));
    }
    out->values = c.values;
    return true;
}

// The opposite of tagLogTable. A count of 0 or more gives the oldest count rows in time order. A
// negative count gives the newest -count rows, turned back to time order.
bool HistoryQuery::statisticsTable(
    const ReportQueryJsonData &rq, int count, SqlStatement *out, QString *error) const
{
    const QString stat = statistic(rq.reptypedef.repTip);
    SqlConditions c;
    if (!requestConditions(rq, stat, &c, error))
        return false;
    const QString base = QStringLiteral("SELECT L.logtime, L.tag_id, %4 AS statval FROM %1 L%2%3")
                             .arg(statisticsTable(rq), c.fromExtra, c.where(), stat);
    if (count >= 0) {
        out->text = limited(base + QStringLiteral(" ORDER BY L.logtime, L.tag_id"), count);
    } else {
        out->text
            = QStringLiteral("SELECT * FROM (%1) T1 ORDER BY logtime, tag_id")
                  .arg(limited(
                      base + QStringLiteral(" ORDER BY L.logtime DESC, L.tag_id DESC"), -count));
    }
    out->values = c.values;
    return true;
}

bool HistoryQuery::alarmLog(
    const ReportQueryJsonData &rq, int limit, SqlStatement *out, QString *error) const
{
    // The interval is checked first. Without alarm ids or a class, the request fails.
    const HistoryInterval iv = interval(rq);
    if (!iv.ok) {
        *error = QStringLiteral("unknown time interval");
        return false;
    }
    SqlConditions c;
    const AlarmFilterDef &f = rq.alarmfilter;
    if (!f.itemIdList.isEmpty()) {
        SqlConditions ids = tagIdConditions(f.itemIdList);
        // QString::replace changes every occurrence. When there are more than 1000 ids, the chunks
        // all sit in this one term, so each chunk's column is renamed.
        ids.terms.first().replace(QLatin1String("L.tag_id"), QLatin1String("L.alarm_id"));
        c.add(ids);
    } else if (!f.alarmclass.trimmed().isEmpty()) {
        c.add(QStringLiteral("L.alarm_id IN (SELECT alarm_id FROM %1alarms WHERE alarm_class = ?)")
                  .arg(m_dialect.projectTablePrefix()),
            {f.alarmclass.trimmed()});
    } else {
        *error = QStringLiteral("no alarms chosen");
        return false;
    }
    c.add(timeConditions(iv));
    out->text
        = limited(QStringLiteral("SELECT L.alarm_log_id, L.alarm_id, L.dataval, L.trigertime, "
                                 "L.acktime, L.recovtime, L.logtime FROM %1 L%2 ORDER BY "
                                 "L.logtime, L.alarm_log_id")
                      .arg(m_dialect.logTable(QStringLiteral("alarm_log")), c.where()),
            limit);
    out->values = c.values;
    return true;
}

// Newest by alarm_log_id, not by logtime. Unlike alarmLog, it also returns acttype.
SqlStatement HistoryQuery::newestAlarms(int count) const
{
    SqlStatement st;
    st.text = limited(
        QStringLiteral("SELECT L.alarm_log_id, L.alarm_id, L.dataval, L.acttype, L.trigertime, "
                       "L.acktime, L.recovtime, L.logtime FROM %1 L ORDER BY L.alarm_log_id DESC")
            .arg(m_dialect.logTable(QStringLiteral("alarm_log"))),
        count);
    return st;
}

bool HistoryQuery::eventLog(
    const ReportQueryJsonData &rq, int limit, SqlStatement *out, QString *error) const
{
    // Events are filtered by time alone. An interval with neither bound gives no WHERE, and so
    // every event up to limit.
    const HistoryInterval iv = interval(rq);
    if (!iv.ok) {
        *error = QStringLiteral("unknown time interval");
        return false;
    }
    const SqlConditions c = timeConditions(iv);
    out->text = limited(
        QStringLiteral("SELECT L.logtime, L.user_name, L.ip_addr, L.event_desc, "
                       "L.state_desc, L.tag_id FROM %1 L%2 ORDER BY L.logtime, L.event_id")
            .arg(m_dialect.logTable(QStringLiteral("event_log")), c.where()),
        limit);
    out->values = c.values;
    return true;
}

// With time slices, a slice range from start/slice to (end-1)/slice is added. end is exclusive, so
// a range ending exactly on a slice boundary does not reach into the next slice. The logtime terms
// still do the exact filtering. When start ≥ end no slice term is added, and the logtime terms
// match no rows.
SqlConditions HistoryQuery::tagTimeConditions(
    const QList<int> &tags, qint64 start, qint64 end) const
{
    SqlConditions c = tagIdConditions(tags);
    if (m_dialect.hasTimeSlices() && start < end) {
        const qint64 slice = SqlDialect::TimeSliceMs;
        c.add(m_dialect.timeSliceRange(QStringLiteral("L"), start / slice, (end - 1) / slice));
    }
    c.add(QStringLiteral("L.logtime >= ?"), {start});
    c.add(QStringLiteral("L.logtime < ?"), {end});
    const QString children = m_dialect.partitionBounds(QStringLiteral("L"), start, end);
    if (!children.isEmpty())
        c.add(children);
    return c;
}

SqlStatement HistoryQuery::rawRows(
    const RawSelection &sel, qint64 from, qint64 to, bool newestFirst, bool timeFirst) const
{
    // The request is clamped to the selection's bounds. If the two do not overlap, start ≥ end and
    // no rows are returned.
    SqlConditions c = tagTimeConditions(sel.tags, qMax(from, sel.start), qMin(to, sel.end));
    if (sel.onlyValues)
        c.add(QStringLiteral("L.data_value IS NOT NULL"));
    c.add(valueConditions(sel.range, QStringLiteral("L.data_value")));
    const QString dir = newestFirst ? QStringLiteral(" DESC") : QString();
    // Slice first: the index gives the slices in order, so that only the
    // rows of one slice are sorted at a time.
    const QString order = m_dialect.hasTimeSlices()
        ? QStringLiteral("%1%2, L.logtime%2, L.tag_id").arg(m_dialect.timeSlice("L"), dir)
        : QStringLiteral("L.logtime%1, L.tag_id").arg(dir);
    SqlStatement st;
    // timeFirst only changes the column order the caller reads; it does not change which rows come
    // back.
    st.text = QStringLiteral("SELECT %1 FROM %2 L%3 ORDER BY %4")
                  .arg(timeFirst ? QStringLiteral("L.logtime, L.tag_id, L.data_value")
                                 : QStringLiteral("L.tag_id, L.data_value, L.logtime"),
                      sel.recent ? recentTable() : rawTable(), c.where(), order);
    st.values = c.values;
    return st;
}

// Has no values of its own. The caller binds four values in order: slice number, tag, lower time
// and upper time.
SqlStatement HistoryQuery::firstRowInSlice(bool recent) const
{
    SqlStatement st;
    st.text = limited(QStringLiteral("SELECT L.tag_id, L.data_value, L.logtime FROM %1 L WHERE %2 "
                                     "= ? AND L.tag_id = ? AND L.logtime >= ? AND L.logtime < ? "
                                     "ORDER BY L.logtime")
                          .arg(recent ? recentTable() : rawTable(), m_dialect.timeSlice("L")),
        1);
    return st;
}

// With time slices, each bound is the smallest or largest slice number times the slice length.
// Both are slice starts, so the upper value is at or before the newest logtime. An empty table
// gives NULL for both.
SqlStatement HistoryQuery::rawBounds(bool recent) const
{
    const QString table = recent ? recentTable() : rawTable();
    SqlStatement st;
    if (!m_dialect.hasTimeSlices()) {
        st.text = QStringLiteral("SELECT MIN(L.logtime), MAX(L.logtime) FROM %1 L").arg(table);
        return st;
    }
    // Each through the index on its own: one aggregate per SELECT.
    st.text = QStringLiteral("SELECT (SELECT MIN(%1) FROM %2 L) * %3, (SELECT MAX(%1) FROM %2 L) "
                             "* %3")
                  .arg(m_dialect.timeSlice("L"), table)
                  .arg(SqlDialect::TimeSliceMs);
    return st;
}

// Groups rows by tag and bucket index, the integer quotient of logtime by bucketMs: 7,200,500 with
// 3,600,000 is bucket 2. Sums and counts are returned rather than averages, and COUNT skips NULL
// values.
SqlStatement HistoryQuery::rawBuckets(
    const QList<int> &tags, qint64 start, qint64 end, qint64 bucketMs) const
{
    const SqlConditions c = tagTimeConditions(tags, start, end);
    const QString bucket = m_dialect.integerQuotient(QStringLiteral("L.logtime"), bucketMs);
    SqlStatement st;
    st.text = QStringLiteral(
        "SELECT L.tag_id, %1, SUM(L.data_value), COUNT(L.data_value) FROM %2 L%3 GROUP BY "
        "L.tag_id, %1")
                  .arg(bucket, rawTable(), c.where());
    st.values = c.values;
    return st;
}

SqlStatement HistoryQuery::rawStats(const QList<int> &tags, qint64 start, qint64 end) const
{
    const SqlConditions c = tagTimeConditions(tags, start, end);
    SqlStatement st;
    st.text = QStringLiteral("SELECT L.tag_id, SUM(L.data_value), COUNT(L.data_value), "
                             "MIN(L.data_value), MAX(L.data_value) FROM %1 L%2 GROUP BY L.tag_id")
                  .arg(rawTable(), c.where());
    st.values = c.values;
    return st;
}

// Reads the stored hour sums and sample counts, not raw rows.
SqlStatement HistoryQuery::hourSums(const QList<int> &tags, qint64 start, qint64 end) const
{
    SqlConditions c = tagIdConditions(tags);
    c.add(QStringLiteral("L.logtime >= ?"), {start});
    c.add(QStringLiteral("L.logtime < ?"), {end});
    SqlStatement st;
    st.text = QStringLiteral("SELECT L.tag_id, L.logtime, L.data_sum, L.samplecount FROM %1 L%2")
                  .arg(aggregateTable(PeriodHourTable), c.where());
    st.values = c.values;
    return st;
}

// All numbers go into the text, so there are no bound values. An empty tag list becomes IN (NULL),
// which matches no row. The slice range, followed by " AND ", fills %5 in front of the logtime
// terms. The first arg call fills %1 and %2, and each later call fills the next number.
QString HistoryQuery::reportQuery(const QList<int> &tags, qint64 start, qint64 end) const
{
    QStringList ids;
    for (int id : tags)
        ids << QString::number(id);
    if (ids.isEmpty())
        ids << QStringLiteral("NULL");
    QString slices;
    if (m_dialect.hasTimeSlices() && start < end) {
        slices = m_dialect.timeSliceRange(QStringLiteral("L"), start / SqlDialect::TimeSliceMs,
                     (end - 1) / SqlDialect::TimeSliceMs)
            + QStringLiteral(" AND ");
    }
    return QStringLiteral("SELECT AVG(L.data_value), L.tag_id FROM %1 L WHERE L.tag_id IN (%2) AND "
                          "%5L.logtime >= %3 AND L.logtime < %4 GROUP BY L.tag_id ORDER BY "
                          "L.tag_id")
        .arg(rawTable(), ids.join(QLatin1String(", ")))
        .arg(start)
        .arg(end)
        .arg(slices);
}
