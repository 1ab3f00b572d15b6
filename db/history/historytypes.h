#pragma once

// Codes and results of the history readers (trend, report, statistics and
// single-value queries). Results are plain values: a worker thread fills
// one and hands a copy to whoever asked.

#include "core/records/logrecords.h"

#include <QList>
#include <QMetaType>
#include <QStringList>
#include <QVariant>
#include <QVector>

// Which table a query reads.
enum PeriodType : int {
    PeriodRaw = 0, // tag_log
    PeriodMinuteTable = 1, // no minute table exists: read from tag_log
    PeriodHourTable = 2,
    PeriodDayTable = 3,
    PeriodWeekTable = 4,
    PeriodMonthTable = 5,
    PeriodYearTable = 6,
    PeriodRecent = 7, // tag_log_recent
};

// The aggregate table of a statistics look-up.
enum StatsTable : int {
    StatsHourTable = 0,
    StatsDayTable = 1,
    StatsWeekTable = 2,
    StatsMonthTable = 3,
    StatsYearTable = 4,
};

// The statistic of a look-up.
enum StatsType : int {
    StatsAvg = 0,
    StatsSum = 1,
    StatsMax = 2,
    StatsMin = 3,
    StatsMedian = 4,
    StatsRange = 5, // data_max - data_min
};

struct HistoryLimits {
    // Rows a reader returns at most unless the caller asks for fewer.
    static constexpr int DefaultRowLimit = 100000;
    // Raw values of a sampled trend drawn at random.
    static constexpr int SampleSize = 1000;
};

// The rows of a tag-log reader: at most rowLimit; truncated when more
// matched (rows then holds the first rowLimit in the reader's order). error
// is empty when the query ran (no rows is then a real answer).
struct TagLogResult {
    QList<TagLog> rows;
    bool truncated = false;
    int rowLimit = 0;
    QString error;

    bool ok() const { return error.isEmpty(); }
};

// A report table: named columns and rows of values, bounded like
// TagLogResult. Times are milliseconds since the epoch.
struct HistoryTable {
    QStringList columns;
    QVector<QVector<QVariant>> rows;
    bool truncated = false;
    int rowLimit = 0;
    QString error;

    bool ok() const { return error.isEmpty(); }
};

Q_DECLARE_METATYPE(PeriodType)
Q_DECLARE_METATYPE(StatsTable)
Q_DECLARE_METATYPE(StatsType)
Q_DECLARE_METATYPE(TagLogResult)
Q_DECLARE_METATYPE(HistoryTable)
