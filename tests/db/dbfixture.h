#pragma once

// Backends for the database tests. Every test function's _data() calls
// DbFixture::addBackends(); the body starts with ZD_DB_BACKEND(var), which
// gives a fresh, empty database of the row's dialect:
//   SQLite      a file in a temporary directory
//   PostgreSQL  a new database on the cluster named by ZD_PG_HOST/ZD_PG_PORT
//               (ctest starts one); without those variables the row is skipped.

#include "core/records/logindata.h"

#include <QAtomicInt>
#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

namespace DbFixture {

inline QString pgHost()
{
    return qEnvironmentVariable("ZD_PG_HOST");
}

inline int pgPort()
{
    return qEnvironmentVariableIntValue("ZD_PG_PORT");
}

inline QString pgUser()
{
    const QString user = qEnvironmentVariable("ZD_PG_USER");
    return user.isEmpty() ? QStringLiteral("postgres") : user;
}

// Adds the column "backend" (a DatabaseType as int) and one row per backend.
// Tests that need more columns call addBackendColumn() and add their own rows
// per backendNames().
inline void addBackendColumn()
{
    QTest::addColumn<int>("backend");
}

inline QList<QPair<QByteArray, DatabaseType>> backendNames()
{
    return {{"sqlite", DB_SQLITE}, {"postgresql", DB_PGSQL}};
}

inline void addBackends()
{
    addBackendColumn();
    for (const auto &b : backendNames())
        QTest::newRow(b.first.constData()) << int(b.second);
}

// Runs one statement on a short-lived admin connection of the cluster.
inline bool pgAdmin(const QString &sql, QString *error = nullptr)
{
    static QAtomicInt counter;
    const QString name = QStringLiteral("zd_pg_admin_%1").arg(counter.fetchAndAddOrdered(1));
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        db.setHostName(pgHost());
        db.setPort(pgPort());
        db.setUserName(pgUser());
        db.setDatabaseName(QStringLiteral("postgres"));
        if (db.open()) {
            QSqlQuery q(db);
            ok = q.exec(sql);
            if (!ok && error)
                *error = q.lastError().text();
            q.finish();
        } else if (error) {
            *error = db.lastError().text();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

// The first column of every row a query gives (a warning when it fails).
inline QVariantList column(const QSqlDatabase &db, const QString &sql)
{
    QVariantList out;
    QSqlQuery q(db);
    if (!q.exec(sql))
        qWarning() << q.lastError().text() << sql;
    while (q.next())
        out.append(q.value(0));
    return out;
}

// A fresh database for one test; dropped again when the object goes.
// Destroy every connection to it first (declare it before them).
class TestDatabase {
public:
    explicit TestDatabase(DatabaseType type)
        : m_type(type)
    {
        static QAtomicInt counter;
        m_login.dbType = type;
        const QString name = QStringLiteral("zdtest_%1_%2")
                                 .arg(QCoreApplication::applicationPid())
                                 .arg(counter.fetchAndAddOrdered(1));
        if (type == DB_SQLITE) {
            if (!m_dir.isValid()) {
                m_skip = QStringLiteral("no temporary directory");
                return;
            }
            m_login.dbName = m_dir.filePath(name + QStringLiteral(".db"));
            return;
        }
        if (pgHost().isEmpty() || pgPort() <= 0) {
            m_skip = QStringLiteral("ZD_PG_HOST/ZD_PG_PORT not set: no PostgreSQL test cluster "
                                    "(run through ctest, which starts one)");
            return;
        }
        QString error;
        if (!pgAdmin(QStringLiteral("CREATE DATABASE %1").arg(name), &error)) {
            m_skip = QStringLiteral("cannot create a PostgreSQL test database: ") + error;
            return;
        }
        m_pgName = name;
        m_login.host = pgHost();
        m_login.port = pgPort();
        m_login.userName = pgUser();
        m_login.dbName = name;
    }

    ~TestDatabase()
    {
        if (!m_pgName.isEmpty())
            pgAdmin(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(m_pgName));
    }

    bool available() const { return m_skip.isEmpty(); }
    QString skipReason() const { return m_skip; }
    LoginData login() const { return m_login; }
    DatabaseType type() const { return m_type; }
    // Directory of the SQLite files (empty for PostgreSQL).
    QString dir() const { return m_type == DB_SQLITE ? m_dir.path() : QString(); }

private:
    DatabaseType m_type;
    LoginData m_login;
    QTemporaryDir m_dir;
    QString m_pgName;
    QString m_skip;
};

} // namespace DbFixture

// Fetches the row's backend and declares a fresh database `var`; skips the
// row when the backend is not available here.
#define ZD_DB_BACKEND(var)                                                                         \
    QFETCH(int, backend);                                                                          \
    DbFixture::TestDatabase var {DatabaseType(backend)};                                           \
    if (!var.available())                                                                          \
        QSKIP(qPrintable(var.skipReason()));

// Like QVERIFY, printing the database's last error on failure.
#define QVERIFY_SQL(db, cond) QVERIFY2((cond), qPrintable((db).lastError()))
