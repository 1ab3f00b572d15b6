#pragma once

// Single values of the history: a tag's latest value and change time, the
// value nearest to an instant, changes and means over an interval or a
// local calendar period, and statistics of an aggregate row. NaN when there
// is none. Whole hours that the aggregation completed are read from their
// hour rows, the rest from the raw values.
//
// Thread: the connection's.

#include "db/history/historytypes.h"
#include "protocol/user/queryvaluerequest.h"

#include <QList>
#include <QString>

class DbConnection;
struct HistorySettings;

class SingleValues {
public:
    SingleValues(DbConnection &connection, const HistorySettings &settings);

    double getTagLatestValue(int tagid);
    double getTagLastChangeTime(int tagid);
    double getLogNearestToDate(qint64 time, int tagid);
    double getLatestNonNullValue(int tagid);
    double getDifferencesBetween(qint64 start, qint64 end, int tagID);
    double getTagValueChangeBetween(int tagID, qint64 start, qint64 end);
    // The mean over [start, end); *ok false when there is no value.
    double getAverageTagValue(int tagID, qint64 start, qint64 end, bool *ok);
    double getAverageTagValue(int tagID, PeriodType period, qint64 time);
    double getStatsForTag(int tagid, qint64 dateval, StatsTable table, StatsType type);
    // max - min of the period row that contains day, in the table of the
    // report type code (of 3-8, 9-14, 15-20: hour, hour, day, week, month, year).
    double getChange(int tagID, qint64 day, int reportType);
    // The local calendar period of the request's unit (the previous one, or
    // the current one up to now): its mean, or its maximum minus minimum.
    double getPreviousAverages(const pQueryValueRequest_t &request);
    double getPreviousDifferences(const pQueryValueRequest_t &request);
    double getDifferencesWithinCurrent(const pQueryValueRequest_t &request);
    double getAveragesWithinCurrent(const pQueryValueRequest_t &request);
    // Text of the mean per tag over [start, end), numbers only, for
    // queryCustomCommand(transno, text).
    QString getReportQuery(const QList<int> &tags, qint64 start, qint64 end) const;

private:
    struct IntervalStats;
    bool intervalStats(int tag, qint64 start, qint64 end, IntervalStats *out);
    double periodStatistic(int tag, qint64 at, StatsTable table, StatsType type);
    bool requestStats(const pQueryValueRequest_t &request, int shift, IntervalStats *out);

    DbConnection &m_connection;
    const HistorySettings &m_settings;
};
