/*
 * Reads the tag logs of a report request and packs them as trend bytes. readTagLogs copies the
 * request, checks the connection and dispatches by repTip to one reader. Each reader fills a
 * TagLogResult with rows, an error and a truncated flag. Raw values stream through RawRowStream,
 * and statistics and aggregate rows come from statements that a HistoryQuery builds for the moment
 * of the call. Averages and differences come from PeriodReports tables flattened into rows, and
 * trends choose between random raw samples, per-stratum seeks and aggregate medians by span and
 * estimated volume.
 */
#include "db/history/historyreader.h"

#include "db/connection/dbconnection.h"
#include "db/connection/sqldialect.h"
#include "db/history/historyrows_p.h"
#include "db/history/historysettings.h"
#include "db/history/periodreports.h"
#include "db/history/rawrowstream.h"

#include <QDataStream>
#include <QDateTime>
#include <QHash>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace qorv::qRti::user;
using namespace Internal;

namespace {

// 24 h × 3 600 000 ms; turns the recent database's day count into a cutoff in tagLogs_sampled.
constexpr qint64 kDayMs = 86400000;
// Tags a channel, station or keyword filter may name.
constexpr int kMaxFilteredTags = 10000;

using StatementBuilder
    = bool (HistoryQuery::*)(const ReportQueryJsonData &, int, SqlStatement *, QString *) const;

// The rows of a statement that a HistoryQuery member builds for the request.
bool readBuilt(const DbConnection &connection, const HistorySettings &settings,
    StatementBuilder build, const ReportQueryJsonData &rq, TagLogResult &out)
{
    // A limit the caller already set stands; otherwise rowLimitFor derives it from the server
    // limit and the request.
    if (out.rowLimit <= 0)
        out.rowLimit = rowLimitFor(settings.rowLimit, rq);
    const HistoryQuery q(
        connection.dialect(), settings.calendar, QDateTime::currentMSecsSinceEpoch());
    SqlStatement st;
    // The builder runs first and, on failure, leaves its text in out.error with nothing read;
    // asking for one row past the limit is what lets the row reader tell a cut result from one
    // that just fits.
    return (q.*build)(rq, out.rowLimit + 1, &st, &out.error)
        && readTagLogRows(connection.database(), st, out);
}

} // namespace

HistoryReader::HistoryReader(DbConnection &connection, const HistorySettings &settings)
    : m_connection(connection)
    , m_settings(settings)
{
}

bool HistoryReader::resolveTagIds(const ReportQueryJsonData &rq, QList<int> *tags, QString *error)
{
    // An id list is used as given, in its own order, without a lookup; an empty list is an error
    // rather than an empty answer.
    if (rq.tagfilter.ftip == TagFilterById) {
        *tags = rq.tagfilter.itemIdList;
        if (tags->isEmpty())
            *error = QStringLiteral("no tags chosen");
        return !tags->isEmpty();
    }
    const HistoryQuery q(
        m_connection.dialect(), m_settings.calendar, QDateTime::currentMSecsSinceEpoch());
    SqlStatement st;
    // Asking for one id past the cap lets readRows report through `more` that the filter matched
    // too many: 10001 ids found fails the request instead of returning a partial tag set.
    if (!q.filteredTagIds(rq, kMaxFilteredTags + 1, &st, error))
        return false;
    bool more = false;
    // Cleared first so that the ids the row callback appends are the only ones returned.
    tags->clear();
    if (!readRows(
            m_connection.database(), st, kMaxFilteredTags,
            [&](const QSqlQuery &row) { tags->append(row.value(0).toInt()); }, &more, error))
        return false;
    if (more) {
        *error = QStringLiteral("the tag filter matches more than %1 tags").arg(kMaxFilteredTags);
        return false;
    }
    // A filter that matches no tag is answered with no rows.
    return true;
}

bool HistoryReader::selectionOf(const ReportQueryJsonData &rq, RawSelection *sel, QString *error)
{
    const HistoryQuery q(
        m_connection.dialect(), m_settings.calendar, QDateTime::currentMSecsSinceEpoch());
    // Tags are resolved before the interval, so a tag filter error wins when both are wrong.
    if (!resolveTagIds(rq, &sel->tags, error))
        return false;
    if (!q.closedInterval(rq, &sel->start, &sel->end)) {
        *error = QStringLiteral("unknown time interval");
        return false;
    }
    // The data range passes through unchanged; ftip 0 in it keeps every value.
    sel->range = rq.datarange;
    return true;
}

