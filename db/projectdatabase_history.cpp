// History readers: tag logs and trends (all values, sampled, averages,
// differences, statistics), report tables and their models, single values
// and saved queries.
//
// Every statement comes from HistoryQuery (bound values, ordered before its
// row limit); every reader fetches at most one row more than it keeps, to
// say whether the limit cut the answer.

#include "db/dblogging.h"
#include "db/history/historyquery.h"
#include "db/history/historytablemodel.h"
#include "db/projectdatabase.h"
#include "db/projectdatabase_p.h"

#include <QDataStream>
#include <QJsonDocument>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStandardItemModel>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>

using namespace qorv::qRti::user;

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr qint64 kDayMs = 86400000;
// Tags a channel, station or keyword filter may name.
constexpr int kMaxFilteredTags = 10000;

enum ReportModel : int {
    AlarmLogModel,
    EventLogModel,
    TagLogModel,
    TagStatsModel,
    AveragesModel,
    DifferencesModel,
    IntervalStatsModel,
};

double number(const QVariant &v)
{
    bool ok = false;
    const double d = v.toDouble(&ok);
    return v.isNull() || !ok ? NaN : d;
}

// Runs a statement and hands each of its first `keep` rows to row(); *more
// tells whether another row followed. False (with *error) when it failed.
bool readRows(const QSqlDatabase &db, const SqlStatement &st, int keep,
    const std::function<void(const QSqlQuery &)> &row, bool *more, QString *error)
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    bool ok = st.values.isEmpty() ? query.exec(st.text) : query.prepare(st.text);
    if (ok && !st.values.isEmpty()) {
        for (const QVariant &v : st.values)
            query.addBindValue(v);
        ok = query.exec();
    }
    if (!ok) {
        ProjectDatabase::logQueryError(query);
        *error = query.lastError().text();
        return false;
    }
    int n = 0;
    *more = false;
    while (query.next()) {
        if (n == keep) {
            *more = true;
            break;
        }
        row(query);
        ++n;
    }
    return true;
}

// Column 0 of the first row as a number; NaN for none, null or failure.
double scalarOf(const QSqlDatabase &db, const SqlStatement &st)
{
    double value = NaN;
    bool more = false;
    QString error;
    readRows(
        db, st, 1, [&](const QSqlQuery &q) { value = number(q.value(0)); }, &more, &error);
    return value;
}

int rowLimitFor(int limit, const ReportQueryJsonData &rq)
{
    return rq.limitRowCount > 0 ? qMin(rq.limitRowCount, limit) : limit;
}

TagLog tagLogRow(const QSqlQuery &q)
{
    TagLog t;
    t.logId = -1;
    t.tagId = q.value(0).toInt();
    t.value = number(q.value(1));
    t.logtime = q.value(2).toLongLong();
    return t;
}

// The buckets of an averages or differences report: local calendar periods
// of timeFactor units of periodTip from the period that holds the start up
// to the end.
struct Buckets {
    CalendarUnit unit = CalendarUnit::Hour;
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
    const int factor = qMax(1, rq.reptypedef.timeFactor);
    qint64 t = cal.periodStart(b->unit, start);
    while (t < end) {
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
    b->starts << t;
    return true;
}

// The tags, the buckets and the row limit of an averages or differences
// report: one row per bucket and tag, so the buckets bound the rows.
bool bucketReport(ProjectDatabase &db, const ReportQueryJsonData &rq, HistoryTable *table,
    QList<int> *tags, Buckets *b)
{
    table->rowLimit = rowLimitFor(db.historyRowLimit(), rq);
    if (!db.checkIsOpen()) {
        table->error = QStringLiteral("no database connection");
        return false;
    }
    const HistoryCalendar cal = db.historyCalendar();
    const HistoryQuery q(db.dialect(), cal, QDateTime::currentMSecsSinceEpoch());
    qint64 start = 0;
    qint64 end = 0;
    if (!db.resolveTagIds(rq, tags, &table->error))
        return false;
    if (!q.closedInterval(rq, &start, &end)) {
        table->error = QStringLiteral("unknown time interval");
        return false;
    }
    const int maxBuckets = qMax(1, table->rowLimit / qMax(1, tags->size()));
    if (!makeBuckets(cal, rq, start, end, maxBuckets, b, &table->error))
        return false;
    table->truncated = b->truncated;
    return true;
}

// The nearest values of a tag at an instant, from three prepared look-ups
// reused for every instant of a report.
class TagValueLookup {
public:
    TagValueLookup(const QSqlDatabase &db, const HistoryQuery &q, int tag)
        : m_at(db)
        , m_lower(db)
        , m_upper(db)
        , m_tag(tag)
    {
        const SqlStatement at = q.tagRowNear(tag, 0, true, false);
        const SqlStatement lower = q.tagRowNear(tag, 0, true, true);
        const SqlStatement upper = q.tagRowNear(tag, 0, false, true);
        for (auto p : {std::make_pair(&m_at, at.text), std::make_pair(&m_lower, lower.text),
                 std::make_pair(&m_upper, upper.text)}) {
            p.first->setForwardOnly(true);
            if (!p.first->prepare(p.second)) {
                ProjectDatabase::logQueryError(*p.first);
                m_ok = false;
            }
        }
    }

    bool ok() const { return m_ok; }

    struct Row {
        bool found = false;
        qint64 time = 0;
        double value = NaN;
    };
    // The latest row at or before t (its value may be null).
    Row at(qint64 t) { return run(m_at, t); }
    // The latest value at or before t, and the earliest at or after it.
    Row lower(qint64 t) { return run(m_lower, t); }
    Row upper(qint64 t) { return run(m_upper, t); }

    // The nearer of the two neighbours, the earlier on a tie.
    Row nearest(qint64 t)
    {
        const Row lo = lower(t);
        const Row hi = upper(t);
        if (!lo.found || (hi.found && t - lo.time > hi.time - t))
            return hi;
        return lo;
    }

