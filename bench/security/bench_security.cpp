// Login checks and address list look-ups, the two security costs every
// client pays.
//   bench_security [logins] [entries]     (default 2000 logins, 1000 entries)
// Credential checks run on SQLite in a temporary directory, and on
// PostgreSQL too when ZD_PG_HOST and ZD_PG_PORT name a server (the database
// "zd_bench_security" is created there first, if absent).

#include "db/projectdatabase.h"
#include "db/security/addresslistmodels.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <cstdio>

namespace {
// Connects to the postgres database at ZD_PG_HOST:ZD_PG_PORT as ZD_PG_USER (default postgres),
// then drops and recreates the named database so each run starts empty. Returns whether CREATE
// succeeded. The handle lives in an inner scope so that none is left when removeDatabase runs.
bool ensurePgDatabase(const QString &name)
{
    bool ok = false;
    {
        QSqlDatabase admin
            = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("admin"));
        admin.setHostName(qEnvironmentVariable("ZD_PG_HOST"));
        admin.setPort(qEnvironmentVariableIntValue("ZD_PG_PORT"));
        admin.setUserName(qEnvironmentVariable("ZD_PG_USER", QStringLiteral("postgres")));
        admin.setDatabaseName(QStringLiteral("postgres"));
        if (admin.open()) {
            QSqlQuery q(admin);
            q.exec(QStringLiteral("DROP DATABASE IF EXISTS %1").arg(name));
            ok = q.exec(QStringLiteral("CREATE DATABASE %1").arg(name));
        }
        admin.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("admin"));
    return ok;
}

// Adds 100 active users, op0 to op99, then times two passes of logins: the first with the right
// passwords, the second with a wrong one. i % 100 cycles through the users, and remoteIp takes 700
// distinct values. A failed connection prints a line and skips this database.
void benchLogins(const char *label, const LoginData &login, int logins)
{
    ProjectDatabase db(login.dbType, QStringLiteral("bench"));
    db.setLoginInfo(login);
    if (!db.connectDataBase(false, true)) {
        std::printf("%s: cannot connect: %s\n", label, qPrintable(db.lastError()));
        return;
    }
    for (int u = 0; u < 100; ++u) {
        UserData_t user;
        user.username = QStringLiteral("op%1").arg(u);
        user.password = QStringLiteral("pw%1").arg(u);
        user.active = true;
        db.insertUser(user, true);
    }
    for (bool correct : {true, false}) {
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < logins; ++i) {
            UserData_t request;
            request.username = QStringLiteral("op%1").arg(i % 100);
            request.password = correct ? QStringLiteral("pw%1").arg(i % 100) : QStringLiteral("x");
            request.remoteIp = QStringLiteral("10.0.%1.%2").arg(i % 7).arg(i % 100);
            db.authenticateUser(request, i);
        }
        const double ms = timer.nsecsElapsed() / 1e6;
        std::printf("%s: %d %s logins in %.1f ms: %.3f ms per login\n", label, logins,
            correct ? "correct" : "failed", ms, ms / logins);
    }
}

// Fills both lists with addresses built from i, so entry 300 is 10.0.1.44. It then runs 20,000
// checks against both lists with 192.168 addresses, none of which equals an entry. The time per
// message covers both checks.
void benchLookups(int entries)
{
    BlacklistItemModel black;
    WhitelistItemModel white;
    for (int i = 0; i < entries; ++i) {
        const QString address
            = QStringLiteral("10.%1.%2.%3").arg(i / 65536).arg((i / 256) % 256).arg(i % 256);
        black.slot_addBliItem({i, address});
        white.slot_addWliItem({i, address});
    }
    const int lookups = 20000;
    QElapsedTimer timer;
    timer.start();
    int hits = 0;
    for (int i = 0; i < lookups; ++i) {
        const QString client = QStringLiteral("192.168.%1.%2").arg(i % 256).arg(i % 200);
        hits += black.isBlacklisted(client) ? 1 : 0;
        hits += white.isWhitelisted(client) ? 1 : 0;
    }
    const double us = timer.nsecsElapsed() / 1e3;
    std::printf("address lists of %d entries: %d misses (both lists) in %.1f ms: %.2f us per "
                "message (%d hits)\n",
        entries, lookups, us / 1000, us / lookups, hits);
}
} // namespace

int main(int argc, char **argv)
{
    // This is set before QGuiApplication is built, so the benchmark runs without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // A positional argument that is not a number gives 0.
    const int logins = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 2000;
    const int entries = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 1000;

    QTemporaryDir dir;
    LoginData sqlite;
    sqlite.dbType = DB_SQLITE;
    sqlite.dbName = dir.filePath(QStringLiteral("bench.db"));
    benchLogins("sqlite", sqlite, logins);

    // The PostgreSQL pass runs only when ZD_PG_HOST is set and the database could be recreated.
    if (!qEnvironmentVariableIsEmpty("ZD_PG_HOST")) {
        const QString name = QStringLiteral("zd_bench_security");
        if (ensurePgDatabase(name)) {
            LoginData pg;
            pg.dbType = DB_PGSQL;
            pg.host = qEnvironmentVariable("ZD_PG_HOST");
            pg.port = qEnvironmentVariableIntValue("ZD_PG_PORT");
            pg.userName = qEnvironmentVariable("ZD_PG_USER", QStringLiteral("postgres"));
            pg.dbName = name;
            benchLogins("postgresql", pg, logins);
        }
    }
    benchLookups(entries);
    return 0;
}