TagLogResult HistoryReader::readTagLogs(const ReportQueryJsonData &request)
{
    // A trend keeps the server's own row limit only: the request's
    // limitRowCount belongs to the partial report.
    ReportQueryJsonData rq = request;
    rq.limitRowCount = 0;
    TagLogResult out;
    // When m_settings.rowLimit is positive, every reader keeps it and skips its rowLimitFor
    // fallback.
    out.rowLimit = m_settings.rowLimit;
    if (!m_connection.checkIsOpen()) {
        // The connection's own last error is preferred; the fixed text covers a failure that left
        // none.
        out.error = m_connection.lastError().isEmpty() ? QStringLiteral("no database connection")
                                                       : m_connection.lastError();
        return out;
    }
    // The readers' bool results are dropped here; the caller sees failure only through out.error.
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

bool HistoryReader::fillLogsForQuery(const QString &sql, TagLogResult &out)
{
    if (out.rowLimit <= 0)
        out.rowLimit = m_settings.rowLimit;
    if (!m_connection.checkIsOpen()) {
        out.error = QStringLiteral("no database connection");
        return false;
    }
    SqlStatement st;
    // The text runs as given, with no bound values; a non-positive limit falls back to the server
    // limit, since there is no request to consult.
    st.text = sql;
    return readTagLogRows(m_connection.database(), st, out);
}

bool HistoryReader::tagLogs_alldata(const ReportQueryJsonData &rq, TagLogResult &out)
{
    if (out.rowLimit <= 0)
        out.rowLimit = rowLimitFor(m_settings.rowLimit, rq);
    RawSelection sel;
    if (!selectionOf(rq, &sel, &out.error))
        return false;
    const HistoryQuery q(
        m_connection.dialect(), m_settings.calendar, QDateTime::currentMSecsSinceEpoch());
    RawRowStream rows(m_connection.database(), q, sel);
    while (rows.next()) {
        // truncated is set only when a row beyond the limit actually arrives: a limit of 500 with
        // exactly 500 rows leaves it false.
        if (out.rows.size() >= out.rowLimit) {
            out.truncated = true;
            break;
        }
        out.rows.append(tagLogRow(rows.row()));
    }
    // The stream's error replaces any earlier text and decides ok().
    out.error = rows.error();
    return out.ok();
}

bool HistoryReader::tagLogs_stats(const ReportQueryJsonData &rq, TagLogResult &out)
{
    return readBuilt(m_connection, m_settings, &HistoryQuery::statistics, rq, out);
}

// A trend reads raw values for short spans and aggregate rows for long
// ones: at most SampleSize raw values drawn at random, or the medians of
// hours, days or months, chosen by the span in hours and by the raw values
// behind the month rows. A retention window that covers the span is read
// instead of tag_log.
bool HistoryReader::tagLogs_sampled(const ReportQueryJsonData &rq, TagLogResult &out)
{
    if (out.rowLimit <= 0)
        out.rowLimit = rowLimitFor(m_settings.rowLimit, rq);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const HistoryQuery q(m_connection.dialect(), m_settings.calendar, now);
    QList<int> tags;
    qint64 start = 0;
    qint64 end = 0;
    if (!resolveTagIds(rq, &tags, &out.error))
        return false;
    if (!q.closedInterval(rq, &start, &end)) {
        out.error = QStringLiteral("unknown time interval");
        return false;
    }
    // Whole hours, rounded down: a span of 47 h 59 min counts as 47 and still reads raw values.
    const qint64 hours = (end - start) / 3600000;
    // The sample never exceeds the row limit.
    const int sample = qMin(HistoryLimits::SampleSize, out.rowLimit);
    bool recent = false;
    PeriodType period = PeriodRaw;
    // The recent store is used only when its window reaches back to start: with 7 days kept, a
    // start 6 days ago qualifies, 8 days ago does not; the period then stays raw.
    if (m_connection.recentDbMaxdays() >= 1
        && now - m_connection.recentDbMaxdays() * kDayMs <= start) {
        recent = true;
    } else {
        const double w = scalarOf(m_connection.database(), q.estimatedRawCount(tags, start, end));
        // A NaN estimate counts as 0, which keeps the span on raw values in every branch below.
        const qint64 raw = std::isnan(w) ? 0 : qint64(w);
        if (hours <= 47) {
            period = PeriodRaw;
        } else if (hours <= 719) {
            // Up to 30 days the month-based count is scaled by the share of 720 hours the span
            // covers: 360 hours over 5000 values gives 2500, above 1999, so hour rows are read.
            period
                = qint64(double(hours) / 720.0 * double(raw)) > 1999 ? PeriodHourTable : PeriodRaw;
        } else if (hours <= 8765) {
            // Up to a year, 2000..23999 values read hour rows and more read day rows; past a year,
            // month rows take over above 729999.
            period = raw <= 1999 ? PeriodRaw : raw > 23999 ? PeriodDayTable : PeriodHourTable;
        } else {
            period = raw <= 1999 ? PeriodRaw
                : raw <= 23999   ? PeriodHourTable
                : raw <= 729999  ? PeriodDayTable
                                 : PeriodMonthTable;
        }
    }
    // Aggregates start at the period holding start, so a span from 10:40 includes the 10:00 hour
    // row.
    if (period != PeriodRaw) {
        // From the period that holds the start: the first bucket counts too.
        const CalendarUnit unit = period == PeriodHourTable ? CalendarUnit::Hour
            : period == PeriodDayTable                      ? CalendarUnit::Day
                                                            : CalendarUnit::Month;
        return readTagLogRows(m_connection.database(),
            q.aggregateRows(
                tags, period, m_settings.calendar.periodStart(unit, start), end, out.rowLimit + 1),
            out);
    }
    const SqlDialect &dialect = m_connection.dialect();
    if (dialect.samplesBySeeks() || dialect.samplesByLateralSeeks()) {
        // Strata only where the table holds rows: an open interval would
        // spread them over decades.
        qint64 first = 0;
        qint64 last = 0;
        if (!RawRowStream::tableBounds(
                m_connection.database(), q, recent, &first, &last, &out.error))
            return out.ok();
        // When the clipped range is empty (end ≤ start), every stratum is skipped in sampleBySeeks
        // and no rows are read.
        return sampleBySeeks(q, tags, qMax(start, first), qMin(end, last), recent, sample, out);
    }
    // Other dialects sort the whole range by a random key in one statement.
    return readTagLogRows(
        m_connection.database(), q.randomSample(tags, start, end, recent, sample), out);
}

// The monthly child of tag_log whose check holds [start, end), by the
// bounds in its check (seconds); empty when the range spans children or
// the log has none.
QString HistoryReader::childHolding(qint64 start, qint64 end)
{
    const QString sql = m_connection.dialect().tagLogChildBoundsQuery();
    // Without a dialect query, or for an empty or reversed range, no child is named.
    if (sql.isEmpty() || start >= end)
        return QString();
    QSqlQuery query(m_connection.database());
    query.setForwardOnly(true);
    if (!query.exec(sql))
        return QString();
    // Bounds come from the check text: the number after >= is the lower, after < the upper, each
    // optionally quoted, both in seconds, hence the × 1000 below.
    static const QRegularExpression from(QStringLiteral(">=\\s*'?(-?\\d+)"));
    static const QRegularExpression to(QStringLiteral("<\\s*'?(-?\\d+)"));
    while (query.next()) {
        const QString check = query.value(1).toString();
        const QRegularExpressionMatch a = from.match(check);
        const QRegularExpressionMatch b = to.match(check);
        if (!a.hasMatch() || !b.hasMatch() || !check.contains(QLatin1String("logtime / 1000")))
            continue;
        // The range must lie wholly in one child: a child for [1000 s, 2000 s) holds start 1 200
        // 000 and end 2 000 000 ms, but not end 2 000 001.
        if (a.captured(1).toLongLong() * 1000 <= start && end <= b.captured(1).toLongLong() * 1000)
            return query.value(0).toString();
    }
    return QString();
}

// Each tag's range cut into equal strata, one random instant in each and
// the tag's first row after it (or, when the stratum has none there, its
// first row): a seek per stratum instead of a read of the whole range.
// PostgreSQL seeks all strata in one statement, near the instant only; a
// tag that most strata miss there has few rows, and those are read whole.
bool HistoryReader::sampleBySeeks(const HistoryQuery &q, const QList<int> &tags, qint64 start,
    qint64 end, bool recent, int size, TagLogResult &out)
{
    // The sample size is split evenly over the tags, at least one stratum each: 1000 over 3 tags
    // gives 333.
    const int strata = qMax(1, size / qMax(1, tags.size()));
    QRandomGenerator *random = QRandomGenerator::global();
    struct Stratum {
        int tag;
        qint64 from;
        qint64 at;
        qint64 to;
    };
    QVector<Stratum> all;
    all.reserve(tags.size() * strata);
    for (int tag : tags) {
        for (int i = 0; i < strata; ++i) {
            // Bounds come from each stratum's share of the span, so neighbours meet exactly and
            // the last ends at end; a span shorter than the stratum count yields empty strata,
            // skipped below.
            const qint64 from = start + qint64(double(end - start) * i / strata);
            const qint64 to = start + qint64(double(end - start) * (i + 1) / strata);
            if (to <= from)
                continue;
            // The instant is uniform in [from, to) through the modulo of a 64-bit random number.
            all.append({tag, from, from + qint64(random->generate64() % quint64(to - from)), to});
        }
    }
    QList<TagLog> rows;
    if (m_connection.dialect().samplesByLateralSeeks()) {
        QVector<HistoryQuery::SampleProbe> probes;
        probes.reserve(all.size());
        for (const Stratum &s : qAsConst(all))
            probes.append({s.tag, s.from, s.at, s.to});
        TagLogResult found;
        // At most one row per probe is expected, so the limit is the probe count plus one.
        found.rowLimit = all.size() + 1;
        const QString child = recent ? QString() : childHolding(start, end);
        if (!readTagLogRows(m_connection.database(),
                q.lateralSample(probes, start, end, recent, child), found)) {
            out.error = found.error;
            return false;
        }
        QHash<int, QList<TagLog>> byTag;
        for (const TagLog &row : qAsConst(found.rows))
            byTag[row.tagId].append(row);
        for (int tag : tags) {
            const QList<TagLog> hits = byTag.value(tag);
            // A tag keeps its lateral rows when at least 90% of its strata hit: with 333 strata it
            // needs 300; otherwise its whole range is sampled by randomSample with strata values.
            if (hits.size() * 10 >= strata * 9) {
                rows << hits;
                continue;
            }
            TagLogResult sparse;
            sparse.rowLimit = strata + 1;
            if (!readTagLogRows(m_connection.database(),
                    q.randomSample({tag}, start, end, recent, strata), sparse)) {
                out.error = sparse.error;
                return false;
            }
            rows << sparse.rows;
        }
    } else {
        // A thousand seeks of a few microseconds each: straight through the
        // SQLite interface, where a QSqlQuery round would cost more than the seek.
        sqlite3 *handle = SqlDialect::sqliteHandle(m_connection.database());
        // One prepared statement serves every seek; it is reset and rebound per slice and
        // finalized on every exit path.
        const QByteArray sql = q.firstRowInSlice(recent).text.toUtf8();
        sqlite3_stmt *probe = nullptr;
        if (!handle
            || sqlite3_prepare_v2(handle, sql.constData(), sql.size(), &probe, nullptr)
                != SQLITE_OK) {
            out.error = handle ? QString::fromUtf8(sqlite3_errmsg(handle))
                               : QStringLiteral("no database connection");
            sqlite3_finalize(probe);
            return false;
        }
        const qint64 slice = SqlDialect::TimeSliceMs;
        // The first row of the tag in [a, b), slice by slice: 1 found, 0
        // none, -1 failed.
        auto first = [&](int tag, qint64 a, qint64 b) {
            // Slices run from the one holding a to the one holding b − 1: with 1000 ms slices, a =
            // 2500 and b = 4200 probe slices 2, 3 and 4; nothing runs when a ≥ b.
            for (qint64 s = a / slice; a < b && s <= (b - 1) / slice; ++s) {
                sqlite3_reset(probe);
                sqlite3_bind_int64(probe, 1, s);
                sqlite3_bind_int64(probe, 2, tag);
                sqlite3_bind_int64(probe, 3, a);
                sqlite3_bind_int64(probe, 4, b);
                const int rc = sqlite3_step(probe);
                if (rc == SQLITE_ROW) {
                    TagLog t;
                    // Rows found by a seek carry no log id; -1 is stored.
                    t.logId = -1;
                    t.tagId = sqlite3_column_int(probe, 0);
                    // A NULL value becomes NaN rather than 0.
                    t.value = sqlite3_column_type(probe, 1) == SQLITE_NULL
                        ? std::numeric_limits<double>::quiet_NaN()
                        : sqlite3_column_double(probe, 1);
                    t.logtime = sqlite3_column_int64(probe, 2);
                    rows.append(t);
                    return 1;
                }
                if (rc != SQLITE_DONE) {
                    out.error = QString::fromUtf8(sqlite3_errmsg(handle));
                    return -1;
                }
            }
            return 0;
        };
        for (const Stratum &s : qAsConst(all)) {
            // The part after the instant is tried first, then the part before it, so each stratum
            // yields at most one row.
            int found = first(s.tag, s.at, s.to);
            if (found == 0)
                found = first(s.tag, s.from, s.at);
            // A failed seek stops the remaining strata with out.error already set.
            if (found < 0)
                break;
        }
        sqlite3_finalize(probe);
        if (!out.error.isEmpty())
            return false;
    }
    // Both paths are ordered by time, ties by tag, before the cut, so the cut keeps the oldest
    // rows.
    std::sort(rows.begin(), rows.end(), [](const TagLog &a, const TagLog &b) {
        return a.logtime != b.logtime ? a.logtime < b.logtime : a.tagId < b.tagId;
    });
    if (rows.size() > out.rowLimit) {
        rows.erase(rows.begin() + out.rowLimit, rows.end());
        out.truncated = true;
    }
    out.rows << rows;
    return true;
}

bool HistoryReader::tagLogs_averages(const ReportQueryJsonData &rq, TagLogResult &out)
{
    const HistoryTable table = PeriodReports(m_connection, m_settings).readAveragesTable(rq);
    if (out.rowLimit <= 0)
        out.rowLimit = rowLimitFor(m_settings.rowLimit, rq);
    out.error = table.error;
    out.truncated = table.truncated;
    for (const QVector<QVariant> &row : table.rows) {
        // Column 0 holds the time; each further column is one tag, its id read after the column
        // name's first three characters, giving one row per tag and time.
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

bool HistoryReader::tagLogs_differences(const ReportQueryJsonData &rq, TagLogResult &out)
{
    const HistoryTable table = PeriodReports(m_connection, m_settings).readDifferencesTable(rq);
    if (out.rowLimit <= 0)
        out.rowLimit = rowLimitFor(m_settings.rowLimit, rq);
    out.error = table.error;
    out.truncated = table.truncated;
    for (const QVector<QVariant> &row : table.rows) {
        TagLog t;
        // Each difference row is one tag: id in column 0, time in column 1, value in column 5.
        t.tagId = row.at(0).toInt();
        t.logtime = row.at(1).toLongLong();
        t.value = number(row.at(5));
        out.rows.append(t);
    }
    return table.ok();
}

QByteArray HistoryReader::trendBytes(const QList<int> &tagIds, const QList<TagLog> &rows)
{
    // Requested tags come first in their given order, even with zero rows, then other tags by
    // ascending id; rows keep their input order within a tag.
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
        // logId and tagId are written as 32-bit values, the time as 64-bit.
        for (const TagLog *t : list)
            out << qint32(t->logId) << qint32(t->tagId) << t->value << qint64(t->logtime);
    }
    return bytes;
}

QByteArray HistoryReader::readTrendData(const ReportQueryJsonData &rq, TagLogResult *result)
{
    const TagLogResult r = readTagLogs(rq);
    if (result)
        *result = r;
    // Only an id filter gives an order; under a name filter every tag falls into the ascending
    // tail.
    return trendBytes(
        rq.tagfilter.ftip == TagFilterById ? rq.tagfilter.itemIdList : QList<int>(), r.rows);
}
