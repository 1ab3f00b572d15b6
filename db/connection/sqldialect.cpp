/*
 * SqlDialect turns the three DatabaseType values into the text each driver needs: driver names,
 * script paths, session set-up, column types, literals and bound values, probes for tables,
 * columns and indexes, and whole statements for index upkeep, partitions, cleanup and aggregation.
 * Most members switch on m_type with SQLite as the fall-through branch, so a type outside the
 * three gets the SQLite form in those switches and the non-Oracle form in the ternaries. Static
 * helpers act on a QSqlDatabase directly: openConnection sets the SQLite busy timeout and runs the
 * SQLite set-up once open, and sqliteHandle returns the driver's sqlite3 pointer.
 */
#include "db/connection/sqldialect.h"

#include "db/connection/sqlitefunctions_p.h"

#include <QDateTime>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlDriver>

#include <sqlite3.h>

#include <algorithm>
#include <limits>

// Any other value gives an empty name, and DbConnection then registers no connection.
QString SqlDialect::driverName(DatabaseType type)
{
    switch (type) {
    case DB_SQLITE:
        return QStringLiteral("QSQLITE");
    case DB_PGSQL:
        return QStringLiteral("QPSQL");
    case DB_ORACLE:
        return QStringLiteral("QOCI");
    }
    return QString();
}

// The suffix is picked by the type's value, so the array follows the enum order from DB_SQLITE to
// DB_ORACLE, and the range check keeps the index in bounds. For example, the stem "logdbtables"
// with the suffix "sqlite" gives ":/files/scripts/logdbtables_sqlite.sql".
static QString scriptName(DatabaseType type, const char *stem)
{
    static const char *const suffix[] = {"sqlite", "psql", "oracle"};
    if (type < DB_SQLITE || type > DB_ORACLE)
        return QString();
    return QStringLiteral(":/files/scripts/%1_%2.sql")
        .arg(QLatin1String(stem), QLatin1String(suffix[type]));
}

QString SqlDialect::projectScriptPath() const
{
    return scriptName(m_type, "prodbtables");
}

QString SqlDialect::logScriptPath() const
{
    return scriptName(m_type, "logdbtables");
}

QString SqlDialect::functionScriptPath() const
{
    // SQLite has no function script, so its path is empty.
    return isSqlite() ? QString() : scriptName(m_type, "functions");
}

QString SqlDialect::connectionDatabaseName(const LoginData &login) const
{
    if (isOracle())
        return login.tnsName;
    if (isSqlite()) {
        // Only the file name is folded to lower case: the directories of a
        // path must stay as they are, or another (empty) file is opened.
        const int slash = login.dbName.lastIndexOf(QLatin1Char('/'));
        // For "/Data/Plant/Line.DB" the slash is at index 11, giving "/Data/Plant/" + "line.db". A
        // name without a slash gives -1, so left(0) is empty and the whole name is lowered.
        return login.dbName.left(slash + 1) + login.dbName.mid(slash + 1).toLower();
    }
    return login.dbName.toLower();
}

QString SqlDialect::connectionUserName(const LoginData &login) const
{
    // On Oracle the database name field, not the user name field, is used as the login user.
    return isOracle() ? login.dbName : login.userName;
}

QStringList SqlDialect::sessionSetup(const LoginData &login, const QString &tzOffset) const
{
    // Oracle sets both the schema and the time zone, PostgreSQL only the time zone, and SQLite
    // gets no statements.
    switch (m_type) {
    case DB_ORACLE:
        return {QStringLiteral("ALTER SESSION SET CURRENT_SCHEMA = %1 ").arg(login.dbName),
            QStringLiteral("ALTER SESSION SET TIME_ZONE = '%1' ").arg(tzOffset)};
    case DB_PGSQL:
        return {QStringLiteral("SET TIMEZONE='%1' ").arg(tzOffset)};
    case DB_SQLITE:
        break;
    }
    return {};
}

QString SqlDialect::loginTestDatabaseName(const LoginData &login) const
{
    switch (m_type) {
    case DB_ORACLE:
        return login.tnsName;
    case DB_PGSQL:
        return login.dbName;
    case DB_SQLITE:
        break;
    }
    return QString();
}