    // The change over [start, end): the end value is the latest at or before
    // end unless the earliest after it is strictly nearer; the start value
    // the nearer neighbour of start. NaN when one is missing or the start
    // value comes after the end value.
    double difference(qint64 start, qint64 end)
    {
        Row e = lower(end);
        if (!e.found)
            return NaN;
        const Row after = upper(end);
        if (after.found && after.time - end < end - e.time)
            e = after;
        const Row s = nearest(start);
        if (!s.found || s.time > e.time)
            return NaN;
        return e.value - s.value;
    }

private:
    Row run(QSqlQuery &q, qint64 t)
    {
        Row r;
        q.bindValue(0, m_tag);
        q.bindValue(1, t);
        if (!q.exec()) {
            ProjectDatabase::logQueryError(q);
            m_ok = false;
            return r;
        }
        if (q.next()) {
            r.found = true;
            r.time = q.value(0).toLongLong();
            r.value = number(q.value(1));
        }
        q.finish();
        return r;
    }

    QSqlQuery m_at;
    QSqlQuery m_lower;
    QSqlQuery m_upper;
    int m_tag;
    bool m_ok = true;
};

} // namespace

// ---- Limits ----

void ProjectDatabase::registerHistoryTypes()
{
    static const bool registered = [] {
        using Query = qorv::qRti::user::ReportQueryJsonData;
        qRegisterMetaType<Query>();
        qRegisterMetaType<Query>("ReportQueryJsonData");
        qRegisterMetaType<QList<Query>>();
        qRegisterMetaType<QList<Query>>("QList<ReportQueryJsonData>");
        qRegisterMetaType<pQueryValueRequest_t>("pQueryValueRequest_t");
        qRegisterMetaType<QList<TagLog>>("QList<TagLog>");
        qRegisterMetaType<PeriodType>("PeriodType");
        qRegisterMetaType<StatsTable>("StatsTable");
        qRegisterMetaType<StatsType>("StatsType");
        qRegisterMetaType<TagLogResult>("TagLogResult");
        qRegisterMetaType<HistoryTable>("HistoryTable");
        return true;
    }();
    Q_UNUSED(registered)
}

void ProjectDatabase::setHistoryRowLimit(int rows)
{
    d_func()->historyRowLimit = qMax(1, rows);
}

int ProjectDatabase::historyRowLimit() const
{
    return d_func()->historyRowLimit;
}

// ---- Tag logs ----

bool ProjectDatabase::resolveTagIds(const ReportQueryJsonData &rq, QList<int> *tags, QString *error)
{
    Q_D(ProjectDatabase);
    if (rq.tagfilter.ftip == TagFilterById) {
        *tags = rq.tagfilter.itemIdList;
        if (tags->isEmpty())
            *error = QStringLiteral("no tags chosen");
        return !tags->isEmpty();
    }
    const HistoryQuery q(d->dialect, d->calendar, QDateTime::currentMSecsSinceEpoch());
    SqlStatement st;
    if (!q.filteredTagIds(rq, kMaxFilteredTags + 1, &st, error))
        return false;
    bool more = false;
    tags->clear();
    if (!readRows(
            d->db(), st, kMaxFilteredTags,
            [&](const QSqlQuery &row) { tags->append(row.value(0).toInt()); }, &more, error))
        return false;
    if (more) {
        *error = QStringLiteral("the tag filter matches more than %1 tags").arg(kMaxFilteredTags);
        return false;
    }
    if (tags->isEmpty())
        *error = QStringLiteral("the tag filter matches no tag");
    return !tags->isEmpty();
}

TagLogResult ProjectDatabase::readTagLogs(const ReportQueryJsonData &rq)
{
    TagLogResult out;
    out.rowLimit = rowLimitFor(historyRowLimit(), rq);
    if (!checkIsOpen()) {
        out.error = lastError().isEmpty() ? QStringLiteral("no database connection") : lastError();
        return out;
    }
    const int rep = rq.reptypedef.repTip;
    if (rep == ReportAllValues)
        tagLogs_alldata(rq, out);
    else if (rep == ReportSampled)
        tagLogs_sampled(rq, out);
    else if (rep == ReportAverages)
        tagLogs_averages(rq, out);
    else if (rep == ReportDifferences)
        tagLogs_differences(rq, out);
    else if (rep >= ReportStatAvg && rep <= ReportStatRange)
        tagLogs_stats(rq, out);
    // Any other report type has no rows.
    return out;
}

QList<TagLog> ProjectDatabase::tagLogs(const ReportQueryJsonData &rq, qint64 transno)
{
    const TagLogResult r = readTagLogs(rq);
    emit responseForTagLogs(transno, r.rows);
    if (r.truncated)
        emit rowLimitReached(transno, r.rowLimit);
    return r.rows;
}

namespace {

// Reads a tag-log statement into out, up to its row limit.
bool readTagLogRows(const QSqlDatabase &db, const SqlStatement &st, TagLogResult &out)
{
    return readRows(
        db, st, out.rowLimit - out.rows.size(),
        [&](const QSqlQuery &row) { out.rows.append(tagLogRow(row)); }, &out.truncated, &out.error);
}

} // namespace

namespace {

using StatementBuilder
    = bool (HistoryQuery::*)(const ReportQueryJsonData &, int, SqlStatement *, QString *) const;

// The rows of a statement that a HistoryQuery member builds for the request.
bool readBuilt(
    ProjectDatabase &db, StatementBuilder build, const ReportQueryJsonData &rq, TagLogResult &out)
{
    if (out.rowLimit <= 0)
        out.rowLimit = rowLimitFor(db.historyRowLimit(), rq);
    const HistoryQuery q(db.dialect(), db.historyCalendar(), QDateTime::currentMSecsSinceEpoch());
    SqlStatement st;
    return (q.*build)(rq, out.rowLimit + 1, &st, &out.error)
        && readTagLogRows(db.database(), st, out);
}

} // namespace

bool ProjectDatabase::fillLogsForQuery(const QString &sql, TagLogResult &out)
{
    if (out.rowLimit <= 0)
        out.rowLimit = historyRowLimit();
    if (!checkIsOpen()) {
        out.error = QStringLiteral("no database connection");
        return false;
    }
    SqlStatement st;
    st.text = sql;
    return readTagLogRows(database(), st, out);
}

