#pragma once

// Connection and dialect: one named QtSql connection of the project
// database, the SqlDialect it speaks, its login, opening and reopening with
// the session set-up, and the statement helpers that every job class uses.
// The job classes (schema, project tables, security tables, log writer,
// history readers, aggregation) are each made with a DbConnection, as
// QSqlQuery is made with a QSqlDatabase.
//
// The folder also holds DbReporter (what jobs tell their owner), SqlDialect
// (every "how does this dialect say X"), the SQLite connection set-up and
// DefaultDatabase (the settings dialog's login test).
//
// Thread: QtSql ties a connection to the thread that added it. A
// DbConnection and every job holding it are used in that thread only. The
// process-wide connection counters change only while connections open and
// close; clone names come from an atomic counter.

#include "core/records/logindata.h"
#include "core/records/records.h"

#include <QList>
#include <QString>
#include <QVariant>

#include <memory>

class DbConnectionPrivate;
class DbReporter;
class QSqlDatabase;
class QSqlQuery;
class SqlDialect;

class DbConnection {
public:
    // Registers the QtSql connection name + "project_db<n>" with the
    // dialect's driver; a type outside 0..2 registers none.
    DbConnection(DatabaseType type, const QString &name);
    // Closes the extra connections and the connection and removes them.
    ~DbConnection();
    DbConnection(const DbConnection &) = delete;
    DbConnection &operator=(const DbConnection &) = delete;

    // Where completions, console lines and operator messages go; none by
    // default. Not owned.
    void setReporter(DbReporter *reporter);
    void reportCompleted();
    void reportConsole(const QString &text, DebugType type);
    void reportCritical(const QString &title, const QString &text);

    DatabaseType type() const;
    const SqlDialect &dialect() const;
    QString name() const;
    // The driver was found and the connection registered (and not removed).
    bool isValid() const;
    QSqlDatabase database() const;

    void setLoginInfo(const LoginData &login);
    LoginData loginData() const;
    void setDatabaseName(const QString &name);
    void setUserName(const QString &name);
    void setPassword(const QString &password);

    bool isOpen() const;
    // Opens when closed, with the session set-up; true when open.
    bool checkIsOpen();
    // Opens when closed (logging the failure, with logUser also the user
    // name); true when open. The session set-up is the caller's.
    bool open(bool logUser);
    void sendSessionSetup();
    void close();
    // Closes the extra connections and the connection and removes it; the
    // object is not valid afterwards.
    void remove();
    // Opens and closes again (unless it was open); the result of the open.
    bool testConnection();
    QString tzOffset() const;
    QString lastError() const;

    // project_stats.recentdb_maxdays: read at every connect, kept here for
    // the log writer, the retention and the trend readers.
    int recentDbMaxdays() const;
    void setRecentDbMaxdays(int days);
    // The value in the table now.
    int readRecentDbMaxdays();

    // ---- Statements ----
    // Runs sql forward-only without opening first; logs a failure.
    bool executeQuery(const QString &sql);
    // Column 0 of the first row (invalid for none or a failure) and every
    // row's value of one column; both open first and report a completion.
    QVariant queryValue(const QString &sql);
    QList<QVariant> queryColumn(const QString &sql, int column);
    // The dialect's relation probe finds the table (or sequence).
    bool hasRelation(const QString &name);
    static bool runSqlOnDB(QSqlDatabase &db, const QString &sql);
    // Runs sql on a clone of db, opened and removed for it; false only
    // when the statement fails.
    bool threadedSql(QSqlDatabase &db, const QString &sql);
    static void debugQuery(const QString &sql, const QString &name);
    // Logs a failed query in the form every operation uses.
    static void logQueryError(const QSqlQuery &query);
    // Execute a prepared query (after binding values in order); a failure
    // is logged and its driver text kept as lastStatementError.
    bool execBound(QSqlQuery &query);
    bool prepareAndExec(QSqlQuery &query, const QString &sql, const QVariantList &values);
    QString lastStatementError() const;
    void setLastStatementError(const QString &error);

    // ---- Extra connections, clones of this one ----
    void createPool();
    void closePool();
    int poolSize() const;

private:
    std::unique_ptr<DbConnectionPrivate> d;
};
