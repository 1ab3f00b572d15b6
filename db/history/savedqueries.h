#pragma once

// Saved report queries (report_queries): a user's list, one by name, save
// and remove. The query travels as its JSON text.
//
// Thread: the connection's.

#include "protocol/user/reportquerydata.h"

#include <QList>
#include <QString>

class DbConnection;
struct HistorySettings;

class SavedQueries {
public:
    using ReportQueryJsonData = qorv::qRti::user::ReportQueryJsonData;

    SavedQueries(DbConnection &connection, const HistorySettings &settings);

    // Every user's queries for -1.
    QList<ReportQueryJsonData> getQueryList_(int user);
    // Default values when there is no query of that name.
    ReportQueryJsonData getQueryWithName(const QString &name);
    bool insertReportQuery(const ReportQueryJsonData &rq, int userId);
    bool removeReportQuery(const QString &reportname, int userId);

private:
    DbConnection &m_connection;
    const HistorySettings &m_settings;
};
