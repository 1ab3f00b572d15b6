/*
 * Builds two report tables over calendar buckets. Both start with bucketReport, which resolves the
 * tags, closes the time interval and cuts it into buckets, capped so that buckets times tags stays
 * within the row limit. readAveragesTable adds each tag's sums and counts into those buckets,
 * taking complete hours from aggregated hour rows and everything else from raw values in fixed
 * slices, and then divides. readDifferencesTable uses a TagValueLookup per tag to get the value at
 * each bucket boundary and the difference between them.
 */
#include "db/history/periodreports.h"

#include "db/aggregation/aggregator.h"
#include "db/connection/dbconnection.h"
#include "db/history/historyreader.h"
#include "db/history/historyrows_p.h"
#include "db/history/historysettings.h"
#include "db/history/rawrowstream.h"
#include "db/history/tagvaluelookup_p.h"

#include <QDateTime>
#include <QSqlQuery>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

using namespace qorv::qRti::user;
using namespace Internal;

namespace {

constexpr qint64 kHourMs = 3600000;

// The buckets of an averages or differences report: local calendar periods
// of timeFactor units of periodTip from the period that holds the start up
// to the end.
struct Buckets {
    CalendarUnit unit = CalendarUnit::Hour;
    // starts holds one entry more than there are buckets: bucket i spans starts[i] up to
    // starts[i+1].
    QVector<qint64> starts; // and the end of the last one
    bool truncated = false;
};

bool makeBuckets(const HistoryCalendar &cal, const ReportQueryJsonData &rq, qint64 start,
    qint64 end, int limit, Buckets *b, QString *error)
{
    if (!HistoryCalendar::unitFromPeriodTip(rq.reptypedef.periodTip, &b->unit)) {
        *error = QStringLiteral("unknown report unit %1").arg(rq.reptypedef.periodTip);
        return false;
    }
    // A timeFactor of zero or below counts as one unit.
    const int factor = qMax(1, rq.reptypedef.timeFactor);
    // The first bucket begins at the period that holds start, so it can begin earlier: a start of
    // 10:20 with hourly buckets begins at 10:00.
    qint64 t = cal.periodStart(b->unit, start);
    while (t < end) {
        // Stopping here drops the rest of the interval and marks the table truncated.
        if (b->starts.size() > limit) {
            b->truncated = true;
            break;
        }
        b->starts << t;
        t = cal.addPeriods(b->unit, t, factor);
    }
    if (b->starts.isEmpty()) {
        *error = QStringLiteral("an empty time interval");
        return false;
    }
    // The start after the last kept bucket closes that bucket, even when truncation ended the loop
    // before reaching end.
    b->starts << t;
    return true;
}

// The tags, the buckets and the row limit of an averages or differences
// report: one row per bucket and tag, so the buckets bound the rows.
bool bucketReport(DbConnection &connection, const HistorySettings &settings,
    const ReportQueryJsonData &rq, HistoryTable *table, QList<int> *tags, Buckets *b)
{
    table->rowLimit = rowLimitFor(settings.rowLimit, rq);
    if (!connection.checkIsOpen()) {
        table->error = QStringLiteral("no database connection");
        return false;
    }
    const HistoryCalendar &cal = settings.calendar;
    const HistoryQuery q(connection.dialect(), cal, QDateTime::currentMSecsSinceEpoch());
    qint64 start = 0;
    qint64 end = 0;
    if (!HistoryReader(connection, settings).resolveTagIds(rq, tags, &table->error))
        return false;
    if (!q.closedInterval(rq, &start, &end)) {
        table->error = QStringLiteral("unknown time interval");
        return false;
    }
    // For example, a limit of 100000 rows over 4 tags allows 25000 buckets; an empty tag list
    // still divides by one.
    const int maxBuckets = qMax(1, table->rowLimit / qMax(1, tags->size()));
    if (!makeBuckets(cal, rq, start, end, maxBuckets, b, &table->error))
        return false;
    table->truncated = b->truncated;
    return true;
}

} // namespace

