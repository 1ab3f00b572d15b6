/*
 * Stores and reads report queries as JSON text in the dialect's report queries table, keyed by
 * user id and query name. Every method first checks that the connection is open and otherwise
 * returns an empty list, a default query or false.
 */
#include "db/history/savedqueries.h"

#include "db/connection/dbconnection.h"
#include "db/connection/sqldialect.h"
#include "db/history/historyrows_p.h"
#include "db/history/historysettings.h"

#include <QSqlQuery>

using namespace qorv::qRti::user;
using namespace Internal;

SavedQueries::SavedQueries(DbConnection &connection, const HistorySettings &settings)
    : m_connection(connection)
    , m_settings(settings)
{
}

QList<ReportQueryJsonData> SavedQueries::getQueryList_(int user)
{
    QList<ReportQueryJsonData> list;
    if (!m_connection.checkIsOpen())
        return list;
    SqlStatement st;
    st.text = QStringLiteral("SELECT query_string FROM %1%2 ORDER BY report_query_id")
                  .arg(m_connection.dialect().reportQueriesTable(),
                      user == -1 ? QString() : QStringLiteral(" WHERE user_id = ?"));
    if (user != -1)
        st.values = {user};
    bool more = false;
    QString error;
    // At most the settings' row limit is read; the more flag and any read error are dropped, so a
    // failed read returns the rows gathered so far.
    readRows(
        m_connection.database(), st, m_settings.rowLimit,
        [&](const QSqlQuery &q) {
            ReportQueryJsonData rq;
            // Rows whose JSON does not parse are skipped.
            if (rq.fromJsonString(q.value(0).toString()))
                list << rq;
        },
        &more, &error);
    return list;
}

ReportQueryJsonData SavedQueries::getQueryWithName(const QString &name)
{
    ReportQueryJsonData rq;
    if (!m_connection.checkIsOpen())
        return rq;
    SqlStatement st;
    st.text = QStringLiteral(
        "SELECT query_string FROM %1 WHERE query_name = ? ORDER BY report_query_id")
                  .arg(m_connection.dialect().reportQueriesTable());
    st.values = {name};
    bool more = false;
    QString error;
    // Only one row is read, so when several users saved the same name, the one with the lowest
    // report_query_id is returned.
    readRows(
        m_connection.database(), st, 1,
        [&](const QSqlQuery &q) { rq.fromJsonString(q.value(0).toString()); }, &more, &error);
    return rq;
}

bool SavedQueries::insertReportQuery(const ReportQueryJsonData &rq, int userId)
{
    bool ok = false;
    if (m_connection.checkIsOpen()) {
        QSqlQuery query(m_connection.database());
        // No check for an existing name is made here before inserting.
        ok = m_connection.prepareAndExec(query,
            QStringLiteral(
                "INSERT INTO %1 ( user_id ,query_name, query_string ) VALUES( ? , ?, ? )")
                .arg(m_connection.dialect().reportQueriesTable()),
            {userId, rq.queryname, rq.toJsonString()});
    }
    return ok;
}

bool SavedQueries::removeReportQuery(const QString &reportname, int userId)
{
    bool ok = false;
    if (m_connection.checkIsOpen()) {
        QSqlQuery query(m_connection.database());
        // Matches only the given user's rows of that name, so one user's name cannot remove
        // another user's query.
        ok = m_connection.prepareAndExec(query,
            QStringLiteral("DELETE FROM %1 WHERE user_id = ? AND query_name = ?")
                .arg(m_connection.dialect().reportQueriesTable()),
            {userId, reportname});
    }
    return ok;
}