QString SqlDialect::tzOffsetText(const QDateTime &localNow) const
{
    // The same wall-clock reading taken as UTC lies exactly the local offset away. At UTC+2, local
    // 12:00 is 10:00 UTC, so 12:00 UTC is 7200 s later and hours is 2. Oracle gets "2:0" (minutes
    // are not padded), and UTC+5:30 gives 19800 s and "5:30"; the others get whole hours only, so
    // +5:30 becomes "5".
    const QDateTime asUtc(localNow.date(), localNow.time(), Qt::UTC);
    const qint64 seconds = localNow.secsTo(asUtc);
    const qint64 hours = seconds / 3600;
    if (isOracle())
        return QStringLiteral("%1:%2").arg(hours).arg((seconds % 3600) / 60);
    return QString::number(hours);
}

QString SqlDialect::sessionTzOffset(const QDateTime &localNow) const
{
    if (isPostgres()) {
        const qint64 seconds
            = localNow.secsTo(QDateTime(localNow.date(), localNow.time(), Qt::UTC));
        // A non-whole hour is given to PostgreSQL as decimal hours, so +5:30 gives 19800 / 3600 =
        // "5.5"; whole hours fall back to tzOffsetText, as in "2".
        if (seconds % 3600 != 0)
            return QString::number(double(seconds) / 3600.0);
    }
    return tzOffsetText(localNow);
}

bool SqlDialect::hasArrayBinding() const
{
    return isPostgres();
}

bool SqlDialect::hasReturning() const
{
    return !isOracle();
}

bool SqlDialect::hasPartitionedTagLog() const
{
    return isPostgres();
}

bool SqlDialect::hasNamedSequences() const
{
    return isPostgres();
}

bool SqlDialect::openConnection(QSqlDatabase &db)
{
    const bool sqlite = db.driverName() == QLatin1String("QSQLITE");
    // A busy timeout the caller has already put in the options is kept; otherwise SQLite waits up
    // to 30000 ms for a lock before a statement fails. The connection set-up needs an open handle,
    // so it runs only after a successful open.
    if (sqlite && !db.connectOptions().contains(QLatin1String("QSQLITE_BUSY_TIMEOUT")))
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=30000"));
    if (!db.open())
        return false;
    if (sqlite)
        Internal::prepareSqliteConnection(db);
    return true;
}

sqlite3 *SqlDialect::sqliteHandle(const QSqlDatabase &db)
{
    if (!db.driver())
        return nullptr;
    const QVariant handle = db.driver()->handle();
    // The driver exposes its native handle in a QVariant; only the SQLite driver's type name
    // "sqlite3*" is unpacked, and any other driver, or no driver, gives nullptr.
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3 *const *>(handle.data());
}

QString SqlDialect::sqliteLogFilePath(const QString &projectFile)
{
    const QFileInfo info(projectFile);
    const QString suffix = info.suffix();
    // "/p/plant.db" gives "/p/plant_logs.db", "/p/plant" gives "/p/plant_logs", and
    // "/p/plant.v2.db" keeps "plant.v2" as its base, giving "/p/plant.v2_logs.db"; a path without
    // a slash gives a bare file name.
    const QString base = suffix.isEmpty() ? info.fileName() : info.completeBaseName();
    QString dir = projectFile.left(projectFile.lastIndexOf(QLatin1Char('/')) + 1);
    return dir + base + QStringLiteral("_logs") + (suffix.isEmpty() ? QString() : '.' + suffix);
}

QString SqlDialect::projectTablePrefix() const
{
    // SQLite has no schema "public"; its project tables live in "main".
    return isPostgres() ? QStringLiteral("public.") : QString();
}

QString SqlDialect::storedTableName(const QString &name) const
{
    // Oracle's dictionary holds unquoted names in upper case, so names to compare against it are
    // raised.
    return isOracle() ? name.toUpper() : name;
}

QString SqlDialect::logTableForAlter(const QString &name) const
{
    return isPostgres() ? QStringLiteral("logs.") + name : name;
}

