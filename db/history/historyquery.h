#pragma once

// The statements of the history readers, per dialect. Client texts (tag
// filters, keywords, station names, saved-query names) and bounds reach SQL
// only as bound values ("?", in text order), LIKE wildcards in them match
// themselves, and a filter without terms is refused rather than read as
// "every tag". Every statement orders its rows before any row limit.

#include "db/history/historycalendar.h"
#include "db/history/historytypes.h"
#include "protocol/user/reportquerydata.h"

#include <QString>
#include <QVariantList>
#include <QVector>

class SqlDialect;

struct SqlStatement {
    QString text;
    QVariantList values;
};

// [start, end) of a query; a bound that is missing is open.
struct HistoryInterval {
    bool ok = false;
    bool hasStart = false;
    bool hasEnd = false;
    qint64 start = 0;
    qint64 end = 0;
};

// Conditions joined by AND, with their values in text order.
struct SqlConditions {
    QStringList terms;
    QVariantList values;
    QString fromExtra; // ", tags, channels" for a name filter

    void add(const QString &term, const QVariantList &v = {})
    {
        terms << term;
        values << v;
    }
    void add(const SqlConditions &other)
    {
        terms << other.terms;
        values << other.values;
        fromExtra += other.fromExtra;
    }
    QString where() const;
};

// What a reader of raw values reads: some tags over [start, end) of
// tag_log (or tag_log_recent), every row or only those with a value, and a
// data range on the value.
struct RawSelection {
    QList<int> tags;
    qint64 start = 0;
    qint64 end = 0;
    bool recent = false;
    bool onlyValues = false;
    qorv::qRti::user::DataRangeDef range; // ftip 0: every value
};

class HistoryQuery {
public:
    using ReportQueryJsonData = qorv::qRti::user::ReportQueryJsonData;
    using DataRangeDef = qorv::qRti::user::DataRangeDef;

    // now: the moment the query runs (ms).
    HistoryQuery(const SqlDialect &dialect, const HistoryCalendar &calendar, qint64 now);

    // The interval of the request by its kind (intervaltip); ok false for
    // an unknown kind or calendar unit.
    HistoryInterval interval(const ReportQueryJsonData &rq) const;
    // The interval as a closed range: an open start is 0, an open end now.
    bool closedInterval(const ReportQueryJsonData &rq, qint64 *start, qint64 *end) const;

    // Conditions on the table aliased L.
    SqlConditions timeConditions(const HistoryInterval &interval) const;
    bool tagConditions(const ReportQueryJsonData &rq, SqlConditions *out, QString *error) const;
    SqlConditions tagIdConditions(const QList<int> &tags) const;
    // The ids of the tags a channel, station or keyword filter matches.
    bool filteredTagIds(
        const ReportQueryJsonData &rq, int limit, SqlStatement *out, QString *error) const;
    // The data range on a value expression ("L.data_value", a statistic).
    SqlConditions valueConditions(const DataRangeDef &range, const QString &value) const;
    // Tags, time interval and data range (on value) of a request.
    bool requestConditions(const ReportQueryJsonData &rq, const QString &value, SqlConditions *out,
        QString *error) const;

    QString rawTable() const;
    QString recentTable() const;
    // The aggregate table of an hour … year period; empty for other kinds.
    QString aggregateTable(PeriodType period) const;
    // The table a report reads (contentType, and periodTip for aggregates);
    // empty when there is none (minute aggregates).
    QString tableFor(const ReportQueryJsonData &rq) const;
    // The aggregate table of a statistics report: by periodTip, hour by default.
    QString statisticsTable(const ReportQueryJsonData &rq) const;
    // The statistic of repTip 21..26 on the alias L.
    static QString statistic(int repTip);
    static QString statistic(StatsType type);

