#pragma once

#include "core/records/logindata.h"

#include <QString>
#include <QStringList>
#include <QVariant>

class QDateTime;
class QSqlDatabase;
struct sqlite3;

// How one SQL dialect says the things that differ between SQLite, PostgreSQL
// and Oracle: statement texts, feature flags and literals. Statements ask it
// instead of testing the dialect themselves; nothing else knows which
// dialect it is. A plain value, used from any thread.
class SqlDialect {
public:
    explicit SqlDialect(DatabaseType type = DB_SQLITE)
        : m_type(type)
    {
    }

    // "QSQLITE", "QPSQL", "QOCI"; empty for an unknown type.
    static QString driverName(DatabaseType type);

    // Embedded scripts.
    QString projectScriptPath() const;
    QString logScriptPath() const;
    QString functionScriptPath() const; // empty: the dialect has no stored code

    // Connection parameters from the login data.
    QString connectionDatabaseName(const LoginData &login) const;
    QString connectionUserName(const LoginData &login) const;

    // Connection parameters of the settings dialog's login test: the name
    // as typed (PostgreSQL), the TNS name (Oracle); null where none is set.
    QString loginTestDatabaseName(const LoginData &login) const;

    // Statements sent right after a connection opened.
    QStringList sessionSetup(const LoginData &login, const QString &tzOffset) const;
    // The local offset from UTC at localNow: whole hours ("3"), on Oracle
    // hours and minutes ("5:30"); the same wall-clock time read as UTC,
    // minus the real instant.
    QString tzOffsetText(const QDateTime &localNow) const;
    // The offset handed to sessionSetup: tzOffsetText, except that
    // PostgreSQL takes fractional hours, so that a UTC+5:30 site is not half
    // an hour off.
    QString sessionTzOffset(const QDateTime &localNow) const;
    // Opens a clone or the main connection and applies what the dialect needs
    // on every physical connection (SQLite: WAL, busy time-out, the attached
    // log file, the date functions the log statements use).
    static bool openConnection(QSqlDatabase &db);
    // The SQLite handle of an open QSQLITE connection; null for other drivers.
    static sqlite3 *sqliteHandle(const QSqlDatabase &db);
    // The SQLite file that holds the log tables, beside the project file.
    static QString sqliteLogFilePath(const QString &projectFile);

    // ---- Features ----
    // Many rows travel as arrays in one bound value each (unnest), so that a
    // batch costs one statement.
    bool hasArrayBinding() const;
    // An INSERT can hand back the new row's id; otherwise the largest id is
    // read afterwards.
    bool hasReturning() const;
    // tag_log is split into monthly child tables by a trigger and a
    // partition function of the function script.
    bool hasPartitionedTagLog() const;
    // Id generators have names of their own (renamed with their tables).
    bool hasNamedSequences() const;

    // Names.
    QString projectTablePrefix() const; // "public." or ""
    // A table name as the catalogue keeps it (Oracle: upper case).
    QString storedTableName(const QString &name) const;
    QString logTable(const QString &name) const; // "logs.tag_log" or "TAG_LOG"
    QString relationProbe(const QString &name) const;
    QString columnProbe(const QString &table, const QString &column) const;
    // SQLite probes a column by selecting it: success alone proves it exists.
    bool columnProbeNeedsRow() const { return !isSqlite(); }
    QString databaseSizeQuery(const QString &dbName) const;
    // A log table named in a migration's ALTER TABLE ("logs.tag_log" or "tag_log").
    QString logTableForAlter(const QString &name) const;
    // Empties a project table ("public." prefixed where there is a schema).
    QString emptyTableStatement(const QString &table) const;
    QString dropTableStatement(const QString &table) const;
    // Migration of tags.loggingfreq to fractional periods; empty where the
    // column takes them already.
    QString loggingFreqMigration() const;
    // Widens users.password to hold a stored hash; empty where the column
    // is not limited (SQLite).
    QString passwordWidthMigration() const;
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
    // " RETURNING idColumn" after an INSERT, or "" (see hasReturning).
    QString returningClause(const QString &idColumn) const;
    // A flag of the log tables (aalm_table.mailsent) as bound: boolean or 1 / 0.
    QVariant flagValue(bool value) const;
    // The placeholder of a logdate bound as local time text where the
    // statement needs no to_timestamp of its own ("?").
    QString logDateParameter() const;
    // Condition on the alarm SELECT: alarms whose subscribers hold the user.
    QString subscriberCondition(int userId) const;
    // Type and empty value of alarms.subscribers when migration adds it.
    QString subscribersType() const;
    QString subscribersEmptyFill() const;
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