QString SqlDialect::emptyTableStatement(const QString &table) const
{
    // SQLite has no TRUNCATE and no schema "public"; a plain DELETE empties the table.
    if (isSqlite())
        return QStringLiteral("DELETE FROM %1").arg(table);
    // PostgreSQL gets "public." before the table; Oracle has no prefix.
    return QStringLiteral("truncate %1%2 CASCADE").arg(projectTablePrefix(), table);
}

QString SqlDialect::dropTableStatement(const QString &table) const
{
    // SQLite knows no CASCADE on DROP TABLE.
    if (isSqlite())
        return QStringLiteral("DROP TABLE IF EXISTS %1;").arg(table);
    return QStringLiteral("DROP TABLE IF EXISTS %1 CASCADE;").arg(table);
}

QString SqlDialect::loggingFreqMigration() const
{
    // An empty string for a dialect that needs no migration.
    if (!isPostgres())
        return QString();
    return QStringLiteral("ALTER TABLE public.tags ALTER COLUMN loggingfreq TYPE double precision");
}

QString SqlDialect::passwordWidthMigration() const
{
    if (isPostgres())
        return QStringLiteral(
            "ALTER TABLE users ALTER COLUMN password TYPE character varying(255)");
    if (isOracle())
        return QStringLiteral("ALTER TABLE users MODIFY (password VARCHAR2(255))");
    return QString();
}

QString SqlDialect::logTable(const QString &name) const
{
    // Oracle log tables sit in the user's own schema under upper-case names; SQLite and PostgreSQL
    // qualify them with "logs", the attached file or the schema.
    if (isOracle())
        return name.toUpper();
    return QStringLiteral("logs.") + name;
}

QString SqlDialect::logIndexStatement(
    const QString &table, const QString &name, const QString &column) const
{
    // SQLite takes the schema on the index name, and the index's table must be in that same
    // database, so the table stays unqualified. The default branch serves PostgreSQL.
    switch (m_type) {
    case DB_ORACLE:
        return QStringLiteral("CREATE INDEX %1 ON %2 (%3)")
            .arg(name.toUpper(), logTable(table), column.toUpper());
    case DB_SQLITE:
        // The index lives in the attached log file beside its table.
        return QStringLiteral("CREATE INDEX IF NOT EXISTS logs.%1 ON %2 (%3)")
            .arg(name, table, column);
    default:
        return QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON %2 (%3)")
            .arg(name, logTable(table), column);
    }
}

QString SqlDialect::relationProbe(const QString &name) const
{
    // The probe returns a row only when the name exists; hasRelation tests just that.
    switch (m_type) {
    case DB_ORACLE:
        return QStringLiteral("SELECT table_name FROM all_tables where table_name = %1")
            .arg(quoted(name.toUpper()));
    case DB_PGSQL:
        return QStringLiteral("SELECT relname FROM pg_class WHERE relname = %1 ").arg(quoted(name));
    case DB_SQLITE:
        break;
    }
    // The log tables live in the attached file.
    return QStringLiteral(
        "SELECT name FROM sqlite_master WHERE type='table' AND name=%1 "
        "UNION ALL SELECT name FROM logs.sqlite_master WHERE type='table' AND name=%1;")
        .arg(quoted(name));
}

QString SqlDialect::columnProbe(const QString &table, const QString &column) const
{
    switch (m_type) {
    case DB_ORACLE:
        return QStringLiteral("SELECT column_name FROM user_tab_cols WHERE column_name = %1 and "
                              "table_name = %2")
            .arg(quoted(column.toUpper()), quoted(table.toUpper()));
    case DB_PGSQL:
        return QStringLiteral("SELECT column_name FROM information_schema.columns WHERE "
                              "table_name=%1 and column_name=%2;")
            .arg(quoted(table), quoted(column));
    case DB_SQLITE:
        break;
    }
    // SQLite has no query here on a column catalogue: the select fails when the column is missing
    // and otherwise returns at most one row, even none for an empty table.
    return QStringLiteral("SELECT %2 FROM %1 LIMIT 1;").arg(table, column);
}

