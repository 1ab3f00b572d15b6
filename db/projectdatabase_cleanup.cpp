// Clean-up of the project tables.

#include "db/projectdatabase.h"
#include "db/projectdatabase_p.h"

void ProjectDatabase::clearPublicTables()
{
    // Empties eight tables in this order using the dialect's statement. Each executeQuery result
    // is ignored, so a failure on one table does not stop the rest and nothing is reported.
    for (const char *table : {"tags", "alarms", "channels", "users", "user_groups", "user_roles",
             "report_queries", "project_stats"})
        executeQuery(dialect().emptyTableStatement(QLatin1String(table)));
}

bool ProjectDatabase::removeConstraints()
{
    // The dialect's project table prefix is put in front of report_queries, so the statement names
    // the prefixed table.
    return executeQuery(
        QStringLiteral("ALTER TABLE %1report_queries DROP CONSTRAINT IF EXISTS user_typec")
            .arg(dialect().projectTablePrefix()));
}

bool ProjectDatabase::dropPublicTables()
{
    bool ok = true;
    // This list differs from clearPublicTables: it includes alarmsSubscriptions and leaves out
    // report_queries.
    for (const char *table : {"user_roles", "alarms", "channels", "tags", "user_groups", "users",
             "project_stats", "alarmsSubscriptions"}) {
        // The call comes before `&& ok`, so every table is still attempted after an earlier
        // failure. The result is false if any drop failed.
        ok = executeQuery(dialect().dropTableStatement(QLatin1String(table))) && ok;
    }
    return ok;
}

QString ProjectDatabase::getDatabaseSizeInfo()
{
    // The database name is lower-cased before it is handed to the dialect.
    const QString sql = dialect().databaseSizeQuery(loginData().dbName.toLower());
    // An empty statement means the dialect has no size query, so an empty QString is returned
    // without running anything.
    if (sql.isEmpty())
        return QString();
    return queryCustomCommand(sql).toString();
}