    // ---- Raw values by tag and time (SqlDialect::timeSlice) ----
    // Conditions on the raw table aliased L for tags over [start, end): the
    // tags, the time slices of the range that the index seeks, the range
    // itself and, on PostgreSQL, the monthly children it can touch. One
    // tag's range never reads another tag's rows.
    SqlConditions tagTimeConditions(const QList<int> &tags, qint64 start, qint64 end) const;
    // The rows of a selection within [from, to) in time order (newest first
    // when asked), ties by tag: (tag id, value, time), or (time, tag id,
    // value) for a report table. The order follows the index slice by
    // slice, so that the database sorts a slice at a time.
    SqlStatement rawRows(
        const RawSelection &sel, qint64 from, qint64 to, bool newestFirst, bool timeFirst) const;
    // The first row of a tag at or after `from` (before `to`) in one slice:
    // (tag id, value, time); bound values slice, tag, from, to.
    SqlStatement firstRowInSlice(bool recent) const;
    // Two times around every raw row: the start of the first slice and the
    // start of the last one (their minimum and maximum logtime on Oracle).
    SqlStatement rawBounds(bool recent) const;

    // Statements. `limit` bounds the rows; readers pass one more than they
    // keep to learn whether there were more.
    bool statistics(
        const ReportQueryJsonData &rq, int limit, SqlStatement *out, QString *error) const;
    // At most size raw values drawn at random (a dialect that sorts the
    // range by a random key: SqlDialect::samplesBySeeks is false).
    SqlStatement randomSample(
        const QList<int> &tags, qint64 start, qint64 end, bool recent, int size) const;
    // For each probe, the tag's first row at or after the instant, before
    // the probe's end, in the instant's time slice or the next one; failing
    // that its last row before the instant, from the probe's start, in the
    // instant's slice or the one before: all in one statement
    // (SqlDialect::samplesByLateralSeeks). Rows: tag id, value, time.
    struct SampleProbe {
        int tag = 0;
        qint64 from = 0;
        qint64 at = 0;
        qint64 end = 0;
    };
    SqlStatement lateralSample(
        const QVector<SampleProbe> &probes, qint64 start, qint64 end, bool recent) const;
    // Median of an aggregate table per row: tag id, value, time.
    SqlStatement aggregateRows(
        const QList<int> &tags, PeriodType period, qint64 start, qint64 end, int limit) const;
    // Raw values behind the month rows from the month of start to end.
    SqlStatement estimatedRawCount(const QList<int> &tags, qint64 start, qint64 end) const;
    // The report table of aggregated values: count > 0 the newest count
    // rows, newest first; count < 0 the oldest -count rows, newest first.
    // Raw values (contentType 0) are read by RawRowStream.
    bool tagLogTable(
        const ReportQueryJsonData &rq, int count, SqlStatement *out, QString *error) const;
    // Statistics top to bottom: count > 0 the oldest count rows, count < 0
    // the newest -count rows, both oldest first.
    bool statisticsTable(
        const ReportQueryJsonData &rq, int count, SqlStatement *out, QString *error) const;
    bool alarmLog(
        const ReportQueryJsonData &rq, int limit, SqlStatement *out, QString *error) const;
    SqlStatement newestAlarms(int count) const;
    bool eventLog(
        const ReportQueryJsonData &rq, int limit, SqlStatement *out, QString *error) const;
    // Sums and counts of raw values per tag and bucket of bucketMs:
    // (tag id, bucket number, sum, count).
    SqlStatement rawBuckets(
        const QList<int> &tags, qint64 start, qint64 end, qint64 bucketMs) const;
    // Count, sum, minimum and maximum of raw values per tag: (tag id, sum,
    // count, min, max).
    SqlStatement rawStats(const QList<int> &tags, qint64 start, qint64 end) const;
    // Sums and counts of hour rows per tag: (tag id, logtime, sum, count).
    SqlStatement hourSums(const QList<int> &tags, qint64 start, qint64 end) const;
    // The mean per tag of raw values in [start, end) as text with numbers
    // only, for a worker's custom query.
    QString reportQuery(const QList<int> &tags, qint64 start, qint64 end) const;

    // An ordered SELECT cut to its first `limit` rows.
    QString limited(const QString &orderedSelect, int limit) const;

private:
    bool nameFilter(
        const qorv::qRti::user::TagFilterDef &filter, SqlConditions *out, QString *error) const;

    const SqlDialect &m_dialect;
    HistoryCalendar m_calendar;
    qint64 m_now;
};