QString SqlDialect::databaseSizeQuery(const QString &dbName) const
{
    switch (m_type) {
    case DB_ORACLE:
        // The Oracle form sums the current user's segments and ignores dbName; SQLite gets an
        // empty string.
        return QStringLiteral("SELECT sum(bytes/(1024*1024)) \"DB Size in MB\" FROM user_segments");
    case DB_PGSQL:
        return QStringLiteral("SELECT pg_size_pretty( pg_database_size(%1) );").arg(quoted(dbName));
    case DB_SQLITE:
        break;
    }
    return QString();
}

QString SqlDialect::quoted(const QString &text)
{
    // Each single quote is doubled before the text is wrapped: it's becomes 'it''s'.
    QString out = text;
    out.replace(QLatin1Char('\''), QLatin1String("''"));
    return QLatin1Char('\'') + out + QLatin1Char('\'');
}

QString SqlDialect::boolLiteral(bool value) const
{
    // A literal for SQL text; boolValue below gives the matching bound value.
    if (isOracle())
        return value ? QStringLiteral("1") : QStringLiteral("0");
    return value ? QStringLiteral("'TRUE'") : QStringLiteral("'FALSE'");
}

QVariant SqlDialect::boolValue(bool value) const
{
    switch (m_type) {
    case DB_ORACLE:
        return value ? 1 : 0;
    case DB_PGSQL:
        return value;
    case DB_SQLITE:
        break;
    }
    // SQLite stores the text TRUE or FALSE, the same text that boolLiteral writes for it.
    return value ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
}

QString SqlDialect::activeLiteral() const
{
    switch (m_type) {
    case DB_ORACLE:
        return QStringLiteral("1");
    case DB_PGSQL:
        return QStringLiteral("'true'");
    case DB_SQLITE:
        break;
    }
    return QStringLiteral("'TRUE'");
}

QString SqlDialect::rowLimit(int rows) const
{
    // The Oracle form is a condition to add to an existing WHERE clause and the others a trailing
    // clause: 10 rows give "AND ROWNUM < 11" or "LIMIT 10".
    if (isOracle())
        return QStringLiteral("AND ROWNUM < %1").arg(rows + 1);
    return QStringLiteral("LIMIT %1").arg(rows);
}

QString SqlDialect::idGeneratorResync(
    const QString &table, const QString &column, const QString &sequence) const
{
    if (isPostgres()) {
        // No row without an id above 0: setval is not called at all (0 is out
        // of the sequence's bounds). Otherwise the next value is MAX + 1.
        return QStringLiteral("SELECT setval('%1', MAX(%2)) FROM %3 HAVING MAX(%2) > 0;")
            .arg(sequence, column, table);
    }
    if (isOracle()) {
        // An identity column restarts above the highest value with LIMIT VALUE;
        // DDL cannot be conditional, so a block decides.
        return QStringLiteral("DECLARE m NUMBER; BEGIN SELECT NVL(MAX(%2), 0) INTO m FROM %1; "
                              "IF m > 0 THEN EXECUTE IMMEDIATE 'ALTER TABLE %1 MODIFY %2 "
                              "GENERATED BY DEFAULT ON NULL AS IDENTITY (START WITH LIMIT VALUE)'; "
                              "END IF; END;")
            .arg(table.toUpper(), column.toUpper());
    }
    // SQLite gets an empty string.
    return QString();
}

QString SqlDialect::firstRows(const QString &orderedSelect, int rows) const
{
    // ROWNUM is given before the rows are sorted: the sort goes inside.
    if (isOracle())
        return QStringLiteral("SELECT * FROM (%1) WHERE ROWNUM <= %2").arg(orderedSelect).arg(rows);
    return QStringLiteral("%1 LIMIT %2").arg(orderedSelect).arg(rows);
}

QStringList SqlDialect::lctTableUpkeep() const
{
    if (isSqlite())
        return {QStringLiteral("CREATE INDEX IF NOT EXISTS logs.lct_table_tag_indx ON lct_table "
                               "(tag_id)")};
    if (isPostgres())
        return {QStringLiteral("CREATE INDEX IF NOT EXISTS lct_table_tag_indx ON logs.lct_table "
                               "(tag_id)"),
            QStringLiteral("ALTER TABLE logs.lct_table SET (fillfactor = 50)")};
    return {QStringLiteral("CREATE INDEX LCT_TABLE_TAG_INDX ON LCT_TABLE (TAG_ID)")};
}