bool ProjectDatabase::tagLogs_alldata(const ReportQueryJsonData &rq, TagLogResult &out)
{
    return readBuilt(*this, &HistoryQuery::allValues, rq, out);
}

bool ProjectDatabase::tagLogs_stats(const ReportQueryJsonData &rq, TagLogResult &out)
{
    return readBuilt(*this, &HistoryQuery::statistics, rq, out);
}

// A trend reads raw values for short spans and aggregate rows for long
// ones: at most SampleSize raw values drawn at random, or the medians of
// hours, days or months, chosen by the span in hours and by the raw values
// behind the month rows. A retention window that covers the span is read
// instead of tag_log.
bool ProjectDatabase::tagLogs_sampled(const ReportQueryJsonData &rq, TagLogResult &out)
{
    Q_D(ProjectDatabase);
    if (out.rowLimit <= 0)
        out.rowLimit = rowLimitFor(d->historyRowLimit, rq);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const HistoryQuery q(d->dialect, d->calendar, now);
    QList<int> tags;
    qint64 start = 0;
    qint64 end = 0;
    if (!resolveTagIds(rq, &tags, &out.error))
        return false;
    if (!q.closedInterval(rq, &start, &end)) {
        out.error = QStringLiteral("unknown time interval");
        return false;
    }
    const qint64 hours = (end - start) / 3600000;
    const int sample = qMin(HistoryLimits::SampleSize, out.rowLimit);
    SqlStatement st;
    if (d->recentDbMaxdays >= 1 && now - d->recentDbMaxdays * kDayMs <= start) {
        st = q.randomSample(tags, start, end, true, sample);
    } else {
        const double w = scalarOf(d->db(), q.estimatedRawCount(tags, start, end));
        const qint64 raw = std::isnan(w) ? 0 : qint64(w);
        PeriodType period = PeriodRaw;
        if (hours <= 47) {
            period = PeriodRaw;
        } else if (hours <= 719) {
            period
                = qint64(double(hours) / 720.0 * double(raw)) > 1999 ? PeriodHourTable : PeriodRaw;
        } else if (hours <= 8765) {
            period = raw <= 1999 ? PeriodRaw : raw > 23999 ? PeriodDayTable : PeriodHourTable;
        } else {
            period = raw <= 1999 ? PeriodRaw
                : raw <= 23999   ? PeriodHourTable
                : raw <= 729999  ? PeriodDayTable
                                 : PeriodMonthTable;
        }
        if (period == PeriodRaw) {
            st = q.randomSample(tags, start, end, false, sample);
        } else {
            // From the period that holds the start: the first bucket counts too.
            const CalendarUnit unit = period == PeriodHourTable ? CalendarUnit::Hour
                : period == PeriodDayTable                      ? CalendarUnit::Day
                                                                : CalendarUnit::Month;
            st = q.aggregateRows(
                tags, period, d->calendar.periodStart(unit, start), end, out.rowLimit + 1);
        }
    }
    return readTagLogRows(d->db(), st, out);
}

bool ProjectDatabase::tagLogs_averages(const ReportQueryJsonData &rq, TagLogResult &out)
{
    const HistoryTable table = readAveragesTable(rq);
    if (out.rowLimit <= 0)
        out.rowLimit = rowLimitFor(historyRowLimit(), rq);
    out.error = table.error;
    out.truncated = table.truncated;
    for (const QVector<QVariant> &row : table.rows) {
        for (int c = 1; c < row.size(); ++c) {
            TagLog t;
            t.tagId = table.columns.at(c).mid(3).toInt();
            t.value = number(row.at(c));
            t.logtime = row.at(0).toLongLong();
            out.rows.append(t);
        }
    }
    return table.ok();
}

HistoryTable ProjectDatabase::readAveragesTable(const ReportQueryJsonData &rq)
{
    Q_D(ProjectDatabase);
    HistoryTable table;
    QList<int> tags;
    Buckets b;
    if (!bucketReport(*this, rq, &table, &tags, &b))
        return table;
    const HistoryQuery q(d->dialect, d->calendar, QDateTime::currentMSecsSinceEpoch());
    const qint64 first = b.starts.first();
    const qint64 last = b.starts.last();

    std::map<int, QVector<QPair<double, qint64>>> sums;
    for (int tag : qAsConst(tags))
        sums[tag] = QVector<QPair<double, qint64>>(b.starts.size() - 1, qMakePair(0.0, qint64(0)));
    auto fold = [&](int tag, qint64 at, double sum, qint64 count) {
        auto it = sums.find(tag);
        if (it == sums.end() || count <= 0 || std::isnan(sum))
            return;
        const auto pos = std::upper_bound(b.starts.cbegin(), b.starts.cend(), at);
        const int index = int(pos - b.starts.cbegin()) - 1;
        if (index < 0 || index >= it->second.size())
            return;
        it->second[index].first += sum;
        it->second[index].second += count;
    };
    const SqlConditions tagConditions = q.tagIdConditions(tags);
    bool more = false;
    qint64 rawFrom = first;
    if (b.unit >= CalendarUnit::Hour) {
        const qint64 complete = qMin(aggregationCompleteUntil(), last);
        const qint64 hours
            = complete > first ? d->calendar.periodStart(CalendarUnit::Hour, complete) : first;
        if (hours > first
            && !readRows(
                d->db(), q.hourSums(tagConditions, first, hours), std::numeric_limits<int>::max(),
                [&](const QSqlQuery &r) {
                    fold(r.value(0).toInt(), r.value(1).toLongLong(), number(r.value(2)),
                        r.value(3).toLongLong());
                },
                &more, &table.error))
            return table;
        rawFrom = qMax(first, hours);
    }
    // Quarter hours nest in local hours of every zone; minutes in minutes.
    const qint64 slice = b.unit == CalendarUnit::Minute ? 60000 : 900000;
    if (rawFrom < last
        && !readRows(
            d->db(), q.rawBuckets(tagConditions, rawFrom, last, slice),
            std::numeric_limits<int>::max(),
            [&](const QSqlQuery &r) {
                fold(r.value(0).toInt(), r.value(1).toLongLong() * slice, number(r.value(2)),
                    r.value(3).toLongLong());
            },
            &more, &table.error))
        return table;

    table.columns << QStringLiteral("time");
    for (int tag : qAsConst(tags))
        table.columns << QStringLiteral("tag%1").arg(tag);
    for (int i = 0; i + 1 < b.starts.size(); ++i) {
        QVector<QVariant> row {b.starts.at(i)};
        for (int tag : qAsConst(tags)) {
            const QPair<double, qint64> &s = sums[tag][i];
            row << (s.second > 0 ? QVariant(s.first / double(s.second))
                                 : QVariant(QVariant::Double));
        }
        table.rows << row;
    }
    return table;
}

