// Clean-up of the project tables.

#include "db/projectdatabase.h"
#include "db/projectdatabase_p.h"

void ProjectDatabase::clearPublicTables()
{
    const SqlDialect &dl = dialect();
    const QString prefix = dl.projectTablePrefix();
    for (const char *table : {"tags", "alarms", "channels", "users", "user_groups", "user_roles",
             "report_queries", "project_stats"}) {
        // SQLite has no TRUNCATE and no schema "public"; a plain DELETE empties the table.
        if (dl.isSqlite())
            executeQuery(QStringLiteral("DELETE FROM %1").arg(QLatin1String(table)));
        else
            executeQuery(QStringLiteral("truncate %1%2 CASCADE").arg(prefix, QLatin1String(table)));
    }
}

bool ProjectDatabase::removeConstraints()
{
    return executeQuery(
        QStringLiteral("ALTER TABLE %1report_queries DROP CONSTRAINT IF EXISTS user_typec")
            .arg(dialect().projectTablePrefix()));
}

bool ProjectDatabase::dropPublicTables()
{
    bool ok = true;
    for (const char *table : {"user_roles", "alarms", "channels", "tags", "user_groups", "users",
             "project_stats", "alarmsSubscriptions"}) {
        // SQLite knows no CASCADE on DROP TABLE.
        const QString sql = dialect().isSqlite()
            ? QStringLiteral("DROP TABLE IF EXISTS %1;").arg(QLatin1String(table))
            : QStringLiteral("DROP TABLE IF EXISTS %1 CASCADE;").arg(QLatin1String(table));
        ok = executeQuery(sql) && ok;
    }
    return ok;
}

QString ProjectDatabase::getDatabaseSizeInfo()
{
    const QString sql = dialect().databaseSizeQuery(loginData().dbName.toLower());
    if (sql.isEmpty())
        return QString();
    return queryCustomCommand(sql).toString();
}