QString SqlDialect::fromDual() const
{
    return isOracle() ? QStringLiteral("FROM DUAL") : QString();
}

QString SqlDialect::returningClause(const QString &idColumn) const
{
    return hasReturning() ? QStringLiteral(" RETURNING ") + idColumn : QString();
}

QVariant SqlDialect::flagValue(bool value) const
{
    // PostgreSQL binds a real boolean; the others get the integer 1 or 0.
    if (isPostgres())
        return value;
    return value ? 1 : 0;
}

QString SqlDialect::logDateParameter() const
{
    // Oracle turns bound text of the form "YYYY-MM-DD HH24:MI:SS" into a timestamp; the others
    // take the value as bound.
    return isOracle() ? QStringLiteral("TO_TIMESTAMP(?, 'YYYY-MM-DD HH24:MI:SS')")
                      : QStringLiteral("?");
}

QString SqlDialect::subscriberCondition(int userId) const
{
    switch (m_type) {
    case DB_PGSQL:
        // The spaces around the id keep, for example, user 3 from matching 13; PostgreSQL uses
        // array containment instead.
        return QStringLiteral(" WHERE subscribers @> ARRAY['%1']::integer[]").arg(userId);
    case DB_ORACLE:
        return QStringLiteral(" WHERE DBMS_LOB.INSTR(subscribers, ' %1 ')>0").arg(userId);
    case DB_SQLITE:
        break;
    }
    // Stored as the text "{ 3 , 7 }": every id stands between spaces.
    return QStringLiteral(" WHERE instr(subscribers, ' %1 ')>0").arg(userId);
}

QString SqlDialect::subscribersType() const
{
    return isOracle() ? QStringLiteral("CLOB") : QStringLiteral("integer[]");
}

QString SqlDialect::subscribersEmptyFill() const
{
    return isOracle() ? QStringLiteral("'{ }'") : QStringLiteral("'{}'");
}

QString SqlDialect::textType() const
{
    return isOracle() ? QStringLiteral("VARCHAR2(250)") : QStringLiteral("text");
}

QString SqlDialect::bigType() const
{
    return isOracle() ? QStringLiteral("NUMBER(19)") : QStringLiteral("bigint");
}

QString SqlDialect::clobType() const
{
    return isOracle() ? QStringLiteral("CLOB") : QStringLiteral("text");
}

QString SqlDialect::booleanType() const
{
    return isOracle() ? QStringLiteral("NUMBER(1)") : QStringLiteral("boolean");
}

QString SqlDialect::booleanTrueFill() const
{
    switch (m_type) {
    case DB_ORACLE:
        return QStringLiteral("1");
    case DB_PGSQL:
        return QStringLiteral("true");
    case DB_SQLITE:
        break;
    }
    return QStringLiteral("'TRUE'");
}

bool SqlDialect::hasTimeSlices() const
{
    return !isOracle();
}

QString SqlDialect::timeSlice(const QString &alias) const
{
    // For the alias "t" the slice is "t.logtime / " followed by TimeSliceMs; logtime and the
    // divisor are integers, so each slice number covers TimeSliceMs milliseconds.
    const QString column = alias.isEmpty() ? QStringLiteral("logtime") : alias + ".logtime";
    return QStringLiteral("%1 / %2").arg(column).arg(TimeSliceMs);
}

QString SqlDialect::timeSliceRange(const QString &alias, qint64 first, qint64 last) const
{
    const QString slice = timeSlice(alias);
    // Fewer than 16 steps are written out: slices 100 to 103 give "IN (100, 101, 102, 103)".
    if (last - first < 16) {
        QStringList values;
        for (qint64 s = first; s <= last; ++s)
            values << QString::number(s);
        return QStringLiteral("%1 IN (%2)").arg(slice, values.join(QLatin1String(", ")));
    }
    // A long range as a series the database makes itself: the index is
    // sought slice by slice either way.
    if (isPostgres())
        return QStringLiteral("%1 = ANY (ARRAY(SELECT generate_series(CAST(%2 AS bigint), %3)))")
            .arg(slice)
            .arg(first)
            .arg(last);
    return QStringLiteral("%1 IN (WITH RECURSIVE zd_slice(n) AS (VALUES(%2) UNION ALL SELECT n + "
                          "1 FROM zd_slice WHERE n < %3) SELECT n FROM zd_slice)")
        .arg(slice)
        .arg(first)
        .arg(last);
}

