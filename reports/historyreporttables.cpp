/*
 * Turns a report query into a ReportTable that the report engine reads row by row. tableFor picks
 * the source by content and report type. Raw tag values stream from a RawValuesReport. Other kinds
 * run as a forward-only statement built by HistoryQuery and wrapped by streamed, or come as a
 * table the database read whole, held in a HistoryTableReport. Each report first reloads tag and
 * alarm names, and per-column formatters then show ids as those names and millisecond times as
 * local time.
 */
#include "reports/historyreporttables.h"

#include "db/history/historyquery.h"
#include "db/history/rawrowstream.h"
#include "db/projectdatabase.h"
#include "reports/reporttable.h"

#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>

using namespace qorv::qRti::user;

namespace {

const QString ReportTimeFormat = QStringLiteral("dd.MM.yyyy hh:mm:ss");
const QString AlarmTimeFormat = QStringLiteral("yyyy.MM.dd hh:mm:ss");

// A reader's bounded table, row by row.
class HistoryTableReport : public ReportTable {
public:
    using Formatter = QueryReportTable::Formatter;
    // There is one formatter slot per header, empty until setFormatter fills it; an empty slot
    // shows the raw value, and a null value shows as empty text.
    HistoryTableReport(HistoryTable table, const QStringList &headers)
        : m_table(std::move(table))
        , m_headers(headers)
        , m_formatters(headers.size())
    {
    }
    void setFormatter(int column, const Formatter &f)
    {
        if (column >= 0 && column < m_formatters.size())
            m_formatters[column] = f;
    }
    int columnCount() const override { return m_headers.size(); }
    QString header(int column) const override { return m_headers.value(column); }
    // m_row starts at -1, so the first call moves to row 0, and a table with no rows yields none.
    bool next() override { return ++m_row < m_table.rows.size(); }
    QString text(int column) const override
    {
        const QVariant v = m_table.rows.at(m_row).value(column);
        if (const Formatter &f = m_formatters.at(column))
            return f(v);
        return v.isNull() ? QString() : v.toString();
    }
    bool truncated() const override { return m_table.truncated; }

private:
    HistoryTable m_table;
    QStringList m_headers;
    QVector<Formatter> m_formatters;
    int m_row = -1;
};

// Raw values newest first, read a stretch of time at a time
// (RawRowStream), at most `rows` of them.
class RawValuesReport : public ReportTable {
public:
    using Formatter = QueryReportTable::Formatter;
    // m_stream is built from m_query, which is declared before it and so is constructed first;
    // reordering the members would hand the stream an unconstructed query.
    RawValuesReport(ProjectDatabase *db, const RawSelection &sel, int rows)
        : m_query(db->dialect(), db->historyCalendar(), QDateTime::currentMSecsSinceEpoch())
        , m_stream(db->database(), m_query, sel, true, true)
        , m_rows(rows)
        , m_formatters(3)
    {
    }
    void setFormatter(int column, const Formatter &f) { m_formatters[column] = f; }
    int columnCount() const override { return 3; }
    QString header(int column) const override
    {
        static const char *const names[] = {"Time", "Tag", "Value"};
        return QLatin1String(names[column]);
    }
    // Stops after m_rows rows even when the stream has more; ++m_read is at least 1 once reached,
    // so a row that was read counts as true.
    bool next() override { return m_read < m_rows && m_stream.next() && ++m_read; }
    QString text(int column) const override
    {
        const QVariant v = m_stream.value(column);
        if (const Formatter &f = m_formatters.at(column))
            return f(v);
        return v.isNull() ? QString() : v.toString();
    }

private:
    HistoryQuery m_query;
    RawRowStream m_stream;
    int m_rows;
    int m_read = 0;
    QVector<Formatter> m_formatters;
};

// A null id shows as empty text. An integer id shows its name, or the id itself when unknown (id 7
// with no entry gives "7"), and any other value shows as text.
QString nameOf(const QHash<int, QString> &names, const QVariant &id)
{
    if (id.isNull())
        return QString();
    bool ok = false;
    const int n = id.toInt(&ok);
    return ok ? names.value(n, id.toString()) : id.toString();
}

QueryReportTable::Formatter timeIn(const QString &format)
{
    return [format](const QVariant &v) {
        // -1 means not set (an alarm not acknowledged yet): shown as it is.
        if (v.toLongLong() == -1)
            return v.toString();
        return QueryReportTable::localTime(v, format);
    };
}

// How many rows to ask for: at most rowLimit, one more when the limit may
// cut, so that the cut is seen; a negative request (the oldest rows) reads
// exactly what it asks.
int rowsToRead(int requested, qint64 rowLimit)
{
    // A rowLimit of zero or less means no limit, taken as INT_MAX - 1 so that limit + 1 still fits
    // an int. With rowLimit 1000, a request of 50 reads 50, a request of 0 or 1000 reads 1001, and
    // a request of -5000 reads -1000. The result is never zero.
    const int limit = int(qMin<qint64>(rowLimit > 0 ? rowLimit : INT_MAX - 1, INT_MAX - 1));
    if (requested < 0)
        return -qMin(-requested, limit);
    if (requested > 0 && requested < limit)
        return requested;
    return limit + 1;
}

} // namespace