    // ---- Raw log by tag and time ----
    // tag_log, its monthly children and tag_log_recent are indexed on (time
    // slice, tag, time) with the value: the slice is TimeSliceMs of logtime.
    // New rows land near the end of that index as in a time-ordered one, so
    // that writing stays cheap with many tags, while one tag's range is a
    // short seek per slice and never reads the other tags' rows. Oracle
    // keeps its (tag, time) index and has no slices.
    static constexpr qint64 TimeSliceMs = 10000;
    bool hasTimeSlices() const;
    // The slice of alias.logtime as the index has it ("L.logtime / 10000").
    QString timeSlice(const QString &alias) const;
    // The condition that alias's slice is one of first..last (literals).
    QString timeSliceRange(const QString &alias, qint64 first, qint64 last) const;
    // Bounds in literals that let PostgreSQL leave out the monthly children
    // outside [start, end); empty where there are none.
    QString partitionBounds(const QString &alias, qint64 start, qint64 end) const;
    // The index of a raw log table or child (name as in the catalogue,
    // without schema): on PostgreSQL also concurrently, beside a block
    // range index on the time for plain time ranges of other programs.
    QStringList tagTimeIndexStatements(
        const QString &table, const QString &index, bool concurrently) const;
    // The tag's rows of an aggregate table by time.
    QString aggregateTagIndexStatement(const QString &table, const QString &index) const;
    // One row when the log index exists and can be used (PostgreSQL: an
    // interrupted concurrent build leaves an unusable one).
    QString logIndexProbe(const QString &index) const;
    QString dropLogIndexStatement(const QString &index, bool concurrently) const;
    // The monthly children of tag_log (name); empty where there are none.
    QString tagLogChildrenQuery() const;
    QString dropTagLogChildStatement(const QString &child) const;
    // A deletion of many rows holds the whole database's write lock, so
    // that other writers wait until it ends (SQLite).
    bool hasSingleWriter() const;
    // A random sample is drawn by seeks into the index rather than by
    // sorting the whole range (SQLite, where a seek costs microseconds).
    bool samplesBySeeks() const;
    // The seeks of a random sample go in one statement, one lateral probe
    // per instant (PostgreSQL, where a statement's round trip costs more
    // than its seeks).
    bool samplesByLateralSeeks() const;
    // Hands up to pages free pages of the log file back to the file
    // system, and the free pages there are; empty where space comes back
    // otherwise (PostgreSQL: dropped children and VACUUM). A SQLite log file
    // made before incremental vacuum keeps its free pages for new rows.
    QString reclaimStatement(int pages) const;
    QString freePagesQuery() const;

    // ---- Aggregation and history queries ----
    // The median of the non-null values of expr as an aggregate.
    QString medianAggregate(const QString &expr) const;
    // The median both backends store: the middle value, or for an even count
    // lo + (hi - lo) / 2 of the two middle ones. Reorders values; NaN for none.
    static double medianOfValues(double *values, size_t count);
    static double medianOfPair(double lo, double hi) { return lo + (hi - lo) * 0.5; }
    // expr / divisor rounded down, for bucket numbers of a millisecond column.
    QString integerQuotient(const QString &expr, qint64 divisor) const;
    // Session settings for reading an hour in one transaction (SET LOCAL).
    QStringList aggregationReadSettings() const;
    // Run before and after an aggregation pass on the pass's connection.
    QStringList aggregationPassStart() const;
    QStringList aggregationPassEnd() const;
    // A session lock that keeps two servers on one database from running
    // the same pass: the statement that takes it (its one value true when
    // taken) and the one that lets it go; empty where there is none.
    QString tryLockStatement(qint64 key) const;
    QString unlockStatement(qint64 key) const;
    // One slice of a deletion of the rows of table matching where (" WHERE
    // ...", may be empty), at most rows rows; empty where one statement
    // deletes all (SQLite holds the write lock for the whole statement).
    QString slicedDelete(const QString &table, const QString &where, int rows) const;
    // Upkeep of the whole database; empty where there is none.
    QString vacuumStatement() const;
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
    bool isSqlite() const { return m_type == DB_SQLITE; }
    bool isPostgres() const { return m_type == DB_PGSQL; }
    bool isOracle() const { return m_type == DB_ORACLE; }

    DatabaseType m_type;
};
