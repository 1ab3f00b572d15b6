#pragma once

#include "core/records/logindata.h"

#include <QString>
#include <QStringList>
#include <QVariant>

class QDateTime;
class QSqlDatabase;
struct sqlite3;

// How one SQL dialect says the things that differ between SQLite, PostgreSQL
// and Oracle. Statements ask it instead of testing the dialect themselves.
class SqlDialect {
public:
    explicit SqlDialect(DatabaseType type = DB_SQLITE)
        : m_type(type)
    {
    }

    DatabaseType type() const { return m_type; }
    bool isSqlite() const { return m_type == DB_SQLITE; }
    bool isPostgres() const { return m_type == DB_PGSQL; }
    bool isOracle() const { return m_type == DB_ORACLE; }

    // "QSQLITE", "QPSQL", "QOCI"; empty for an unknown type.
    static QString driverName(DatabaseType type);

    // Embedded scripts.
    QString projectScriptPath() const;
    QString logScriptPath() const;
    QString functionScriptPath() const; // empty: the dialect has no stored code

    // Connection parameters from the login data.
    QString connectionDatabaseName(const LoginData &login) const;
    QString connectionUserName(const LoginData &login) const;

    // Statements sent right after a connection opened.
    QStringList sessionSetup(const LoginData &login, const QString &tzOffset) const;
    // Opens a clone or the main connection and applies what the dialect needs
    // on every physical connection (SQLite: WAL, busy time-out, the attached
    // log file, the date functions the log statements use).
    static bool openConnection(QSqlDatabase &db);
    // The SQLite handle of an open QSQLITE connection; null for other drivers.
    static sqlite3 *sqliteHandle(const QSqlDatabase &db);
    // The SQLite file that holds the log tables, beside the project file.
    static QString sqliteLogFilePath(const QString &projectFile);

    // Names.
    QString projectTablePrefix() const; // "public." or ""
    QString logTable(const QString &name) const; // "logs.tag_log" or "TAG_LOG"
    QString relationProbe(const QString &name) const;
    QString columnProbe(const QString &table, const QString &column) const;
    // SQLite probes a column by selecting it: success alone proves it exists.
    bool columnProbeNeedsRow() const { return !isSqlite(); }
    QString databaseSizeQuery(const QString &dbName) const;
    // Creates the index `name` on a log table's column unless it exists
    // (Oracle has no "IF NOT EXISTS": there the statement fails when it does).
    QString logIndexStatement(
        const QString &table, const QString &name, const QString &column) const;

    // Literals.
    static QString quoted(const QString &text); // 'it''s'
    QString boolLiteral(bool value) const; // 'TRUE' / 'FALSE' or 1 / 0
    // A boolean bound to a statement, stored as boolLiteral would store it.
    QVariant boolValue(bool value) const;
    QString activeLiteral() const; // value of users.active for an active user
    QString rowLimit(int rows) const; // "LIMIT n" or "AND ROWNUM < n+1"
    // The first rows of a select that ends in its ORDER BY.
    QString firstRows(const QString &orderedSelect, int rows) const;
    QString fromDual() const; // "FROM DUAL" or ""
    // After rows were inserted with ids of their own: moves the id generator
    // of table.column past the highest id present, so that the next insert
    // without an id gets a new one. Left alone while no id above 0 exists
    // (the "None" channel is -1). Empty where the dialect keeps up by itself
    // (SQLite's AUTOINCREMENT follows every explicit id).
    QString idGeneratorResync(
        const QString &table, const QString &column, const QString &sequence) const;
    // Once per log connection, before the first latest-value upserts: the
    // index that keeps them from scanning the table and, on PostgreSQL, room
    // in every page so that an update stays on its page (no index entry per
    // update). Each statement may fail alone (the index may exist already).
    QStringList lctTableUpkeep() const;

    // Column types used when migration adds a column.
    QString textType() const; // text / VARCHAR2(250)
    QString bigType() const; // bigint / NUMBER(19)
    QString clobType() const; // text / CLOB
    QString booleanType() const; // boolean / NUMBER(1)
    QString booleanTrueFill() const; // 'TRUE' / true / 1

    // ---- Aggregation and history queries ----
    // The median of the non-null values of expr as an aggregate.
    QString medianAggregate(const QString &expr) const;
    // The median both backends store: the middle value, or for an even count
    // lo + (hi - lo) / 2 of the two middle ones. Reorders values; NaN for none.
    static double medianOfValues(double *values, size_t count);
    static double medianOfPair(double lo, double hi) { return lo + (hi - lo) * 0.5; }
    // The UTC hour number of a millisecond column (integer division).
    QString epochHourBucket(const QString &column) const;
    // logdate of an aggregate row: the placeholder and its bound value for
    // the hour table (timestamp) and the others (date).
    QString agrLogdatePlaceholder(bool timestamp) const;
    QVariant agrLogdateValue(bool timestamp, qint64 ms, const QDateTime &local) const;
    // Text for "LIKE ?" + likeEscapeClause(): %, _ and the escape character
    // match themselves.
    static QString escapeLike(const QString &text);
    static QString likeEscapeClause();
    QString randomOrder() const; // random() / dbms_random.value
    QString reportQueriesTable() const;

private:
    DatabaseType m_type;
};