HistoryReportTables::HistoryReportTables(ProjectDatabase *db)
    : m_db(db)
{
}

void HistoryReportTables::loadNames()
{
    // Cleared first, so an id dropped from the project falls back to showing its number.
    m_tagNames.clear();
    m_alarmNames.clear();
    {
        QSqlQuery q(m_db->database());
        q.setForwardOnly(true);
        // A failed query leaves the tag names empty, so tag ids show as numbers rather than
        // stopping the report.
        if (q.exec(QStringLiteral("SELECT tag_id, tagname FROM tags"))) {
            while (q.next())
                m_tagNames.insert(q.value(0).toInt(), q.value(1).toString());
        }
    }
    // The items are deleted here with qDeleteAll, so the names are copied out first.
    const QList<pAlarmItem_t *> alarms = m_db->alarmList();
    for (const pAlarmItem_t *a : alarms)
        m_alarmNames.insert(a->alarm_id, a->alarm_name);
    qDeleteAll(alarms);
}

std::unique_ptr<ReportTable> HistoryReportTables::streamed(
    const QString &text, const QVariantList &values, const QStringList &headers, QString *error)
{
    QSqlQuery query(m_db->database());
    query.setForwardOnly(true);
    // Without values the text runs as it is; with values it is prepared, and the values bind by
    // position in list order.
    bool ok = values.isEmpty() ? query.exec(text) : query.prepare(text);
    if (ok && !values.isEmpty()) {
        for (const QVariant &v : values)
            query.addBindValue(v);
        ok = query.exec();
    }
    // The driver's error goes to the log; the caller only gets a general reason.
    if (!ok) {
        ProjectDatabase::logQueryError(query);
        *error = QStringLiteral("The report query failed");
        return nullptr;
    }
    return std::make_unique<QueryReportTable>(query, headers);
}

