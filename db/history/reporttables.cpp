/*
 * Builds HistoryTable results for the report views: raw tag values, statistics (optionally pivoted
 * to one column per tag), alarm and event logs, and the newest alarms. Each read turns the count
 * into a signed row bound and fails early with an error text when the connection is closed. It
 * then builds a HistoryQuery stamped with the current time and runs the statement through tableOf
 * or a RawRowStream. Most statements ask for one row beyond the bound, so the table can be flagged
 * truncated when more rows exist.
 */
#include "db/history/reporttables.h"

#include "db/connection/dbconnection.h"
#include "db/history/historyreader.h"
#include "db/history/historyrows_p.h"
#include "db/history/historysettings.h"
#include "db/history/rawrowstream.h"

#include <QDateTime>
#include <QHash>
#include <QSqlDatabase>

#include <algorithm>

using namespace qorv::qRti::user;
using namespace Internal;

ReportTables::ReportTables(DbConnection &connection, const HistorySettings &settings)
    : m_connection(connection)
    , m_settings(settings)
{
}

HistoryTable ReportTables::readTagLogTable(const ReportQueryJsonData &rq, int count)
{
    const int limit = m_settings.rowLimit;
    // The sign is kept and the size is capped by the settings: with rowLimit 1000, count 0 gives
    // 1000 and count -5000 gives -1000.
    const int rows = count == 0 ? limit : qBound(-limit, count, limit);
    HistoryTable t;
    t.rowLimit = qAbs(rows);
    if (!m_connection.checkIsOpen()) {
        t.error = QStringLiteral("no database connection");
        return t;
    }
    const HistoryQuery q(
        m_connection.dialect(), m_settings.calendar, QDateTime::currentMSecsSinceEpoch());
    const QStringList columns {
        QStringLiteral("logtime"), QStringLiteral("tag_id"), QStringLiteral("data_value")};
    if (rq.contentType == ContentTagValues) {
        // Raw values newest first, or the oldest read from the start.
        RawSelection sel;
        // Fails with the reader's error text when the request's tags cannot be resolved.
        if (!HistoryReader(m_connection, m_settings).resolveTagIds(rq, &sel.tags, &t.error))
            return t;
        if (!q.closedInterval(rq, &sel.start, &sel.end)) {
            t.error = QStringLiteral("unknown time interval");
            return t;
        }
        sel.range = rq.datarange;
        t.columns = columns;
        // The stream's direction follows the sign of rows.
        RawRowStream stream(m_connection.database(), q, sel, rows > 0, true);
        while (stream.next()) {
            // Rows stop at rowLimit; a further row from the stream only marks the table truncated.
            if (t.rows.size() == t.rowLimit) {
                t.truncated = true;
                break;
            }
            t.rows << QVector<QVariant> {stream.value(0), stream.value(1), stream.value(2)};
        }
        // Copied even when rows were read, so a stream error after some rows leaves a partial
        // table that is not ok.
        t.error = stream.error();
        if (rows < 0) {
            // Reversing first decides the order of rows with equal time and tag, which the stable
            // sort then keeps.
            std::reverse(t.rows.begin(), t.rows.end());
            // Newest first, rows of one instant by tag.
            std::stable_sort(t.rows.begin(), t.rows.end(),
                [](const QVector<QVariant> &a, const QVector<QVariant> &b) {
                    const qint64 ta = a.at(0).toLongLong();
                    const qint64 tb = b.at(0).toLongLong();
                    return ta != tb ? ta > tb : a.at(1).toInt() < b.at(1).toInt();
                });
        }
        return t;
    }
    SqlStatement st;
    // One row beyond the bound, keeping its sign: count 100 asks for 101 rows, count -100 for
    // -101.
    if (!q.tagLogTable(rq, rows > 0 ? rows + 1 : rows - 1, &st, &t.error))
        return t;
    // The oldest rows come newest first: the extra row, if any, is the first.
    return tableOf(m_connection.database(), st, qAbs(rows), 3, columns, rows < 0);
}