PeriodReports::PeriodReports(DbConnection &connection, const HistorySettings &settings)
    : m_connection(connection)
    , m_settings(settings)
{
}

HistoryTable PeriodReports::readAveragesTable(const ReportQueryJsonData &rq)
{
    HistoryTable table;
    QList<int> tags;
    Buckets b;
    if (!bucketReport(m_connection, m_settings, rq, &table, &tags, &b))
        return table;
    const HistoryQuery q(
        m_connection.dialect(), m_settings.calendar, QDateTime::currentMSecsSinceEpoch());
    const qint64 first = b.starts.first();
    const qint64 last = b.starts.last();

    // Each tag gets one (sum, count) pair per bucket. The average is total sum over total count,
    // so hour rows and raw slices are weighted by how many values they hold.
    std::map<int, QVector<QPair<double, qint64>>> sums;
    for (int tag : qAsConst(tags))
        sums[tag] = QVector<QPair<double, qint64>>(b.starts.size() - 1, qMakePair(0.0, qint64(0)));
    auto fold = [&](int tag, qint64 at, double sum, qint64 count) {
        auto it = sums.find(tag);
        if (it == sums.end() || count <= 0 || std::isnan(sum))
            return;
        // upper_bound finds the first start after at, and the bucket is the one before it. With
        // starts 0, 3600000 and 7200000, an at of 3600000 lands in bucket 1; times before the
        // first start or from the last start on are dropped.
        const auto pos = std::upper_bound(b.starts.cbegin(), b.starts.cend(), at);
        const int index = int(pos - b.starts.cbegin()) - 1;
        if (index < 0 || index >= it->second.size())
            return;
        it->second[index].first += sum;
        it->second[index].second += count;
    };
    bool more = false;
    // Whole hours that the aggregation completed come from the hour rows,
    // the rest from the raw values. An hour row that a bucket boundary cuts
    // (days of a half-hour zone) is read raw instead.
    QList<QPair<qint64, qint64>> raw;
    qint64 rawFrom = first;
    // Units below an hour read everything raw; only hour buckets and longer ones may use the hour
    // rows.
    if (b.unit >= CalendarUnit::Hour) {
        // Hour rows are used only up to where the aggregation is complete, and never past the last
        // bucket.
        const qint64 complete = qMin(Aggregator::completeUntil(m_connection), last);
        // hourFrom rounds first up to a whole hour (10:20 gives 11:00, 10:00 stays 10:00), while
        // hourTo rounds down. Only whole hours inside the range therefore come from hour rows.
        const qint64 hourFrom = HistoryCalendar::hourStart(first + kHourMs - 1);
        const qint64 hourTo = HistoryCalendar::hourStart(complete);
        if (hourFrom < hourTo) {
            std::set<qint64> cut;
            for (qint64 start : qAsConst(b.starts)) {
                const qint64 h = HistoryCalendar::hourStart(start);
                // A bucket that starts mid-hour, such as 10:30 in a half-hour zone, splits that
                // hour. Its hour row is skipped here, and the hour is read raw instead.
                if (h != start && h >= hourFrom && h < hourTo)
                    cut.insert(h);
            }
            if (!readRows(
                    m_connection.database(), q.hourSums(tags, hourFrom, hourTo),
                    std::numeric_limits<int>::max(),
                    [&](const QSqlQuery &r) {
                        const qint64 h = r.value(1).toLongLong();
                        if (cut.count(h) == 0)
                            fold(
                                r.value(0).toInt(), h, number(r.value(2)), r.value(3).toLongLong());
                    },
                    &more, &table.error))
                return table;
            // The raw parts are the head before the first whole hour and each cut hour; the tail
            // then runs from hourTo.
            raw << qMakePair(first, hourFrom);
            for (qint64 h : cut)
                raw << qMakePair(h, h + kHourMs);
            rawFrom = hourTo;
        }
    }
    raw << qMakePair(rawFrom, last);
    // Only where the log holds rows: a range from 1970 without aggregates
    // would be sought slice by slice through empty time.
    qint64 rowsFrom = 0;
    qint64 rowsTo = 0;
    if (!RawRowStream::tableBounds(
            m_connection.database(), q, false, &rowsFrom, &rowsTo, &table.error)) {
        // tableBounds returns false both on a failure (with an error set) and on an empty raw
        // table. Only the failure aborts; an empty table leaves just the hour rows.
        if (!table.ok())
            return table;
        raw.clear();
    }
    // Quarter hours nest in the local days of every zone; minutes in minutes.
    const qint64 slice = b.unit == CalendarUnit::Minute ? 60000 : 900000;
    for (auto part : qAsConst(raw)) {
        // Clipping each part to the table's bounds keeps the slice queries to times where rows
        // exist.
        part.first = qMax(part.first, rowsFrom);
        part.second = qMin(part.second, rowsTo);
        if (part.first < part.second
            && !readRows(
                m_connection.database(), q.rawBuckets(tags, part.first, part.second, slice),
                std::numeric_limits<int>::max(),
                [&](const QSqlQuery &r) {
                    fold(r.value(0).toInt(), r.value(1).toLongLong() * slice, number(r.value(2)),
                        r.value(3).toLongLong());
                },
                &more, &table.error))
            return table;
    }

    table.columns << QStringLiteral("time");
    for (int tag : qAsConst(tags))
        table.columns << QStringLiteral("tag%1").arg(tag);
    for (int i = 0; i + 1 < b.starts.size(); ++i) {
        QVector<QVariant> row {b.starts.at(i)};
        for (int tag : qAsConst(tags)) {
            const QPair<double, qint64> &s = sums[tag][i];
            // A bucket with no values gives a null double, not zero.
            row << (s.second > 0 ? QVariant(s.first / double(s.second))
                                 : QVariant(QVariant::Double));
        }
        table.rows << row;
    }
    return table;
}