bool ProjectDatabase::tagLogs_differences(const ReportQueryJsonData &rq, TagLogResult &out)
{
    const HistoryTable table = readDifferencesTable(rq);
    if (out.rowLimit <= 0)
        out.rowLimit = rowLimitFor(historyRowLimit(), rq);
    out.error = table.error;
    out.truncated = table.truncated;
    for (const QVector<QVariant> &row : table.rows) {
        TagLog t;
        t.tagId = row.at(0).toInt();
        t.logtime = row.at(1).toLongLong();
        t.value = number(row.at(5));
        out.rows.append(t);
    }
    return table.ok();
}

HistoryTable ProjectDatabase::readDifferencesTable(const ReportQueryJsonData &rq)
{
    Q_D(ProjectDatabase);
    HistoryTable table;
    QList<int> tags;
    Buckets b;
    if (!bucketReport(*this, rq, &table, &tags, &b))
        return table;
    const HistoryQuery q(d->dialect, d->calendar, QDateTime::currentMSecsSinceEpoch());
    table.columns = QStringList {QStringLiteral("tag_id"), QStringLiteral("RecordTime"),
        QStringLiteral("RecordValue"), QStringLiteral("PreviousRecordTime"),
        QStringLiteral("PreviousRecordValue"), QStringLiteral("change"), QStringLiteral("state")};
    auto nullable
        = [](double v) { return std::isnan(v) ? QVariant(QVariant::Double) : QVariant(v); };
    for (int tag : qAsConst(tags)) {
        TagValueLookup lookup(d->db(), q, tag);
        for (int i = 0; i + 1 < b.starts.size() && lookup.ok(); ++i) {
            const qint64 from = b.starts.at(i);
            const qint64 to = b.starts.at(i + 1);
            const double change = lookup.difference(from, to);
            table.rows << QVector<QVariant> {tag, to, nullable(lookup.at(to).value), from,
                nullable(lookup.at(from).value), nullable(change),
                std::isnan(change) ? QStringLiteral("dscnt") : QStringLiteral("cnt")};
        }
        if (!lookup.ok()) {
            table.error = lastError();
            if (table.error.isEmpty())
                table.error = QStringLiteral("value look-up failed");
            return table;
        }
    }
    return table;
}

// ---- Trend data ----

QByteArray ProjectDatabase::trendBytes(const QList<int> &tagIds, const QList<TagLog> &rows)
{
    QList<int> order = tagIds;
    QList<int> others;
    QHash<int, QList<const TagLog *>> byTag;
    for (const TagLog &t : rows) {
        auto it = byTag.find(t.tagId);
        if (it == byTag.end()) {
            it = byTag.insert(t.tagId, {});
            if (!tagIds.contains(t.tagId))
                others << t.tagId;
        }
        it->append(&t);
    }
    std::sort(others.begin(), others.end());
    order << others;
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << 0.0;
    for (int id : qAsConst(order)) {
        const QList<const TagLog *> list = byTag.value(id);
        out << qint32(id) << qint32(list.size());
        for (const TagLog *t : list)
            out << qint32(t->logId) << qint32(t->tagId) << t->value << qint64(t->logtime);
    }
    return bytes;
}

QByteArray ProjectDatabase::readTrendData(const ReportQueryJsonData &rq, TagLogResult *result)
{
    const TagLogResult r = readTagLogs(rq);
    if (result)
        *result = r;
    return trendBytes(
        rq.tagfilter.ftip == TagFilterById ? rq.tagfilter.itemIdList : QList<int>(), r.rows);
}

void ProjectDatabase::getTrendData(const ReportQueryJsonData &rq, qint64 transno)
{
    TagLogResult r;
    const QByteArray bytes = readTrendData(rq, &r);
    emit responseForTagLogs(-1, r.rows);
    emit trendDataReady(transno, bytes);
    if (r.truncated)
        emit rowLimitReached(transno, r.rowLimit);
    emit queryCompleted(this);
}

void ProjectDatabase::getTrendData(const ReportQueryJsonData &rq)
{
    getTrendData(rq, -1);
}

// ---- Report tables ----

namespace {

// The rows of a statement whose SQL limit is one more than keep. Rows that
// come in the order they are kept: the extra row is the last; for a window
// taken from the other end (dropFirst) it is the first.
HistoryTable tableOf(const QSqlDatabase &db, const SqlStatement &st, int keep, int columns,
    const QStringList &names, bool dropFirst = false)
{
    HistoryTable t;
    t.rowLimit = keep;
    t.columns = names;
    bool more = false;
    readRows(
        db, st, keep + 1,
        [&](const QSqlQuery &q) {
            QVector<QVariant> row(columns);
            for (int i = 0; i < columns; ++i)
                row[i] = q.value(i);
            t.rows << row;
        },
        &more, &t.error);
    if (t.rows.size() > keep) {
        t.truncated = true;
        if (dropFirst)
            t.rows.removeFirst();
        else
            t.rows.removeLast();
    }
    return t;
}

} // namespace