QString SqlDialect::partitionBounds(const QString &alias, qint64 start, qint64 end) const
{
    // Empty for dialects without a partitioned tag log or for an empty range.
    if (!hasPartitionedTagLog() || start >= end)
        return QString();
    // The children check logtime / 1000 against their month; only literals
    // let the planner leave a child out.
    const QString column = alias.isEmpty() ? QStringLiteral("logtime") : alias + ".logtime";
    // The end is exclusive: start 3600000 and end 7200000 give "logtime / 1000 >= 3600 AND logtime
    // / 1000 <= 7199".
    return QStringLiteral("%1 / 1000 >= %2 AND %1 / 1000 <= %3")
        .arg(column)
        .arg(start / 1000)
        .arg((end - 1) / 1000);
}

QStringList SqlDialect::tagTimeIndexStatements(
    const QString &table, const QString &index, bool concurrently) const
{
    switch (m_type) {
    case DB_SQLITE:
        // One covering index leads with the slice expression, so a slice lookup also finds the tag
        // and value in the index.
        return {QStringLiteral("CREATE INDEX IF NOT EXISTS logs.%1 ON %2 (%3, tag_id, logtime, "
                               "data_value)")
                    .arg(index, table, timeSlice(QString()))};
    case DB_PGSQL: {
        // A CONCURRENTLY build does not block writes to the table, but PostgreSQL refuses it
        // inside a transaction block. The second index is a BRIN on logtime.
        const QString how = concurrently ? QStringLiteral("CONCURRENTLY ") : QString();
        return {QStringLiteral("CREATE INDEX %1IF NOT EXISTS \"%2\" ON logs.\"%3\" ((%4), tag_id, "
                               "logtime) INCLUDE (data_value)")
                    .arg(how, index, table, timeSlice(QString())),
            QStringLiteral("CREATE INDEX %1IF NOT EXISTS \"%2_brin\" ON logs.\"%3\" USING brin "
                           "(logtime)")
                .arg(how, index, table)};
    }
    case DB_ORACLE:
        break;
    }
    return {};
}

QString SqlDialect::aggregateTagIndexStatement(const QString &table, const QString &index) const
{
    return logIndexStatement(table, index, QStringLiteral("tag_id, logtime"));
}

QString SqlDialect::logIndexProbe(const QString &index) const
{
    switch (m_type) {
    case DB_SQLITE:
        return QStringLiteral("SELECT 1 FROM logs.sqlite_master WHERE type = 'index' AND name = %1")
            .arg(quoted(index));
    case DB_PGSQL:
        // An index left behind by a failed concurrent build stays in pg_index marked invalid, so
        // only valid ones count as found.
        return QStringLiteral("SELECT 1 FROM pg_index i JOIN pg_class c ON c.oid = i.indexrelid "
                              "JOIN pg_namespace n ON n.oid = c.relnamespace WHERE n.nspname = "
                              "'logs' AND c.relname = %1 AND i.indisvalid")
            .arg(quoted(index));
    case DB_ORACLE:
        break;
    }
    return QStringLiteral("SELECT 1 FROM user_indexes WHERE index_name = %1")
        .arg(quoted(index.toUpper()));
}

QString SqlDialect::dropLogIndexStatement(const QString &index, bool concurrently) const
{
    switch (m_type) {
    case DB_SQLITE:
        return QStringLiteral("DROP INDEX IF EXISTS logs.%1").arg(index);
    case DB_PGSQL:
        return QStringLiteral("DROP INDEX %1IF EXISTS logs.\"%2\"")
            .arg(concurrently ? QStringLiteral("CONCURRENTLY ") : QString(), index);
    case DB_ORACLE:
        break;
    }
    // Oracle gets no IF EXISTS here, and the index name is raised to upper case.
    return QStringLiteral("DROP INDEX %1").arg(index.toUpper());
}