HistoryTable ReportTables::readStatisticsTable(const ReportQueryJsonData &rq, int count)
{
    const int limit = m_settings.rowLimit;
    const int rows = count == 0 ? limit : qBound(-limit, count, limit);
    HistoryTable t;
    t.rowLimit = qAbs(rows);
    if (!m_connection.checkIsOpen()) {
        t.error = QStringLiteral("no database connection");
        return t;
    }
    const HistoryQuery q(
        m_connection.dialect(), m_settings.calendar, QDateTime::currentMSecsSinceEpoch());
    SqlStatement st;
    const bool sideBySide = rq.viewMethod == ViewSideBySide;
    // Side by side, count bounds the times; the rows read are bounded by the
    // row limit.
    const int read
        = sideBySide ? (rows > 0 ? limit + 1 : -limit - 1) : (rows > 0 ? rows + 1 : rows - 1);
    if (!q.statisticsTable(rq, read, &st, &t.error))
        return t;
    t = tableOf(m_connection.database(), st, qAbs(read) - 1, 3,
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
            // Column 0 is Date, so tags are numbered from 1 in the order first seen; a tag seen
            // again keeps its column.
            column.insert(tag, column.size() + 1);
            tags << tag;
        }
    };
    // Filtered tags get columns first, in filter order, even when they have no rows; tags found
    // only in the rows follow.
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
        // Groups consecutive rows of one time, so it relies on the rows arriving ordered by time;
        // a time met again later starts a new row.
        if (byTime.isEmpty() || byTime.last().at(0).toLongLong() != time) {
            // Cells start as null doubles, so a tag without a value at that time stays empty; a
            // second value of a tag at one time overwrites the first.
            QVector<QVariant> row(tags.size() + 1, QVariant(QVariant::Double));
            row[0] = time;
            byTime << row;
        }
        byTime.last()[column.value(r.at(1).toInt())] = r.at(2);
    }
    // count > 0 the oldest times, count < 0 the newest.
    if (byTime.size() > pivot.rowLimit) {
        pivot.truncated = true;
        // With 25 times and a bound of 20, count 20 keeps times 0-19 and count -20 keeps times
        // 5-24.
        byTime
            = rows > 0 ? byTime.mid(0, pivot.rowLimit) : byTime.mid(byTime.size() - pivot.rowLimit);
    }
    pivot.rows = byTime;
    return pivot;
}

namespace {

// The alarm and event log tables: the request's row limit, one row more to
// tell that there were more, the columns as they come.
using LogStatement = bool (HistoryQuery::*)(
    const ReportQueryJsonData &rq, int limit, SqlStatement *out, QString *error) const;

HistoryTable logTable(DbConnection &connection, const HistorySettings &settings,
    const ReportQueryJsonData &rq, LogStatement statement, const QStringList &columns)
{
    HistoryTable t;
    // rowLimitFor derives the bound from the settings' row limit and the request.
    t.rowLimit = rowLimitFor(settings.rowLimit, rq);
    if (!connection.checkIsOpen()) {
        t.error = QStringLiteral("no database connection");
        return t;
    }
    const HistoryQuery q(
        connection.dialect(), settings.calendar, QDateTime::currentMSecsSinceEpoch());
    SqlStatement st;
    // The member pointer picks the alarm or event statement; it is asked for one extra row, and
    // tableOf keeps rowLimit rows and reads as many columns as the list names.
    if (!(q.*statement)(rq, t.rowLimit + 1, &st, &t.error))
        return t;
    return tableOf(connection.database(), st, t.rowLimit, columns.size(), columns);
}

} // namespace

HistoryTable ReportTables::readAlarmLogTable(const ReportQueryJsonData &rq)
{
    return logTable(m_connection, m_settings, rq, &HistoryQuery::alarmLog,
        {QStringLiteral("alarm_log_id"), QStringLiteral("alarm_id"), QStringLiteral("dataval"),
            QStringLiteral("trigertime"), QStringLiteral("acktime"), QStringLiteral("recovtime"),
            QStringLiteral("logtime")});
}

HistoryTable ReportTables::readEventLogTable(const ReportQueryJsonData &rq)
{
    return logTable(m_connection, m_settings, rq, &HistoryQuery::eventLog,
        {QStringLiteral("logtime"), QStringLiteral("user_name"), QStringLiteral("ip_addr"),
            QStringLiteral("event_desc"), QStringLiteral("state_desc"), QStringLiteral("tag_id")});
}

HistoryTable ReportTables::readNewestAlarms(int count)
{
    // count 0 becomes 1, and count 50 with a row limit of 20 becomes 20; no extra row is requested
    // here.
    const int keep = qBound(1, count, m_settings.rowLimit);
    HistoryTable t;
    if (!m_connection.checkIsOpen()) {
        t.error = QStringLiteral("no database connection");
        return t;
    }
    const HistoryQuery q(
        m_connection.dialect(), m_settings.calendar, QDateTime::currentMSecsSinceEpoch());
    t = tableOf(m_connection.database(), q.newestAlarms(keep), keep, 8,
        {QStringLiteral("alarm_log_id"), QStringLiteral("alarm_id"), QStringLiteral("dataval"),
            QStringLiteral("acttype"), QStringLiteral("trigertime"), QStringLiteral("acktime"),
            QStringLiteral("recovtime"), QStringLiteral("logtime")});
    return t;
}