HistoryTable ProjectDatabase::readTagLogTable(const ReportQueryJsonData &rq, int count)
{
    Q_D(ProjectDatabase);
    const int limit = d->historyRowLimit;
    const int rows = count == 0 ? limit : qBound(-limit, count, limit);
    HistoryTable t;
    t.rowLimit = qAbs(rows);
    if (!checkIsOpen()) {
        t.error = QStringLiteral("no database connection");
        return t;
    }
    const HistoryQuery q(d->dialect, d->calendar, QDateTime::currentMSecsSinceEpoch());
    SqlStatement st;
    if (!q.tagLogTable(rq, rows > 0 ? rows + 1 : rows - 1, &st, &t.error))
        return t;
    // The oldest rows come newest first: the extra row, if any, is the first.
    return tableOf(d->db(), st, qAbs(rows), 3,
        {QStringLiteral("logtime"), QStringLiteral("tag_id"), QStringLiteral("data_value")},
        rows < 0);
}

HistoryTable ProjectDatabase::readStatisticsTable(const ReportQueryJsonData &rq, int count)
{
    Q_D(ProjectDatabase);
    const int limit = d->historyRowLimit;
    const int rows = count == 0 ? limit : qBound(-limit, count, limit);
    HistoryTable t;
    t.rowLimit = qAbs(rows);
    if (!checkIsOpen()) {
        t.error = QStringLiteral("no database connection");
        return t;
    }
    const HistoryQuery q(d->dialect, d->calendar, QDateTime::currentMSecsSinceEpoch());
    SqlStatement st;
    const bool sideBySide = rq.viewMethod == ViewSideBySide;
    // Side by side, count bounds the times; the rows read are bounded by the
    // row limit.
    const int read
        = sideBySide ? (rows > 0 ? limit + 1 : -limit - 1) : (rows > 0 ? rows + 1 : rows - 1);
    if (!q.statisticsTable(rq, read, &st, &t.error))
        return t;
    t = tableOf(d->db(), st, qAbs(read) - 1, 3,
        {QStringLiteral("logtime"), QStringLiteral("tag_id"), QStringLiteral("statval")}, read < 0);
    if (!sideBySide || !t.ok())
        return t;

    HistoryTable pivot;
    pivot.rowLimit = qAbs(rows);
    pivot.truncated = t.truncated;
    QList<int> tags;
    QHash<int, int> column; // tag id -> column
    auto addTag = [&](int tag) {
        if (!column.contains(tag)) {
            column.insert(tag, column.size() + 1);
            tags << tag;
        }
    };
    if (rq.tagfilter.ftip == TagFilterById) {
        for (int tag : rq.tagfilter.itemIdList)
            addTag(tag);
    }
    for (const QVector<QVariant> &r : qAsConst(t.rows))
        addTag(r.at(1).toInt());
    pivot.columns << QStringLiteral("Date");
    for (int tag : qAsConst(tags))
        pivot.columns << QStringLiteral("tag%1").arg(tag);
    QVector<QVector<QVariant>> byTime;
    for (const QVector<QVariant> &r : qAsConst(t.rows)) {
        const qint64 time = r.at(0).toLongLong();
        if (byTime.isEmpty() || byTime.last().at(0).toLongLong() != time) {
            QVector<QVariant> row(tags.size() + 1, QVariant(QVariant::Double));
            row[0] = time;
            byTime << row;
        }
        byTime.last()[column.value(r.at(1).toInt())] = r.at(2);
    }
    // count > 0 the oldest times, count < 0 the newest.
    if (byTime.size() > pivot.rowLimit) {
        pivot.truncated = true;
        byTime
            = rows > 0 ? byTime.mid(0, pivot.rowLimit) : byTime.mid(byTime.size() - pivot.rowLimit);
    }
    pivot.rows = byTime;
    return pivot;
}

HistoryTable ProjectDatabase::readAlarmLogTable(const ReportQueryJsonData &rq)
{
    Q_D(ProjectDatabase);
    HistoryTable t;
    t.rowLimit = rowLimitFor(d->historyRowLimit, rq);
    if (!checkIsOpen()) {
        t.error = QStringLiteral("no database connection");
        return t;
    }
    const HistoryQuery q(d->dialect, d->calendar, QDateTime::currentMSecsSinceEpoch());
    SqlStatement st;
    if (!q.alarmLog(rq, t.rowLimit + 1, &st, &t.error))
        return t;
    return tableOf(d->db(), st, t.rowLimit, 7,
        {QStringLiteral("alarm_log_id"), QStringLiteral("alarm_id"), QStringLiteral("dataval"),
            QStringLiteral("trigertime"), QStringLiteral("acktime"), QStringLiteral("recovtime"),
            QStringLiteral("logtime")});
}

HistoryTable ProjectDatabase::readEventLogTable(const ReportQueryJsonData &rq)
{
    Q_D(ProjectDatabase);
    HistoryTable t;
    t.rowLimit = rowLimitFor(d->historyRowLimit, rq);
    if (!checkIsOpen()) {
        t.error = QStringLiteral("no database connection");
        return t;
    }
    const HistoryQuery q(d->dialect, d->calendar, QDateTime::currentMSecsSinceEpoch());
    SqlStatement st;
    if (!q.eventLog(rq, t.rowLimit + 1, &st, &t.error))
        return t;
    return tableOf(d->db(), st, t.rowLimit, 6,
        {QStringLiteral("logtime"), QStringLiteral("user_name"), QStringLiteral("ip_addr"),
            QStringLiteral("event_desc"), QStringLiteral("state_desc"), QStringLiteral("tag_id")});
}

HistoryTable ProjectDatabase::readNewestAlarms(int count)
{
    Q_D(ProjectDatabase);
    const int keep = qBound(1, count, d->historyRowLimit);
    HistoryTable t;
    if (!checkIsOpen()) {
        t.error = QStringLiteral("no database connection");
        return t;
    }
    const HistoryQuery q(d->dialect, d->calendar, QDateTime::currentMSecsSinceEpoch());
    t = tableOf(d->db(), q.newestAlarms(keep), keep, 8,
        {QStringLiteral("alarm_log_id"), QStringLiteral("alarm_id"), QStringLiteral("dataval"),
            QStringLiteral("acttype"), QStringLiteral("trigertime"), QStringLiteral("acktime"),
            QStringLiteral("recovtime"), QStringLiteral("logtime")});
    return t;
}

// ---- Report models ----

