#pragma once

// Reports per calendar bucket: the averages (time, tag<id> … per bucket of
// timeFactor periodTip units, from hour rows where the aggregation is
// complete and raw values elsewhere) and the differences (tag_id,
// RecordTime, RecordValue, PreviousRecordTime, PreviousRecordValue, change,
// state per tag and bucket). One row per bucket and tag, so the buckets
// bound the rows.
//
// Thread: the connection's.

#include "db/history/historytypes.h"
#include "protocol/user/reportquerydata.h"

class DbConnection;
struct HistorySettings;

class PeriodReports {
public:
    using ReportQueryJsonData = qorv::qRti::user::ReportQueryJsonData;

    PeriodReports(DbConnection &connection, const HistorySettings &settings);

    HistoryTable readAveragesTable(const ReportQueryJsonData &rq);
    HistoryTable readDifferencesTable(const ReportQueryJsonData &rq);

private:
    DbConnection &m_connection;
    const HistorySettings &m_settings;
};
