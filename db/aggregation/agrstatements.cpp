/*
 * Builds the SQL text the aggregation pass and the retention run, shaped by the dialect, with ?
 * placeholders. Where the bound values depend on the dialect, a paired helper (rawRangeValues,
 * firstRawValues) returns them in the order the text expects. Each level maps to a table, a
 * calendar unit and the level it is summed from. The pass state is a single row with agrstate_id
 * 1.
 */
#include "db/aggregation/agrstatements.h"

#include "db/connection/sqldialect.h"

namespace AgrStatements {

namespace {

// The order must match insertRow's bind positions 0 to 8 in writeRows and the select lists of
// insertPeriod and insertHourRows.
const char *const kColumns
    = "tag_id, data_avg, data_sum, data_max, data_min, data_median, logtime, "
      "logdate, samplecount";

// Gives the bound period start a bigint type where it is used as the logtime of inserted rows.
QString bigintParam(const SqlDialect &dialect)
{
    return QStringLiteral("CAST(? AS %1)").arg(dialect.bigType());
}

QString stateTable(const SqlDialect &dialect)
{
    return dialect.logTable(QStringLiteral("tag_log_agrstate"));
}

QString rawTable(const SqlDialect &dialect)
{
    return dialect.logTable(QStringLiteral("tag_log"));
}

} // namespace

// YearLevel leaves the switch and gets Year; so does any value outside the enum.
CalendarUnit unitOf(Level level)
{
    switch (level) {
    case HourLevel:
        return CalendarUnit::Hour;
    case DayLevel:
        return CalendarUnit::Day;
    case WeekLevel:
        return CalendarUnit::Week;
    case MonthLevel:
        return CalendarUnit::Month;
    case YearLevel:
        break;
    }
    return CalendarUnit::Year;
}

// Names the level whose rows insertPeriod sums: days from hours, weeks and months from days, years
// from months. HourLevel maps to itself, but hour rows are written from raw values by writeRows
// instead.
Level sourceOf(Level level)
{
    switch (level) {
    case HourLevel:
    case DayLevel:
        return HourLevel;
    case WeekLevel:
    case MonthLevel:
        return DayLevel;
    case YearLevel:
        break;
    }
    return MonthLevel;
}

// Indexed by the level's value, so this array must follow the enum's order.
QString tableName(Level level)
{
    static const char *const names[] = {"tag_log_agrhour", "tag_log_agrday", "tag_log_agrweek",
        "tag_log_agrmonth", "tag_log_agryear"};
    return QLatin1String(names[level]);
}

QString table(const SqlDialect &dialect, Level level)
{
    return dialect.logTable(tableName(level));
}

QString deletePeriod(const SqlDialect &dialect, Level level)
{
    return QStringLiteral("DELETE FROM %1 WHERE logtime >= ? AND logtime < ?")
        .arg(table(dialect, level));
}

// Binds in order: logtime (the period start), logdate, then the source range [start, end). NULLIF
// makes the average null when no sample was counted instead of dividing by zero. The median is the
// dialect's median of the lower level's medians.
QString insertPeriod(const SqlDialect &dialect, Level level)
{
    return QStringLiteral(
        "INSERT INTO %1 (%2) SELECT tag_id, SUM(data_sum) / NULLIF(SUM(samplecount), "
        "0), SUM(data_sum), MAX(data_max), MIN(data_min), %3, %4, %5, "
        "SUM(samplecount) FROM %6 WHERE logtime >= ? AND logtime < ? GROUP BY "
        "tag_id")
        .arg(table(dialect, level), QLatin1String(kColumns),
            dialect.medianAggregate(QStringLiteral("data_median")), bigintParam(dialect),
            dialect.agrLogdatePlaceholder(false), table(dialect, sourceOf(level)));
}

QString insertRow(const SqlDialect &dialect, Level level)
{
    return QStringLiteral("INSERT INTO %1 (%2) VALUES (?, ?, ?, ?, ?, ?, ?, %3, ?)")
        .arg(table(dialect, level), QLatin1String(kColumns),
            dialect.agrLogdatePlaceholder(level == HourLevel));
}

// With slices, the slice bounds give the index a range to seek, and the logtime bounds trim it to
// the exact range.
QString rawRange(const SqlDialect &dialect)
{
    if (!dialect.hasTimeSlices())
        return QStringLiteral("logtime >= ? AND logtime < ?");
    // A range of slices: every tag's rows of the range in index order.
    const QString slice = dialect.timeSlice(QString());
    return QStringLiteral("%1 >= ? AND %1 <= ? AND logtime >= ? AND logtime < ?").arg(slice);
}

// (to - 1) keeps a range that ends on a slice boundary out of the next slice: from 0 to 2 ×
// TimeSliceMs binds slices 0 and 1, not 0 to 2.
QVariantList rawRangeValues(const SqlDialect &dialect, qint64 from, qint64 to)
{
    if (!dialect.hasTimeSlices())
        return {from, to};
    const qint64 slice = SqlDialect::TimeSliceMs;
    return {from / slice, (to - 1) / slice, from, to};
}

QString selectHourStats(const SqlDialect &dialect)
{
    return QStringLiteral("SELECT tag_id, COUNT(data_value), SUM(data_value), MAX(data_value), "
                          "MIN(data_value), %2 FROM %1 WHERE %3 GROUP BY tag_id")
        .arg(rawTable(dialect), dialect.medianAggregate(QStringLiteral("data_value")),
            rawRange(dialect));
}

QString selectHourParts(const SqlDialect &dialect)
{
    return QStringLiteral("SELECT tag_id, data_sum, samplecount, data_max, data_min, data_median "
                          "FROM %1 WHERE logtime >= ? AND logtime < ?")
        .arg(table(dialect, HourLevel));
}

// With slices this returns the start of the first slice that holds rows, which can lie before
// from; hoursWithData clamps it with qMax(t, …).
QString firstRawTime(const SqlDialect &dialect)
{
    if (!dialect.hasTimeSlices()) {
        return QStringLiteral("SELECT MIN(logtime) FROM %1 WHERE logtime >= ? AND logtime < ?")
            .arg(rawTable(dialect));
    }
    const QString slice = dialect.timeSlice(QString());
    return QStringLiteral("SELECT MIN(%1) * %3 FROM %2 WHERE %1 >= ? AND %1 <= ?")
        .arg(slice, rawTable(dialect))
        .arg(SqlDialect::TimeSliceMs);
}

QVariantList firstRawValues(const SqlDialect &dialect, qint64 from, qint64 to)
{
    if (!dialect.hasTimeSlices())
        return {from, to};
    const qint64 slice = SqlDialect::TimeSliceMs;
    return {from / slice, (to - 1) / slice};
}

// Binds the logtime, the logdate, then seven arrays passed as text literals of the form {a,b}.
// unnest walks the arrays side by side and yields one row per tag.
QString insertHourRows(const SqlDialect &dialect)
{
    return QStringLiteral(
        "INSERT INTO %1 (%2) SELECT t, a, s, mx, mn, md, CAST(? AS bigint), %3, c FROM "
        "unnest(CAST(? AS integer[]), CAST(? AS double precision[]), CAST(? AS double "
        "precision[]), CAST(? AS double precision[]), CAST(? AS double precision[]), CAST(? AS "
        "double precision[]), CAST(? AS bigint[])) AS u(t, a, s, mx, mn, md, c)")
        .arg(table(dialect, HourLevel), QLatin1String(kColumns),
            dialect.agrLogdatePlaceholder(true));
}

QString selectRawValues(const SqlDialect &dialect)
{
    return QStringLiteral("SELECT tag_id, data_value FROM %1 WHERE %2")
        .arg(rawTable(dialect), rawRange(dialect));
}

// writeState updates this row and inserts it only when the update changed no row.
QString selectState(const SqlDialect &dialect)
{
    return QStringLiteral("SELECT complete_until, last_taglog_id FROM %1 WHERE agrstate_id = 1")
        .arg(stateTable(dialect));
}

QString updateState(const SqlDialect &dialect)
{
    return QStringLiteral("UPDATE %1 SET complete_until = ?, last_taglog_id = ?, updated = ? "
                          "WHERE agrstate_id = 1")
        .arg(stateTable(dialect));
}

QString insertState(const SqlDialect &dialect)
{
    return QStringLiteral("INSERT INTO %1 (agrstate_id, complete_until, last_taglog_id, updated) "
                          "VALUES (1, ?, ?, ?)")
        .arg(stateTable(dialect));
}

QString maxTagLogId(const SqlDialect &dialect)
{
    return QStringLiteral("SELECT MAX(taglog_id) FROM %1").arg(rawTable(dialect));
}

QString oldestTagLog(const SqlDialect &dialect)
{
    if (!dialect.hasTimeSlices())
        return QStringLiteral("SELECT MIN(logtime) FROM %1").arg(rawTable(dialect));
    return QStringLiteral("SELECT MIN(%1) * %3 FROM %2")
        .arg(dialect.timeSlice(QString()), rawTable(dialect))
        .arg(SqlDialect::TimeSliceMs);
}

// Groups by the UTC hour number of rows whose id is above the last one seen; lateHours multiplies
// it by 3600000 back into ms.
QString lateHours(const SqlDialect &dialect)
{
    const QString bucket = dialect.integerQuotient(QStringLiteral("logtime"), 3600000);
    return QStringLiteral("SELECT %2 FROM %1 WHERE taglog_id > ? AND logtime < ? GROUP BY %2")
        .arg(rawTable(dialect), bucket);
}

} // namespace AgrStatements