namespace {

HistoryTableModel *reportModel(
    ProjectDatabase *owner, QHash<int, HistoryTableModel *> &models, int which)
{
    HistoryTableModel *&m = models[which];
    if (!m)
        m = new HistoryTableModel(owner);
    return m;
}

bool fill(HistoryTableModel *model, const HistoryTable &table, const char *name)
{
    if (!table.ok())
        qCWarning(lcDatabase).noquote() << name << table.error;
    model->setTable(table);
    return table.ok();
}

} // namespace

#define ZD_REPORT_MODEL(function, which)                                                           \
    HistoryTableModel *ProjectDatabase::function()                                                 \
    {                                                                                              \
        return reportModel(this, d_func()->reportModels, which);                                   \
    }
ZD_REPORT_MODEL(alarmLogQueryModel, AlarmLogModel)
ZD_REPORT_MODEL(eventLogQueryModel, EventLogModel)
ZD_REPORT_MODEL(tagLogQueryModel, TagLogModel)
ZD_REPORT_MODEL(getTagStatsQueryModel, TagStatsModel)
ZD_REPORT_MODEL(tagAveragesLogsQueryModel, AveragesModel)
ZD_REPORT_MODEL(tagDifferencesLogsQueryModel, DifferencesModel)
ZD_REPORT_MODEL(tagIntervalLogsStatsQueryModel, IntervalStatsModel)
#undef ZD_REPORT_MODEL

bool ProjectDatabase::initAlarmLogQueryModel()
{
    return fill(alarmLogQueryModel(), readNewestAlarms(50), "initAlarmLogQueryModel");
}

bool ProjectDatabase::updateAlarmLogQueryModel(const ReportQueryJsonData &rq)
{
    return fill(alarmLogQueryModel(), readAlarmLogTable(rq), "updateAlarmLogQueryModel");
}

bool ProjectDatabase::updateEventlogQueryModel(const ReportQueryJsonData &rq)
{
    return fill(eventLogQueryModel(), readEventLogTable(rq), "updateEventlogQueryModel");
}

bool ProjectDatabase::updateTaglogQueryModelPartial(const ReportQueryJsonData &rq, int count)
{
    return fill(tagLogQueryModel(), readTagLogTable(rq, count), "updateTaglogQueryModelPartial");
}

bool ProjectDatabase::updateTagStatsLogsPartial(const ReportQueryJsonData &rq, int count)
{
    return fill(
        getTagStatsQueryModel(), readStatisticsTable(rq, count), "updateTagStatsLogsPartial");
}

bool ProjectDatabase::updateTagAveragesLogs(const ReportQueryJsonData &rq)
{
    return fill(tagAveragesLogsQueryModel(), readAveragesTable(rq), "updateTagAveragesLogs");
}

bool ProjectDatabase::updateTagDifferencesLogs(const ReportQueryJsonData &rq)
{
    return fill(
        tagDifferencesLogsQueryModel(), readDifferencesTable(rq), "updateTagDifferencesLogs");
}

void ProjectDatabase::fetchQueryIntoModel(QStandardItemModel *model, const QString &sql)
{
    Q_D(ProjectDatabase);
    if (!model || !checkIsOpen())
        return;
    QSqlQuery query(d->db());
    query.setForwardOnly(true);
    if (!query.exec(sql)) {
        qCWarning(lcDatabase).noquote() << "fetchQueryIntoModel: " << query.lastError().text();
        return;
    }
    model->clear();
    const QSqlRecord record = query.record();
    QStringList headers;
    for (int i = 0; i < record.count(); ++i)
        headers << record.fieldName(i);
    model->setColumnCount(headers.size());
    model->setHorizontalHeaderLabels(headers);
    int rows = 0;
    while (query.next() && rows++ < d->historyRowLimit) {
        QList<QStandardItem *> items;
        for (int i = 0; i < headers.size(); ++i) {
            auto *item = new QStandardItem;
            item->setData(query.value(i), Qt::DisplayRole);
            items << item;
        }
        model->appendRow(items);
    }
    emit queryCompleted(this);
}

// ---- Single values ----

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
    return CalendarUnit::Year;
}

} // namespace

// Every single value ends the same way: answered when asked with a number.
#define ZD_ANSWER(value)                                                                           \
    do {                                                                                           \
        const double answer_ = (value);                                                            \
        if (transno > 0)                                                                           \
            emit responseForQuery(transno, answer_);                                               \
        emit queryCompleted(this);                                                                 \
        return answer_;                                                                            \
    } while (false)

double ProjectDatabase::getTagLatestValue(int tagid, qint64 transno)
{
    double v = NaN;
    if (checkIsOpen()) {
        SqlStatement st;
        st.text = QStringLiteral("SELECT dataval FROM %1 WHERE tag_id = ?")
                      .arg(dialect().logTable(QStringLiteral("lct_table")));
        st.values = {tagid};
        v = scalarOf(d_func()->db(), st);
    }
    ZD_ANSWER(v);
}

double ProjectDatabase::getTagLastChangeTime(int tagid, qint64 transno)
{
    double v = NaN;
    if (checkIsOpen()) {
        SqlStatement st;
        st.text = QStringLiteral("SELECT logtime FROM %1 WHERE tag_id = ?")
                      .arg(dialect().logTable(QStringLiteral("lct_table")));
        st.values = {tagid};
        v = scalarOf(d_func()->db(), st);
    }
    ZD_ANSWER(v);
}

double ProjectDatabase::getTagLastChangeTime(const pQueryValueRequest_t &request, qint64 transno)
{
    return getTagLastChangeTime(request.reportTag, transno);
}

double ProjectDatabase::getLogNearestToDate(qint64 time, int tagid)
{
    Q_D(ProjectDatabase);
    if (!checkIsOpen())
        return NaN;
    const HistoryQuery q(d->dialect, d->calendar, QDateTime::currentMSecsSinceEpoch());
    TagValueLookup lookup(d->db(), q, tagid);
    return lookup.ok() ? lookup.nearest(time).value : NaN;
}

double ProjectDatabase::getDifferencesBetween(qint64 start, qint64 end, int tagID, qint64 transno)
{
    ZD_ANSWER(getLogNearestToDate(end, tagID) - getLogNearestToDate(start, tagID));
}

