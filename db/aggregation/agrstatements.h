#pragma once

// The statements of an aggregation pass, per dialect. Every value is a
// bound value ("?"); the comments give the order.

#include "db/history/historycalendar.h"

#include <QString>
#include <QVariantList>

class SqlDialect;

namespace AgrStatements {

// The aggregate levels, the unit of their periods and their source.
enum Level : int {
    HourLevel = 0,
    DayLevel = 1,
    WeekLevel = 2,
    MonthLevel = 3,
    YearLevel = 4,
};

CalendarUnit unitOf(Level level);
// The table a level is computed from; the hour level reads the raw values.
// Months are built from days, not from weeks; years from months.
Level sourceOf(Level level);
// "tag_log_agrhour" … "tag_log_agryear".
QString tableName(Level level);
QString table(const SqlDialect &dialect, Level level);

// The rows of one period: (start, end).
QString deletePeriod(const SqlDialect &dialect, Level level);
// A day, week, month or year: one row per tag with rows in [from, to) of
// the level below: (period start, logdate, from, to). The mean is
// Σsum ÷ Σsamplecount of the rows below, not the mean of their means; the
// median above the hour is the median of the medians below.
QString insertPeriod(const SqlDialect &dialect, Level level);
// The raw rows of [from, to), every tag, through the index by tag and time:
// the condition (rawRangeValues gives its values).
QString rawRange(const SqlDialect &dialect);
QVariantList rawRangeValues(const SqlDialect &dialect, qint64 from, qint64 to);
// The statistics per tag from the raw values of a range (rawRangeValues)
// → tag id, count, sum, max, min, median.
QString selectHourStats(const SqlDialect &dialect);
// One computed row of a level: (tag id, avg, sum, max, min, median,
// logtime, logdate, samplecount).
QString insertRow(const SqlDialect &dialect, Level level);
// The hour rows of a range: (from, to) → tag id, sum, samplecount, max,
// min, median.
QString selectHourParts(const SqlDialect &dialect);
// The time of a slice at or before the first raw row of a range (every row
// on Oracle: the row's own time); its hour is the first row's hour:
// (firstRawValues).
QString firstRawTime(const SqlDialect &dialect);
QVariantList firstRawValues(const SqlDialect &dialect, qint64 from, qint64 to);
// PostgreSQL: the hour's rows in one statement: (logtime, logdate, then
// arrays of tag ids, avg, sum, max, min, median, samplecount).
QString insertHourRows(const SqlDialect &dialect);
// The raw values of a range, for a pass that computes hours itself
// (rawRangeValues).
QString selectRawValues(const SqlDialect &dialect);

// Pass state.
QString selectState(const SqlDialect &dialect);
QString updateState(const SqlDialect &dialect); // (complete_until, last id, updated)
QString insertState(const SqlDialect &dialect); // (complete_until, last id, updated)
QString maxTagLogId(const SqlDialect &dialect);
// At or before the oldest raw row, in the same hour.
QString oldestTagLog(const SqlDialect &dialect);
// UTC hours (ms / 3600000) of rows that arrived after a pass, before an
// instant: (last id, before).
QString lateHours(const SqlDialect &dialect);

} // namespace AgrStatements
