#pragma once

// History readers: the tag logs of a report request (all values, a sampled
// trend, averages, differences, statistics) and the trend bytes a client
// receives. Each runs on the connection and returns at most the row limit
// (or the request's smaller limitRowCount), saying when more matched.
//
// The folder also holds HistoryQuery (the statements), HistoryCalendar
// (local periods and their arithmetic), PeriodReports, ReportTables,
// ReportModels, SingleValues, SavedQueries and the row helpers (_p.h).
//
// Thread: the connection's: the report manager's own database or a query
// worker of the pool.

#include "core/records/logrecords.h"
#include "db/history/historytypes.h"
#include "protocol/user/reportquerydata.h"

#include <QByteArray>
#include <QList>
#include <QString>

class DbConnection;
class HistoryQuery;
struct HistorySettings;
struct RawSelection;

class HistoryReader {
public:
    using ReportQueryJsonData = qorv::qRti::user::ReportQueryJsonData;

    HistoryReader(DbConnection &connection, const HistorySettings &settings);

    // The reader of the request's repTip (0 all values, 28 sampled, 1
    // averages, 2 differences, 21..26 statistics).
    TagLogResult readTagLogs(const ReportQueryJsonData &rq);
    bool tagLogs_alldata(const ReportQueryJsonData &rq, TagLogResult &out);
    bool tagLogs_sampled(const ReportQueryJsonData &rq, TagLogResult &out);
    bool tagLogs_averages(const ReportQueryJsonData &rq, TagLogResult &out);
    bool tagLogs_differences(const ReportQueryJsonData &rq, TagLogResult &out);
    bool tagLogs_stats(const ReportQueryJsonData &rq, TagLogResult &out);
    // The trend bytes: the double 0.0, then per tag of tagIds (then any other
    // tag of the rows, ascending): id, count, and per row logId, tagId,
    // value, logtime (QDataStream, big-endian).
    static QByteArray trendBytes(const QList<int> &tagIds, const QList<TagLog> &rows);
    QByteArray readTrendData(const ReportQueryJsonData &rq, TagLogResult *result = nullptr);
    // Rows of the program's own SQL text (columns tag id, value, time).
    bool fillLogsForQuery(const QString &sql, TagLogResult &out);
    // The tags a request names: its id list, or the tags its channel,
    // station or keyword filter matches (ascending).
    bool resolveTagIds(const ReportQueryJsonData &rq, QList<int> *tags, QString *error);

private:
    // The tags, the interval and the data range of a request.
    bool selectionOf(const ReportQueryJsonData &rq, RawSelection *sel, QString *error);
    bool sampleBySeeks(const HistoryQuery &q, const QList<int> &tags, qint64 start, qint64 end,
        bool recent, int size, TagLogResult &out);
    QString childHolding(qint64 start, qint64 end);

    DbConnection &m_connection;
    const HistorySettings &m_settings;
};