double ProjectDatabase::getTagValueChangeBetween(int tagID, qint64 start, qint64 end)
{
    Q_D(ProjectDatabase);
    double v = NaN;
    if (checkIsOpen()) {
        const HistoryQuery q(d->dialect, d->calendar, QDateTime::currentMSecsSinceEpoch());
        TagValueLookup lookup(d->db(), q, tagID);
        if (lookup.ok())
            v = lookup.difference(start, end);
    }
    emit queryCompleted(this);
    return v;
}

double ProjectDatabase::getLatestNonNullValue(int tagid)
{
    Q_D(ProjectDatabase);
    if (!checkIsOpen())
        return NaN;
    const HistoryQuery q(d->dialect, d->calendar, QDateTime::currentMSecsSinceEpoch());
    TagValueLookup lookup(d->db(), q, tagid);
    return lookup.ok() ? lookup.lower(std::numeric_limits<qint64>::max()).value : NaN;
}

namespace {

// Count, sum, minimum and maximum of a tag's values over [start, end):
// whole local hours that the aggregation completed from their hour rows,
// the rest from the raw values.
struct IntervalStats {
    double sum = 0;
    qint64 count = 0;
    double min = NaN;
    double max = NaN;

    double mean() const { return count > 0 ? sum / double(count) : NaN; }
    double range() const { return count > 0 ? max - min : NaN; }
};

bool intervalStats(ProjectDatabase &db, int tag, qint64 start, qint64 end, IntervalStats *out)
{
    if (start >= end || !db.checkIsOpen())
        return false;
    const HistoryCalendar cal = db.historyCalendar();
    const HistoryQuery q(db.dialect(), cal, QDateTime::currentMSecsSinceEpoch());
    qint64 h0 = cal.periodStart(CalendarUnit::Hour, start);
    if (h0 < start)
        h0 = cal.nextPeriod(CalendarUnit::Hour, h0);
    const qint64 h1 = cal.periodStart(CalendarUnit::Hour, qMin(end, db.aggregationCompleteUntil()));
    bool more = false;
    QString error;
    auto add = [&](const QSqlQuery &r) {
        const qint64 count = r.value(1).toLongLong();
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
        if (!readRows(db.database(), hours, 1, add, &more, &error))
            return false;
        raw << qMakePair(start, h0) << qMakePair(h1, end);
    } else {
        raw << qMakePair(start, end);
    }
    for (const auto &part : qAsConst(raw)) {
        if (part.first >= part.second)
            continue;
        SqlStatement values;
        values.text = QStringLiteral("SELECT SUM(L.data_value), COUNT(L.data_value), "
                                     "MIN(L.data_value), MAX(L.data_value) FROM %1 L WHERE "
                                     "L.tag_id = ? AND L.logtime >= ? AND L.logtime < ?")
                          .arg(q.rawTable());
        values.values = {tag, part.first, part.second};
        if (!readRows(db.database(), values, 1, add, &more, &error))
            return false;
    }
    return true;
}

// A statistic of the period row that holds the instant.
double periodStatistic(ProjectDatabase &db, int tag, qint64 at, StatsTable table, StatsType type)
{
    if (table < StatsHourTable || table > StatsYearTable || !db.checkIsOpen())
        return NaN;
    const HistoryCalendar cal = db.historyCalendar();
    const HistoryQuery q(db.dialect(), cal, QDateTime::currentMSecsSinceEpoch());
    SqlStatement st;
    // The period's row by its start, not by a date literal that would
    // depend on the connection's time zone.
    st.text = QStringLiteral("SELECT %1 FROM %2 L WHERE L.logtime = ? AND L.tag_id = ?")
                  .arg(HistoryQuery::statistic(type),
                      q.aggregateTable(PeriodType(int(table) + PeriodHourTable)));
    st.values = {cal.periodStart(unitOfTable(table), at), tag};
    return scalarOf(db.database(), st);
}

// The previous (shift -1) or current (0) local period of a request's unit
// and the request's tag's values in it (the current one up to now).
bool requestStats(
    ProjectDatabase &db, const pQueryValueRequest_t &request, int shift, IntervalStats *out)
{
    CalendarUnit unit;
    if (!HistoryCalendar::unitFromReportUnit(request.reportUnit, &unit))
        return false;
    const HistoryCalendar cal = db.historyCalendar();
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qint64 start = cal.addPeriods(unit, cal.periodStart(unit, now), shift);
    return intervalStats(db, request.reportTag, start, cal.nextPeriod(unit, start), out);
}

} // namespace

double ProjectDatabase::getAverageTagValue(int tagID, qint64 start, qint64 end, bool *ok)
{
    IntervalStats s;
    const bool read = intervalStats(*this, tagID, start, end, &s);
    if (ok)
        *ok = read && s.count > 0;
    return read ? s.mean() : NaN;
}

double ProjectDatabase::getAverageTagValue(
    int tagID, PeriodType period, qint64 time, qint64 transno)
{
    Q_D(ProjectDatabase);
    double v = NaN;
    if (period == PeriodMinuteTable || period == PeriodRaw) {
        // No minute table: the minute's raw values.
        const qint64 start = d->calendar.periodStart(CalendarUnit::Minute, time);
        v = getAverageTagValue(tagID, start, start + 60000, nullptr);
    } else if (period >= PeriodHourTable && period <= PeriodYearTable) {
        v = periodStatistic(
            *this, tagID, time, StatsTable(int(period) - PeriodHourTable), StatsAvg);
    }
    ZD_ANSWER(v);
}

double ProjectDatabase::getStatsForTag(
    int tagid, qint64 dateval, StatsTable table, StatsType type, qint64 transno)
{
    ZD_ANSWER(periodStatistic(*this, tagid, dateval, table, type));
}

double ProjectDatabase::getChange(int tagID, qint64 day, int reportType, qint64 transno)
{
    double v = NaN;
    if (reportType >= 3 && reportType <= 20) {
        static const StatsTable tables[] = {StatsHourTable, StatsHourTable, StatsDayTable,
            StatsWeekTable, StatsMonthTable, StatsYearTable};
        v = periodStatistic(*this, tagID, day, tables[(reportType - 3) % 6], StatsRange);
    }
    ZD_ANSWER(v);
}