HistoryTable PeriodReports::readDifferencesTable(const ReportQueryJsonData &rq)
{
    HistoryTable table;
    QList<int> tags;
    Buckets b;
    if (!bucketReport(m_connection, m_settings, rq, &table, &tags, &b))
        return table;
    const HistoryQuery q(
        m_connection.dialect(), m_settings.calendar, QDateTime::currentMSecsSinceEpoch());
    table.columns = QStringList {QStringLiteral("tag_id"), QStringLiteral("RecordTime"),
        QStringLiteral("RecordValue"), QStringLiteral("PreviousRecordTime"),
        QStringLiteral("PreviousRecordValue"), QStringLiteral("change"), QStringLiteral("state")};
    // NaN from the look-up becomes a null double cell.
    auto nullable
        = [](double v) { return std::isnan(v) ? QVariant(QVariant::Double) : QVariant(v); };
    for (int tag : qAsConst(tags)) {
        TagValueLookup lookup(m_connection.database(), q, tag);
        // A tag's buckets stop at the first failing look-up, which then ends the whole report
        // below.
        for (int i = 0; i + 1 < b.starts.size() && lookup.ok(); ++i) {
            const qint64 from = b.starts.at(i);
            const qint64 to = b.starts.at(i + 1);
            const double change = lookup.difference(from, to);
            table.rows << QVector<QVariant> {tag, to, nullable(lookup.at(to).value), from,
                nullable(lookup.at(from).value), nullable(change),
                std::isnan(change) ? QStringLiteral("dscnt") : QStringLiteral("cnt")};
        }
        if (!lookup.ok()) {
            table.error = m_connection.lastError();
            // If the connection reports no error text, a generic message is used instead.
            if (table.error.isEmpty())
                table.error = QStringLiteral("value look-up failed");
            return table;
        }
    }
    return table;
}
