#pragma once

// The report tables of a query, read from the history readers' statements:
// tag values, statistics, alarm and event logs stream row by row from a
// forward-only query; averages, differences and side-by-side statistics come
// from the readers' bounded tables. Times are shown as local time, tag and
// alarm ids as their names. Used in the report manager's thread, on its
// database.

#include "protocol/user/reportquerydata.h"

#include <QHash>
#include <QString>

#include <memory>

class ProjectDatabase;
class ReportTable;

class HistoryReportTables {
public:
    explicit HistoryReportTables(ProjectDatabase *db);

    // rowLimit: the most rows a report carries; a table may hold one more,
    // so that the engine can tell that it was cut. Null with the reason when
    // the query has no table (an unknown content or report type).
    std::unique_ptr<ReportTable> tableFor(
        const qorv::qRti::user::ReportQueryJsonData &query, qint64 rowLimit, QString *error);

private:
    void loadNames();
    std::unique_ptr<ReportTable> streamed(
        const QString &text, const QVariantList &values, const QStringList &headers, QString *error);

    ProjectDatabase *m_db;
    // Read again for every report: names follow project changes.
    QHash<int, QString> m_tagNames;
    QHash<int, QString> m_alarmNames;
};