// The four request forms look at the local calendar period of the unit
// (the previous one, or the current one up to now): its mean, or its
// maximum minus its minimum.
double ProjectDatabase::getPreviousAverages(const pQueryValueRequest_t &request, qint64 transno)
{
    IntervalStats s;
    ZD_ANSWER(requestStats(*this, request, -1, &s) ? s.mean() : NaN);
}

double ProjectDatabase::getPreviousDifferences(const pQueryValueRequest_t &request, qint64 transno)
{
    IntervalStats s;
    ZD_ANSWER(requestStats(*this, request, -1, &s) ? s.range() : NaN);
}

double ProjectDatabase::getDifferencesWithinCurrent(
    const pQueryValueRequest_t &request, qint64 transno)
{
    IntervalStats s;
    ZD_ANSWER(requestStats(*this, request, 0, &s) ? s.range() : NaN);
}

double ProjectDatabase::getAveragesWithinCurrent(
    const pQueryValueRequest_t &request, qint64 transno)
{
    IntervalStats s;
    ZD_ANSWER(requestStats(*this, request, 0, &s) ? s.mean() : NaN);
}

#undef ZD_ANSWER

QString ProjectDatabase::getReportQuery(const QList<int> &tags, qint64 start, qint64 end) const
{
    Q_D(const ProjectDatabase);
    return HistoryQuery(d->dialect, d->calendar, QDateTime::currentMSecsSinceEpoch())
        .reportQuery(tags, start, end);
}

void ProjectDatabase::calculateStartEnd(qint64 time, int unit, qint64 &start, qint64 &end) const
{
    Q_D(const ProjectDatabase);
    CalendarUnit u;
    if (!HistoryCalendar::unitFromReportUnit(unit, &u))
        u = CalendarUnit::Hour;
    start = d->calendar.periodStart(u, time);
    end = d->calendar.nextPeriod(u, start);
}

qint64 ProjectDatabase::hourInMs(qint64 ms) const
{
    return d_func()->calendar.periodStart(CalendarUnit::Hour, ms);
}

qint64 ProjectDatabase::dayInMs(qint64 ms) const
{
    return d_func()->calendar.periodStart(CalendarUnit::Day, ms);
}

qint64 ProjectDatabase::monthInMs(qint64 ms) const
{
    return d_func()->calendar.periodStart(CalendarUnit::Month, ms);
}

qint64 ProjectDatabase::yearInMs(qint64 ms) const
{
    return d_func()->calendar.periodStart(CalendarUnit::Year, ms);
}

qint64 ProjectDatabase::formattedTimeToMs(qint64 ms, const QString &format) const
{
    const HistoryCalendar &cal = d_func()->calendar;
    const QDateTime read = QDateTime::fromString(cal.localText(ms, format), format);
    if (!read.isValid())
        return -1;
    return QDateTime(read.date(), read.time(), cal.zone()).toMSecsSinceEpoch();
}

// ---- Saved queries ----

QList<ReportQueryJsonData> ProjectDatabase::getQueryList_(int user)
{
    Q_D(ProjectDatabase);
    QList<ReportQueryJsonData> list;
    if (!checkIsOpen())
        return list;
    SqlStatement st;
    st.text = QStringLiteral("SELECT query_string FROM %1%2 ORDER BY report_query_id")
                  .arg(d->dialect.reportQueriesTable(),
                      user == -1 ? QString() : QStringLiteral(" WHERE user_id = ?"));
    if (user != -1)
        st.values = {user};
    bool more = false;
    QString error;
    readRows(
        d->db(), st, d->historyRowLimit,
        [&](const QSqlQuery &q) {
            ReportQueryJsonData rq;
            if (rq.fromJsonString(q.value(0).toString()))
                list << rq;
        },
        &more, &error);
    return list;
}

void ProjectDatabase::getQueryList(qint64 trans, int user)
{
    if (!checkIsOpen()) {
        emit responseGetQueryList(trans, {});
        return;
    }
    emit responseGetQueryList(trans, getQueryList_(user));
    emit queryCompleted(this);
}

void ProjectDatabase::getQueryList(qint64 trans)
{
    getQueryList(trans, -1);
}

ReportQueryJsonData ProjectDatabase::getQueryWithName(const QString &name)
{
    Q_D(ProjectDatabase);
    ReportQueryJsonData rq;
    if (!checkIsOpen())
        return rq;
    SqlStatement st;
    st.text = QStringLiteral(
        "SELECT query_string FROM %1 WHERE query_name = ? ORDER BY report_query_id")
                  .arg(d->dialect.reportQueriesTable());
    st.values = {name};
    bool more = false;
    QString error;
    readRows(
        d->db(), st, 1, [&](const QSqlQuery &q) { rq.fromJsonString(q.value(0).toString()); },
        &more, &error);
    return rq;
}

bool ProjectDatabase::insertReportQuery(const ReportQueryJsonData &rq, int userId)
{
    Q_D(ProjectDatabase);
    bool ok = false;
    if (checkIsOpen()) {
        QSqlQuery query(d->db());
        ok = prepareAndExec(query,
            QStringLiteral(
                "INSERT INTO %1 ( user_id ,query_name, query_string ) VALUES( ? , ?, ? )")
                .arg(d->dialect.reportQueriesTable()),
            {userId, rq.queryname, rq.toJsonString()});
    }
    emit queryCompleted(this);
    return ok;
}

bool ProjectDatabase::removeReportQuery(const QString &reportname, int userId)
{
    Q_D(ProjectDatabase);
    bool ok = false;
    if (checkIsOpen()) {
        QSqlQuery query(d->db());
        ok = prepareAndExec(query,
            QStringLiteral("DELETE FROM %1 WHERE user_id = ? AND query_name = ?")
                .arg(d->dialect.reportQueriesTable()),
            {userId, reportname});
    }
    emit queryCompleted(this);
    return ok;
}