QString SqlDialect::tagLogChildrenQuery() const
{
    if (!hasPartitionedTagLog())
        return QString();
    // The children of logs.tag_log, sorted by name; empty for the other dialects.
    return QStringLiteral("SELECT c.relname FROM pg_inherits i JOIN pg_class c ON c.oid = "
                          "i.inhrelid JOIN pg_class p ON p.oid = i.inhparent JOIN pg_namespace n "
                          "ON n.oid = p.relnamespace WHERE n.nspname = 'logs' AND p.relname = "
                          "'tag_log' ORDER BY c.relname");
}

QString SqlDialect::dropTagLogChildStatement(const QString &child) const
{
    return QStringLiteral("DROP TABLE IF EXISTS logs.\"%1\"").arg(child);
}

bool SqlDialect::hasSingleWriter() const
{
    return isSqlite();
}

bool SqlDialect::samplesBySeeks() const
{
    return isSqlite();
}

bool SqlDialect::samplesByLateralSeeks() const
{
    return isPostgres();
}

QString SqlDialect::reclaimStatement(int pages) const
{
    if (!isSqlite())
        return QString();
    // Returns up to pages free pages of the attached log file to the file system.
    return QStringLiteral("PRAGMA logs.incremental_vacuum(%1)").arg(pages);
}

QString SqlDialect::freePagesQuery() const
{
    return isSqlite() ? QStringLiteral("PRAGMA logs.freelist_count") : QString();
}

double SqlDialect::medianOfValues(double *values, size_t count)
{
    if (count == 0)
        return std::numeric_limits<double>::quiet_NaN();
    // nth_element puts the element that sorted order would place at upper there, with nothing
    // greater before it, so the lower middle is the largest of the first half. {4, 1, 3, 2} gives
    // upper 2, hi 3 and lo 2, which medianOfPair combines; {5, 1, 3} gives 3. The values are
    // reordered in place.
    const size_t upper = count / 2;
    std::nth_element(values, values + upper, values + count);
    const double hi = values[upper];
    if (count % 2 == 1)
        return hi;
    const double lo = *std::max_element(values, values + upper);
    return medianOfPair(lo, hi);
}

QString SqlDialect::medianAggregate(const QString &expr) const
{
    switch (m_type) {
    case DB_ORACLE:
        return QStringLiteral("MEDIAN(%1)").arg(expr);
    case DB_PGSQL:
        // The built-in ordered-set aggregate: it sorts in bounded memory and
        // runs in parallel plans, unlike an array-collecting median.
        return QStringLiteral("percentile_cont(0.5) WITHIN GROUP (ORDER BY %1)").arg(expr);
    case DB_SQLITE:
        break;
    }
    // SQLite has no median built in, so median() has to be a function available on the connection.
    return QStringLiteral("median(%1)").arg(expr);
}

QString SqlDialect::integerQuotient(const QString &expr, qint64 divisor) const
{
    // Oracle divides without truncating, so FLOOR gives the whole quotient: 7 / 2 becomes 3.
    if (isOracle())
        return QStringLiteral("FLOOR(%1 / %2)").arg(expr).arg(divisor);
    return QStringLiteral("%1 / %2").arg(expr).arg(divisor);
}

QStringList SqlDialect::aggregationReadSettings() const
{
    // SET LOCAL lasts only until the end of the current transaction, so these settings take effect
    // only when run inside the read's transaction.
    if (!isPostgres())
        return {};
    // Bounded memory per sort, parallel workers even for one statement,
    // and no compiling of a statement that runs once.
    return {QStringLiteral("SET LOCAL work_mem = '64MB'"), QStringLiteral("SET LOCAL jit = off"),
        QStringLiteral("SET LOCAL parallel_setup_cost = 0"),
        QStringLiteral("SET LOCAL parallel_tuple_cost = 0")};
}

QStringList SqlDialect::aggregationPassStart() const
{
    // Reading an hour of raw values goes far quicker from mapped pages.
    if (isSqlite())
        return {QStringLiteral("PRAGMA logs.mmap_size=1073741824")};
    return {};
}

