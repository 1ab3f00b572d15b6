#pragma once

// Databases of the database benchmarks: a SQLite file, or a database on the
// PostgreSQL server named by ZD_PG_HOST, ZD_PG_PORT (and ZD_PG_USER).

#include "core/records/logindata.h"
#include "db/projectdatabase.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <cstdio>
#include <memory>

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

// A connected ProjectDatabase (its tables made when missing); null with a
// message when it cannot connect.
inline std::unique_ptr<ProjectDatabase> open(const LoginData &login)
{
    auto db = std::make_unique<ProjectDatabase>(login.dbType, QStringLiteral("bench"));
    db->setLoginInfo(login);
    if (!db->connectDataBase(false, true)) {
        std::fprintf(stderr, "cannot connect: %s\n", qPrintable(db->lastError()));
        return nullptr;
    }
    return db;
}

// Runs a statement; false with the error printed.
inline bool run(ProjectDatabase &db, const QString &sql)
{
    QSqlQuery q(db.database());
    if (q.exec(sql))
        return true;
    std::fprintf(stderr, "%s\n%s\n", qPrintable(q.lastError().text()), qPrintable(sql.left(300)));
    return false;
}

} // namespace BenchDb
