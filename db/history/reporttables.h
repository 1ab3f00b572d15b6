#pragma once

// Report tables of the log tables. Tag values: count > 0 the newest count
// rows, count < 0 the oldest -count rows, both newest first (columns
// logtime, tag_id, data_value). Statistics: top to bottom (logtime, tag_id,
// statval) count > 0 the oldest rows, < 0 the newest, oldest first; side by
// side (viewMethod 1: Date, tag<id> …) count bounds the times. 0 means the
// row limit. Alarm and event tables, and the newest alarms.
//
// Thread: the connection's.

#include "db/history/historytypes.h"
#include "protocol/user/reportquerydata.h"

class DbConnection;
struct HistorySettings;

class ReportTables {
public:
    using ReportQueryJsonData = qorv::qRti::user::ReportQueryJsonData;

    ReportTables(DbConnection &connection, const HistorySettings &settings);

    HistoryTable readTagLogTable(const ReportQueryJsonData &rq, int count);
    HistoryTable readStatisticsTable(const ReportQueryJsonData &rq, int count);
    HistoryTable readAlarmLogTable(const ReportQueryJsonData &rq);
    HistoryTable readEventLogTable(const ReportQueryJsonData &rq);
    HistoryTable readNewestAlarms(int count);

private:
    DbConnection &m_connection;
    const HistorySettings &m_settings;
};
