/*
 * Wraps QSqlQueryModel's setQuery so that a failed query logs its error text and SQL and returns
 * false, leaving the model empty.
 */
#include "db/project/sqlquerymodel.h"

#include "db/dblogging.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

bool SqlQueryModel::setQuery(const QString &sql, const QSqlDatabase &db)
{
    QSqlQueryModel::setQuery(sql, db);
    if (lastError().isValid()) {
        qCWarning(lcDatabase).noquote() << "Error with the sql: " << lastError().text();
        qCWarning(lcDatabase).noquote() << "sql: " << sql;
        return false;
    }
    return true;
}

bool SqlQueryModel::setQuery(const QSqlQuery &query)
{
    // The text is read from the query before it is handed on, so it can be logged on failure.
    const QString sql = query.lastQuery();
    QSqlQueryModel::setQuery(query);
    if (lastError().isValid()) {
        qCWarning(lcDatabase).noquote() << "Error with the sql: " << lastError().text();
        qCWarning(lcDatabase).noquote() << "sql: " << sql;
        return false;
    }
    return true;
}