QStringList SqlDialect::aggregationPassEnd() const
{
    // The mapped pages of the log file count as the server's resident
    // memory and would stay mapped, up to the whole file, until the
    // connection closes: the mapping is for the pass only.
    if (isSqlite())
        return {QStringLiteral("PRAGMA logs.mmap_size=0")};
    return {};
}

QString SqlDialect::tryLockStatement(qint64 key) const
{
    if (!isPostgres())
        return QString();
    // A session-level advisory lock: the try form returns true or false at once without waiting,
    // and the lock is held until unlockStatement or the end of the session.
    return QStringLiteral("SELECT pg_try_advisory_lock(%1)").arg(key);
}

QString SqlDialect::unlockStatement(qint64 key) const
{
    if (!isPostgres())
        return QString();
    return QStringLiteral("SELECT pg_advisory_unlock(%1)").arg(key);
}

QString SqlDialect::slicedDelete(const QString &table, const QString &where, int rows) const
{
    if (!isSqlite())
        return QString();
    // where must start with a space, e.g. " WHERE tag_id = 5" with 1000 rows gives "DELETE FROM t
    // WHERE rowid IN (SELECT rowid FROM t WHERE tag_id = 5 LIMIT 1000)". The rowid subquery works
    // where SQLite's DELETE with LIMIT is not compiled in.
    return QStringLiteral("DELETE FROM %1 WHERE rowid IN (SELECT rowid FROM %1%2 LIMIT %3)")
        .arg(table, where)
        .arg(rows);
}

QString SqlDialect::vacuumStatement() const
{
    switch (m_type) {
    case DB_PGSQL:
        return QStringLiteral("VACUUM;");
    case DB_SQLITE:
        // A full VACUUM would rewrite the log file under an exclusive lock
        // for as long as it takes; the planner statistics are what helps.
        return QStringLiteral("PRAGMA optimize;");
    case DB_ORACLE:
        break;
    }
    return QString();
}

QString SqlDialect::agrLogdatePlaceholder(bool timestamp) const
{
    // Each placeholder goes with the value agrLogdateValue gives for the same flag; the PostgreSQL
    // timestamp form turns milliseconds into seconds, so 1500 becomes 1.5.
    switch (m_type) {
    case DB_ORACLE:
        return timestamp ? QStringLiteral("millis_to_timestamp(?)")
                         : QStringLiteral("TO_DATE(?, 'YYYY-MM-DD')");
    case DB_PGSQL:
        return timestamp ? QStringLiteral("to_timestamp(CAST(? AS bigint) / 1000.0)")
                         : QStringLiteral("CAST(? AS date)");
    case DB_SQLITE:
        break;
    }
    return QStringLiteral("?");
}

QVariant SqlDialect::agrLogdateValue(bool timestamp, qint64 ms, const QDateTime &local) const
{
    // Dates are sent as local "yyyy-MM-dd" text; SQLite timestamps as local text to the second,
    // and the other dialects get the millisecond count unchanged.
    if (!timestamp)
        return local.date().toString(QStringLiteral("yyyy-MM-dd"));
    if (isSqlite())
        return local.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    return ms;
}

QString SqlDialect::escapeLike(const QString &text)
{
    QString out;
    out.reserve(text.size() + 4);
    // A backslash goes before each backslash, percent sign and underscore, so "5%_a" becomes
    // "5\%\_a"; the pattern must be used with likeEscapeClause.
    for (const QChar c : text) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('%') || c == QLatin1Char('_'))
            out += QLatin1Char('\\');
        out += c;
    }
    return out;
}

QString SqlDialect::likeEscapeClause()
{
    return QStringLiteral(" ESCAPE '\\'");
}

QString SqlDialect::randomOrder() const
{
    return isOracle() ? QStringLiteral("dbms_random.value") : QStringLiteral("random()");
}

QString SqlDialect::reportQueriesTable() const
{
    // PostgreSQL gets the lower-case name and the other dialects the upper-case one.
    return isPostgres() ? QStringLiteral("report_queries") : QStringLiteral("REPORT_QUERIES");
}