std::unique_ptr<ReportTable> HistoryReportTables::tableFor(
    const ReportQueryJsonData &rq, qint64 rowLimit, QString *error)
{
    if (!m_db || !m_db->checkIsOpen()) {
        *error = QStringLiteral("The history database cannot be reached");
        return nullptr;
    }
    loadNames();
    // These formatters capture this and look names up only when rows are shown, so a table reads
    // m_tagNames and m_alarmNames as they are at that time.
    const auto tagName = [this](const QVariant &v) { return nameOf(m_tagNames, v); };
    const auto alarmName = [this](const QVariant &v) { return nameOf(m_alarmNames, v); };
    const HistoryQuery q(
        m_db->dialect(), m_db->historyCalendar(), QDateTime::currentMSecsSinceEpoch());
    const int rows = rowsToRead(rq.limitRowCount, rowLimit);
    SqlStatement st;

    switch (rq.contentType) {
    case ContentTagValues:
    case ContentAggregatedTagValues: {
        const int kind = rq.reptypedef.repTip;
        const bool statistics = kind >= ReportStatAvg && kind <= ReportStatRange;
        // Raw tag values with a positive count stream from a RawValuesReport, newest first, at
        // most rows of them; building the selection needs known tag ids and a closed time
        // interval.
        if (kind == ReportAllValues && rq.contentType == ContentTagValues && rows > 0) {
            RawSelection sel;
            if (!m_db->resolveTagIds(rq, &sel.tags, error)
                || !q.closedInterval(rq, &sel.start, &sel.end)) {
                // resolveTagIds may already have set a reason; an interval failure on its own gets
                // a general one.
                if (error->isEmpty())
                    *error = QStringLiteral("Unknown time interval");
                return nullptr;
            }
            sel.range = rq.datarange;
            auto table = std::make_unique<RawValuesReport>(m_db, sel, rows);
            table->setFormatter(0, timeIn(ReportTimeFormat));
            table->setFormatter(1, tagName);
            return table;
        }
        // Reached only with a negative rows, since rowsToRead never returns zero.
        if (kind == ReportAllValues && rq.contentType == ContentTagValues) {
            // The oldest rows, newest first: held whole, at most the limit.
            HistoryTable oldest = m_db->readTagLogTable(rq, rows);
            if (!oldest.ok()) {
                *error = QStringLiteral("The report query failed");
                return nullptr;
            }
            auto table = std::make_unique<HistoryTableReport>(std::move(oldest),
                QStringList {
                    QStringLiteral("Time"), QStringLiteral("Tag"), QStringLiteral("Value")});
            table->setFormatter(0, timeIn(ReportTimeFormat));
            table->setFormatter(1, tagName);
            return table;
        }
        // Aggregated values with ReportAllValues, and statistics not viewed side by side, run as
        // one statement whose rows stream.
        if (kind == ReportAllValues || (statistics && rq.viewMethod != ViewSideBySide)) {
            const bool ok = kind == ReportAllValues ? q.tagLogTable(rq, rows, &st, error)
                                                    : q.statisticsTable(rq, rows, &st, error);
            if (!ok)
                return nullptr;
            auto table = streamed(st.text, st.values,
                {QStringLiteral("Time"), QStringLiteral("Tag"), QStringLiteral("Value")}, error);
            if (table) {
                // streamed only ever returns a QueryReportTable or null, which this cast relies
                // on.
                auto *t = static_cast<QueryReportTable *>(table.get());
                t->setFormatter(0, timeIn(ReportTimeFormat));
                t->setFormatter(1, tagName);
            }
            return table;
        }
        // The remaining kinds (side-by-side statistics, averages and differences) are read whole
        // by the database; only statistics take the row count.
        HistoryTable table;
        if (statistics)
            table = m_db->readStatisticsTable(rq, rows);
        else if (kind == ReportAverages)
            table = m_db->readAveragesTable(rq);
        else if (kind == ReportDifferences)
            table = m_db->readDifferencesTable(rq);
        else {
            *error = QStringLiteral("Unknown report type %1").arg(kind);
            return nullptr;
        }
        if (!table.ok()) {
            *error = QStringLiteral("The report query failed");
            return nullptr;
        }
        // Headers "tag<id>" name their tag; time columns show local time.
        static const QRegularExpression tagColumn(QStringLiteral("^tag(\\d+)$"));
        // A column "tag12" is headed by the name of tag 12, or keeps "tag12" when that id has no
        // name.
        QStringList headers;
        for (const QString &c : table.columns) {
            const auto m = tagColumn.match(c);
            headers << (m.hasMatch() ? m_tagNames.value(m.captured(1).toInt(), c) : c);
        }
        const QStringList columns = table.columns;
        auto report = std::make_unique<HistoryTableReport>(std::move(table), headers);
        for (int i = 0; i < columns.size(); ++i) {
            const QString c = columns.at(i).toLower();
            // Formatters are chosen by lowercased column name. A first column without "tag" in it
            // is taken as a time, as is any column ending in "time" or named "date", and "tag_id"
            // shows the tag's name.
            if (i == 0 && !c.contains(QLatin1String("tag")))
                report->setFormatter(i, timeIn(ReportTimeFormat));
            else if (c.endsWith(QLatin1String("time")) || c == QLatin1String("date"))
                report->setFormatter(i, timeIn(ReportTimeFormat));
            else if (c == QLatin1String("tag_id"))
                report->setFormatter(i, tagName);
        }
        return report;
    }
    case ContentAlarmLog: {
        // The log reads the absolute value of rows, so a negative request still caps the count.
        if (!q.alarmLog(rq, qAbs(rows), &st, error))
            return nullptr;
        const QStringList headers {QStringLiteral("alarm_log_id"), QStringLiteral("alarm_id"),
            QStringLiteral("dataval"), QStringLiteral("trigertime"), QStringLiteral("acktime"),
            QStringLiteral("recovtime"), QStringLiteral("logtime")};
        auto table = streamed(st.text, st.values, headers, error);
        // With these headers, alarm_id shows the alarm name and the four time columns use
        // AlarmTimeFormat, keeping -1 for times not set; alarm_log_id and dataval stay raw.
        if (table) {
            auto *t = static_cast<QueryReportTable *>(table.get());
            // As the alarm views show them: by the column's name.
            for (int i = 0; i < headers.size(); ++i) {
                const QString h = headers.at(i);
                if (h.contains(QLatin1String("tag"), Qt::CaseInsensitive))
                    t->setFormatter(i, tagName);
                else if (h.contains(QLatin1String("alarm_id"), Qt::CaseInsensitive))
                    t->setFormatter(i, alarmName);
                else if (h.contains(QLatin1String("time"), Qt::CaseInsensitive))
                    t->setFormatter(i, timeIn(AlarmTimeFormat));
            }
        }
        return table;
    }
    case ContentEventLog: {
        if (!q.eventLog(rq, qAbs(rows), &st, error))
            return nullptr;
        auto table = streamed(st.text, st.values,
            {QStringLiteral("logtime"), QStringLiteral("user_name"), QStringLiteral("ip_addr"),
                QStringLiteral("event_desc"), QStringLiteral("state_desc"),
                QStringLiteral("tag_id")},
            error);
        if (table) {
            auto *t = static_cast<QueryReportTable *>(table.get());
            // Column 0 is logtime and column 5 is tag_id in the header list above.
            t->setFormatter(0, timeIn(ReportTimeFormat));
            t->setFormatter(5, tagName);
        }
        return table;
    }
    default:
        *error = QStringLiteral("Unknown report content %1").arg(rq.contentType);
        return nullptr;
    }
}
