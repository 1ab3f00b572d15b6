#pragma once

// Databases of the database benchmarks: a SQLite file, or a database on the
// PostgreSQL server named by ZD_PG_HOST, ZD_PG_PORT (and ZD_PG_USER).

#include "core/records/logindata.h"

#include <QSqlDatabase>
#include <QSqlQuery>

namespace BenchDb {

inline bool havePostgres()
{
    return !qEnvironmentVariableIsEmpty("ZD_PG_HOST")
        && qEnvironmentVariableIntValue("ZD_PG_PORT") > 0;
}

inline LoginData loginFor(DatabaseType type, const QString &name)
{
    LoginData login;
    login.dbType = type;
    login.dbName = name;
    if (type == DB_PGSQL) {
        login.host = qEnvironmentVariable("ZD_PG_HOST");
        login.port = qEnvironmentVariableIntValue("ZD_PG_PORT");
        login.userName = qEnvironmentVariable("ZD_PG_USER", QStringLiteral("postgres"));
    }
    return login;
}

// A new, empty database; with keep an existing one stays as it is.
inline bool pgCreateDatabase(const LoginData &login, bool keep = false)
{
    bool ok = false;
    {
        QSqlDatabase admin = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), "bench_admin");
        admin.setHostName(login.host);
        admin.setPort(login.port);
        admin.setUserName(login.userName);
        admin.setDatabaseName(QStringLiteral("postgres"));
        if (admin.open()) {
            QSqlQuery q(admin);
            if (!keep)
                q.exec(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(login.dbName));
            ok = q.exec(QStringLiteral("CREATE DATABASE %1").arg(login.dbName)) || keep;
        }
        admin.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bench_admin"));
    return ok;
}

} // namespace BenchDb
