#pragma once

// The statements of an aggregation pass, per dialect. Every value is a
// bound value ("?"); the comments give the order.

#include "db/history/historycalendar.h"

#include <QString>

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
// The statistics of an hour per tag from the raw values: (from, to) →
// tag id, count, sum, max, min, median.
QString selectHourStats(const SqlDialect &dialect);
// One computed hour row: (tag id, avg, sum, max, min, median, logtime,
// logdate, samplecount).
QString insertHourRow(const SqlDialect &dialect);
// PostgreSQL: the hour's rows in one statement: (logtime, logdate, then
// arrays of tag ids, avg, sum, max, min, median, samplecount).
QString insertHourRows(const SqlDialect &dialect);
// The raw values of an hour, for a pass that computes hours itself: (from, to).
QString selectRawValues(const SqlDialect &dialect);

// Pass state.
QString selectState(const SqlDialect &dialect);
QString updateState(const SqlDialect &dialect); // (complete_until, last id, updated)
QString insertState(const SqlDialect &dialect); // (complete_until, last id, updated)
QString maxTagLogId(const SqlDialect &dialect);
QString oldestTagLog(const SqlDialect &dialect);
// UTC hours (ms / 3600000) of rows that arrived after a pass, before an
// instant: (last id, before).
QString lateHours(const SqlDialect &dialect);

} // namespace AgrStatements
