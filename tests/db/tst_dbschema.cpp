// Connection, dialects, schema creation and migration of the project database.

#include "dbfixture.h"

#include "db/connection/sqldialect.h"
#include "db/projectdatabase.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QThread>
#include <QTimeZone>

#include <cmath>
#include <ctime>
#include <memory>

// Checks the project database below the table level: connection naming, time zone texts, the
// per-dialect statement lists and SqlDialect texts, the contents of a fresh schema, the query
// helpers and their signals, migration of an older layout, the log index upgrade, connect
// failures, the PostgreSQL session zone, concurrent SQLite writers and table removal. Tests with
// addBackends rows run once per backend through openProject. PostgreSQL-only tests skip without a
// test cluster, and Oracle is checked as text. connectionNames depends on running as the first
// slot, and migration resets the process-wide compatibilityCheckDone flag before its own connects.
class tst_DbSchema : public QObject {
    Q_OBJECT
private slots:
    void connectionNames();
    void tzOffset_data();
    void tzOffset();
    void scriptStatements_data();
    void scriptStatements();
    void oracleTexts();
    void freshDatabase_data() { DbFixture::addBackends(); }
    void freshDatabase();
    void statementOperations_data() { DbFixture::addBackends(); }
    void statementOperations();
    void projectVersionUnreadable_data() { DbFixture::addBackends(); }
    void projectVersionUnreadable();
    void migration_data() { DbFixture::addBackends(); }
    void migration();
    void accessPathOfAnOlderLog_data() { DbFixture::addBackends(); }
    void accessPathOfAnOlderLog();
    void connectFailure();
    void pgSessionTimeZone_data();
    void pgSessionTimeZone();
    void sqliteConcurrentWriters();
    void cleanUpTables_data() { DbFixture::addBackends(); }
    void cleanUpTables();
};

// Like the project test's helper, but with the connection prefix "test", and the check flag is
// passed on as connectDataBase's second argument. Migration passes false for the connections that
// lay down the old schema.
static std::unique_ptr<ProjectDatabase> openProject(const LoginData &login, bool check = true)
{
    auto db = std::make_unique<ProjectDatabase>(login.dbType, QStringLiteral("test"));
    db->setLoginInfo(login);
    if (!db->connectDataBase(false, check))
        qWarning() << "connect failed:" << db->lastError();
    return db;
}

// The table name is inserted into the query as text, so a schema-qualified name such as
// logs.tag_log works; the count comes back through queryCustomCommand as an int.
static int count(ProjectDatabase &db, const QString &table)
{
    return db.queryCustomCommand(QStringLiteral("SELECT count(*) FROM %1").arg(table)).toInt();
}

// Runs first: the third instance of a process for "plant" is plantproject_db3.
void tst_DbSchema::connectionNames()
{
    // QtTest runs slots in declaration order, so these are the first three project objects of the
    // process and are numbered 1 to 3.
    ProjectDatabase a(DB_SQLITE, QStringLiteral("plant"));
    ProjectDatabase b(DB_SQLITE, QStringLiteral("plant"));
    ProjectDatabase c(DB_SQLITE, QStringLiteral("plant"));
    QCOMPARE(a.connectionName(), QStringLiteral("plantproject_db1"));
    QCOMPARE(c.connectionName(), QStringLiteral("plantproject_db3"));
    QVERIFY(c.dbIsValid());
    // 7 is a type value the class does not accept: the object is invalid and connecting fails.
    ProjectDatabase bad(DatabaseType(7), QStringLiteral("plant"));
    QVERIFY(!bad.dbIsValid());
    QVERIFY(!bad.connectDataBase(false, true));
}

void tst_DbSchema::tzOffset_data()
{
    // Each row gives an offset in seconds and the expected texts for PostgreSQL, which SQLite
    // shares, and for Oracle.
    QTest::addColumn<int>("offsetSeconds");
    QTest::addColumn<QString>("pg");
    QTest::addColumn<QString>("oracle");
    // 19800 s is 5 h 30 min. The PostgreSQL form keeps only the whole hours, "5", while Oracle
    // writes hours and minutes, "5:30".
    QTest::newRow("utc+5:30") << 19800 << "5"
                              << "5:30";
    // Minutes are not zero-padded: -10800 s gives "-3:0", and an offset of zero gives "0:0".
    QTest::newRow("utc-3") << -10800 << "-3"
                           << "-3:0";
    QTest::newRow("utc") << 0 << "0"
                         << "0:0";
    // 49500 s is 13 h 45 min, giving "13" and "13:45".
    QTest::newRow("utc+13:45") << 49500 << "13"
                               << "13:45";
}

void tst_DbSchema::tzOffset()
{
    QFETCH(int, offsetSeconds);
    QFETCH(QString, pg);
    QFETCH(QString, oracle);
    // A fixed offset from UTC makes the result independent of the machine's time zone.
    const QDateTime local(QDate(2024, 6, 1), QTime(12, 0), Qt::OffsetFromUTC, offsetSeconds);
    QCOMPARE(ProjectDatabase::tzOffsetText(DB_PGSQL, local), pg);
    QCOMPARE(ProjectDatabase::tzOffsetText(DB_SQLITE, local), pg);
    QCOMPARE(ProjectDatabase::tzOffsetText(DB_ORACLE, local), oracle);
}

void tst_DbSchema::scriptStatements_data()
{
    QTest::addColumn<int>("type");
    QTest::newRow("sqlite") << int(DB_SQLITE);
    QTest::newRow("postgresql") << int(DB_PGSQL);
    QTest::newRow("oracle") << int(DB_ORACLE);
}

// The statement lists of every dialect: slots in place, the user filled in,
// line feeds gone.
void tst_DbSchema::scriptStatements()
{
    QFETCH(int, type);
    ProjectDatabase db(DatabaseType(type), QStringLiteral("scripts"));
    LoginData login;
    login.dbType = DatabaseType(type);
    login.userName = QStringLiteral("scada_owner");
    db.setLoginInfo(login);

    const QStringList project = db.projectStatements();
    const QStringList logs = db.logStatements();
    // Every dialect yields 17 project and 25 log statements, so the same index means the same step
    // on each backend, and the slot checks below hold for all three.
    QCOMPARE(project.size(), 17);
    QCOMPARE(logs.size(), 25);
    const QStringList all = project + logs;
    for (const QString &sql : all) {
        QVERIFY2(!sql.contains(QLatin1Char('\n')), qPrintable(sql));
        QVERIFY2(!sql.contains(QLatin1String(":DB_USER")), qPrintable(sql));
    }
    // The tables pair with createSlots by position: channels at 0, tags at 2, and so on up to
    // appsettings at 16.
    const char *const projectTables[] = {"channels", "tags", "alarms", "users", "user_roles",
        "user_groups", "project_stats", "report_queries", "alarmsSubscriptions", "blacklist",
        "failedlogins", "whitelist", "appsettings"};
    const int createSlots[] = {0, 2, 4, 5, 7, 8, 9, 11, 12, 13, 14, 15, 16};
    for (int i = 0; i < 13; ++i) {
        QVERIFY2(
            project.at(createSlots[i])
                .contains(QStringLiteral("CREATE TABLE %1 (").arg(QLatin1String(projectTables[i]))),
            qPrintable(project.at(createSlots[i])));
    }
    // Slot 10 fills project_stats and keeps the %1 and %2 markers in the text, unfilled.
    QVERIFY(project.at(10).contains(QLatin1String("values(0, %1, %2, 0)")));
    // Slot 6 holds the admin user.
    QVERIFY(project.at(6).contains(QLatin1String("'admin'")));
    QVERIFY(logs.at(1).contains(QLatin1String("tag_log (")));
    QVERIFY(logs.at(22).contains(QLatin1String("session_log (")));
    QVERIFY(logs.at(23).contains(QLatin1String("session_log")));
    QVERIFY(logs.at(24).contains(QLatin1String("tag_log_agrstate (")));

    switch (type) {
    // PostgreSQL gives ownership of the tables and of the logs schema to the login's user, and
    // uses serial ids.
    case DB_PGSQL:
        QVERIFY(project.at(0).contains(QLatin1String("OWNER TO scada_owner")));
        QVERIFY(logs.at(0).contains(
            QLatin1String("CREATE SCHEMA IF NOT EXISTS logs AUTHORIZATION scada_owner")));
        QVERIFY(logs.at(1).contains(QLatin1String("logs.tag_log")));
        QVERIFY(project.at(0).contains(QLatin1String("serial")));
        break;
    case DB_ORACLE:
        // Oracle texts end without a semicolon, and the first log slot asks for the current user.
        for (const QString &sql : all)
            QVERIFY2(!sql.trimmed().endsWith(QLatin1Char(';')), qPrintable(sql));
        QCOMPARE(logs.at(0).trimmed(), QStringLiteral("select user from dual"));
        QVERIFY(project.at(0).contains(QLatin1String("GENERATED BY DEFAULT ON NULL AS IDENTITY")));
        QVERIFY(project.at(0).contains(QLatin1String("TABLESPACE USERS")));
        QVERIFY(logs.at(2).contains(QLatin1String("(TAG_ID, LOGTIME, SYS_EXTRACT_UTC(LOGDATE))")));
        QVERIFY(project.at(2).contains(QLatin1String("macro CLOB")));
        break;
    case DB_SQLITE:
        // SQLite leaves the first log slot empty but present, which keeps the indexes aligned, and
        // still names the log table as logs.tag_log.
        QVERIFY(logs.at(0).trimmed().isEmpty());
        QVERIFY(logs.at(1).contains(QLatin1String("logs.tag_log")));
        break;
    }
}

// No Oracle client exists here: its statement texts are checked as text.
void tst_DbSchema::oracleTexts()
{
    const SqlDialect ora(DB_ORACLE);
    LoginData login;
    login.dbType = DB_ORACLE;
    login.dbName = QStringLiteral("SCADA");
    login.tnsName = QStringLiteral("ORCL");
    // Oracle switches to the schema named by dbName and then sets the time zone; each text ends in
    // a space.
    QCOMPARE(ora.sessionSetup(login, QStringLiteral("5:30")),
        QStringList({QStringLiteral("ALTER SESSION SET CURRENT_SCHEMA = SCADA "),
            QStringLiteral("ALTER SESSION SET TIME_ZONE = '5:30' ")}));
    // The connection name is the TNS name, and the user is dbName.
    QCOMPARE(ora.connectionDatabaseName(login), QStringLiteral("ORCL"));
    QCOMPARE(ora.connectionUserName(login), QStringLiteral("SCADA"));
    // Probes compare against upper-case names: tag_log becomes 'TAG_LOG'.
    QCOMPARE(ora.relationProbe(QStringLiteral("tag_log")),
        QStringLiteral("SELECT table_name FROM all_tables where table_name = 'TAG_LOG'"));
    QCOMPARE(ora.columnProbe(QStringLiteral("tags"), QStringLiteral("formula")),
        QStringLiteral("SELECT column_name FROM user_tab_cols WHERE column_name = 'FORMULA' and "
                       "table_name = 'TAGS'"));
    // ROWNUM counts from 1, so a limit of 1000 rows is written as ROWNUM < 1001.
    QCOMPARE(ora.rowLimit(1000), QStringLiteral("AND ROWNUM < 1001"));
    QCOMPARE(ora.logTable(QStringLiteral("tag_log")), QStringLiteral("TAG_LOG"));
    QCOMPARE(ora.projectTablePrefix(), QString());
    // Oracle writes true as 1, and log and project tables carry no schema prefix.
    QCOMPARE(ora.boolLiteral(true), QStringLiteral("1"));
    QCOMPARE(ora.fromDual(), QStringLiteral("FROM DUAL"));
    QCOMPARE(ora.databaseSizeQuery(QStringLiteral("x")),
        QStringLiteral("SELECT sum(bytes/(1024*1024)) \"DB Size in MB\" FROM user_segments"));
    // An identity column restarts above its highest id, only when one above 0 exists.
    const QString resync = ora.idGeneratorResync(
        QStringLiteral("channels"), QStringLiteral("kanal_id"), QStringLiteral("seq"));
    QVERIFY2(resync.contains(QLatin1String("IF m > 0 THEN"))
            && resync.contains(QLatin1String("ALTER TABLE CHANNELS MODIFY KANAL_ID")),
        qPrintable(resync));

    const SqlDialect pg(DB_PGSQL);
    login.dbType = DB_PGSQL;
    login.dbName = QStringLiteral("Plant");
    login.userName = QStringLiteral("op");
    // PostgreSQL sets only the time zone, takes the database name in lower case and reaches the
    // log tables under logs.
    QCOMPARE(pg.sessionSetup(login, QStringLiteral("3")),
        QStringList(QStringLiteral("SET TIMEZONE='3' ")));
    QCOMPARE(pg.connectionDatabaseName(login), QStringLiteral("plant"));
    QCOMPARE(pg.logTable(QStringLiteral("tag_log")), QStringLiteral("logs.tag_log"));
    QCOMPARE(pg.rowLimit(1000), QStringLiteral("LIMIT 1000"));
    QCOMPARE(pg.databaseSizeQuery(QStringLiteral("plant")),
        QStringLiteral("SELECT pg_size_pretty( pg_database_size('plant') );"));
    // The directories of an SQLite path keep their case.
    const SqlDialect lite(DB_SQLITE);
    login.dbName = QStringLiteral("/Data/Site A/Plant.DB");
    QCOMPARE(lite.connectionDatabaseName(login), QStringLiteral("/Data/Site A/plant.db"));
    // The log file sits beside the project file, with "_logs" before the extension.
    QCOMPARE(SqlDialect::sqliteLogFilePath(QStringLiteral("/d/plant.db")),
        QStringLiteral("/d/plant_logs.db"));
    // quoted doubles each single quote and wraps the text in single quotes.
    QCOMPARE(SqlDialect::quoted(QStringLiteral("O'Neil")), QStringLiteral("'O''Neil'"));

    // A project object of this type is therefore invalid and refuses to connect.
    ProjectDatabase db(DB_ORACLE, QStringLiteral("ora"));
    QVERIFY(!db.dbIsValid());
    QVERIFY(!db.connectDataBase(false, true));
}

void tst_DbSchema::freshDatabase()
{
    ZD_DB_BACKEND(tdb);
    auto db = openProject(tdb.login());
    QVERIFY_SQL(*db, db->isOpened());

    // A fresh project holds the placeholder channel -1 named None and the placeholder tag -1 with
    // macro x, and admin has every right bit set (-1).
    QCOMPARE(db->queryCustomCommand(
                   QStringLiteral("SELECT kanal_name FROM channels WHERE kanal_id = -1"))
                 .toString(),
        QStringLiteral("None"));
    QCOMPARE(db->queryCustomCommand(QStringLiteral("SELECT macro FROM tags WHERE tag_id = -1"))
                 .toString(),
        QStringLiteral("x"));
    QCOMPARE(
        db->queryCustomCommand(QStringLiteral("SELECT rights FROM users WHERE username = 'admin'"))
            .toLongLong(),
        -1LL);
    // Rights and groups are seeded 128 each, and right n is named Rightn.
    QCOMPARE(count(*db, QStringLiteral("user_roles")), 128);
    QCOMPARE(db->queryCustomCommand(
                   QStringLiteral("SELECT right_name FROM user_roles WHERE right_id = 128"))
                 .toString(),
        QStringLiteral("Right128"));
    QCOMPARE(count(*db, QStringLiteral("user_groups")), 128);
    const QList<QVariant> groups = db->queryCustomCommandForColumn(
        QStringLiteral("SELECT group_name FROM user_groups ORDER BY group_id"), 0);
    QCOMPARE(groups.size(), 128);
    // Nine named groups come first, so CustomGroupk has id k + 9: CustomGroup119 is group 128.
    QCOMPARE(groups.at(0).toString(), QStringLiteral("Administrators"));
    QCOMPARE(groups.at(8).toString(), QStringLiteral("Station5Users"));
    QCOMPARE(groups.at(9).toString(), QStringLiteral("CustomGroup1"));
    QCOMPARE(groups.at(127).toString(), QStringLiteral("CustomGroup119"));
    QCOMPARE(db->queryCustomCommand(
                   QStringLiteral(
                       "SELECT group_id FROM user_groups WHERE group_name = 'CustomGroup119'"))
                 .toInt(),
        128);
    // Group 1 holds every right bit, and group 2 holds no second rights.
    QCOMPARE(db->getGroupRight(1), -1LL);
    QCOMPARE(db->getGroupRight2(2), 0LL);
    QVERIFY(db->isDbVersionUptoDate());
    QVERIFY(db->getProjectVersion() > 1600000000000LL);
    // A fresh project has no recent-days setting, so it reads 0.
    QCOMPARE(db->recentDbMaxdays(), 0);

    // The log tables answer under "logs." on SQLite as on PostgreSQL.
    QVERIFY(db->checkIfRelationExists(QStringLiteral("tag_log")));
    QVERIFY(db->checkIfRelationExists(QStringLiteral("session_log")));
    QVERIFY(db->checkLogTables());
    // The same insert text, using to_timestamp, runs on every backend.
    QVERIFY_SQL(*db,
        db->executeQuery(
            QStringLiteral("INSERT INTO logs.tag_log( tag_id , data_value, logtime, logdate ) "
                           "values(7 , 2.5, 1000, "
                           "to_timestamp('2024-01-31 23:59:59', 'YYYY-MM-DD HH24:MI:SS'))")));
    QCOMPARE(db->queryCustomCommand(
                   QStringLiteral("SELECT data_value FROM logs.tag_log WHERE tag_id = 7"))
                 .toDouble(),
        2.5);
    // The insert adds a row only when tag 7 has none; that first row gets lct_id 1.
    QVERIFY_SQL(*db,
        db->executeQuery(
            QStringLiteral("INSERT INTO logs.lct_table (tag_id, logtime, dataval, logdate) SELECT "
                           "7, 1, 2, '2024-01-01 00:00:00' "
                           " WHERE NOT EXISTS (SELECT 1 FROM logs.lct_table WHERE tag_id=7) ")));
    QCOMPARE(count(*db, QStringLiteral("logs.lct_table")), 1);
    QCOMPARE(
        db->queryCustomCommand(QStringLiteral("SELECT lct_id FROM logs.lct_table")).toInt(), 1);
    // On SQLite the logs live in their own file, the journal mode is WAL and createFunctions
    // returns false; the other backends create the functions.
    if (tdb.type() == DB_SQLITE) {
        QVERIFY(QFileInfo::exists(SqlDialect::sqliteLogFilePath(tdb.login().dbName)));
        QCOMPARE(db->queryCustomCommand(QStringLiteral("PRAGMA journal_mode")).toString(),
            QStringLiteral("wal"));
        QVERIFY(!db->createFunctions());
    } else {
        QVERIFY(db->createFunctions());
    }

    // A second connect of the same database changes nothing.
    auto again = openProject(tdb.login());
    // The seeded rows are not added twice: there are still 128 groups and only the placeholder
    // channel.
    QCOMPARE(count(*again, QStringLiteral("user_groups")), 128);
    QCOMPARE(count(*again, QStringLiteral("channels")), 1);
}

void tst_DbSchema::statementOperations()
{
    ZD_DB_BACKEND(tdb);
    auto db = openProject(tdb.login());
    QVERIFY_SQL(*db, db->isOpened());

    // The spies record the signals that the query helpers emit.
    QSignalSpy completed(db.get(), &ProjectDatabase::queryCompleted);
    QSignalSpy response(db.get(), &ProjectDatabase::responseForQuery);
    // A query with no row gives an invalid QVariant, as does a query on a missing table.
    QVERIFY(!db->queryCustomCommand(
                   QStringLiteral("SELECT user_id FROM users WHERE username = 'nobody'"))
                 .isValid());
    // The first ignoreMessage takes one warning of any text; the second takes one that names the
    // table.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(".*")));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("no_such_table")));
    QVERIFY(!db->queryCustomCommand(QStringLiteral("SELECT x FROM no_such_table")).isValid());
    // After both queries the spy holds two emissions.
    QCOMPARE(completed.size(), 2);

    // With a request number, the answer goes out through responseForQuery as (number, value).
    // Request 42 gets the 128 counted rows, and the query with no row gets NaN.
    db->queryCustomCommand(42, QStringLiteral("SELECT count(*) FROM user_roles"));
    db->queryCustomCommand(43, QStringLiteral("SELECT user_id FROM users WHERE 1 = 0"));
    QCOMPARE(response.size(), 2);
    QCOMPARE(response.at(0).at(0).toLongLong(), 42LL);
    QCOMPARE(response.at(0).at(1).toDouble(), 128.0);
    QVERIFY(std::isnan(response.at(1).at(1).toDouble()));

    QCOMPARE(db->queryCustomCommandForColumn(
                   QStringLiteral("SELECT right_id FROM user_roles ORDER BY right_id"), 0)
                 .size(),
        128);

    {
        // threadedSql runs a statement on the connection handle it is given; the change is read
        // back through the project's own getter.
        QSqlDatabase conn = db->database();
        QVERIFY(
            db->threadedSql(conn, QStringLiteral("UPDATE project_stats SET recentdb_maxdays = 5")));
    }
    QCOMPARE(db->getRecentDbMaxdays(), 5);

    // createDBPool opens ten pooled connections; disconnecting empties the pool and closes the
    // database.
    db->createDBPool();
    QCOMPARE(db->poolSize(), 10);
    db->disconnectDataBase();
    QCOMPARE(db->poolSize(), 0);
    QVERIFY(!db->isOpened());
}

// Creates a database as an old program version left it.
static void createOldSchema(ProjectDatabase &db, bool pg)
{
    // PostgreSQL keys need serial and SQLite needs integer primary keys, so both backends generate
    // ids.
    const QString key
        = pg ? QStringLiteral("serial PRIMARY KEY") : QStringLiteral("integer PRIMARY KEY");
    // Migration must carry over the old names kanal_list, tag_list and alarmlar, db_version 120,
    // and one row each: channel 3, tag 9 on it with loggingfreq 60, and alarm 4 on tag 9. Both
    // access_rights and user_roles exist.
    const QStringList statements = {
        QStringLiteral(
            "CREATE TABLE kanal_list (kanal_id %1, kanal_name text, mediatype_id integer, "
            "sockettype_id integer, protocoltype_id integer, serverip text, serverport integer, "
            "listenport integer, filterip text, comport integer, baudrate integer, databit "
            "integer, "
            "stopbit integer, paritytype_id integer, responseto integer, connectionto integer, "
            "frameto integer, groupid integer)")
            .arg(key),
        QStringLiteral(
            "CREATE TABLE tag_list (tag_id %1, tagname text, kanal_id integer, polfreq integer, "
            "deviceaddress text, variableaddress text, variablesize integer, variabletype integer, "
            "macro text, islogging integer, privilegelevel integer, tagtype integer, "
            "schedulerindex integer, loggingfreq integer, loggingmethod integer)")
            .arg(key),
        QStringLiteral("CREATE TABLE alarmlar (alarm_id %1, alarm_name text, alarm_desc text, "
                       "alarm_class text, "
                       "enabled integer, ackrequired integer, islogging integer, tag_id integer, "
                       "alarm_type integer, "
                       "alarm_level integer, comp_type integer, limitVal double precision, "
                       "checkVal1 double precision, "
                       "checkVal2 double precision, limit_tag_id integer)")
            .arg(key),
        QStringLiteral("CREATE TABLE access_rights (right_id %1, right_name varchar(40))").arg(key),
        QStringLiteral("CREATE TABLE user_roles (right_id %1, right_name varchar(40))").arg(key),
        QStringLiteral("CREATE TABLE project_stats (stat_id integer, db_version integer, "
                       "project_version bigint)"),
        QStringLiteral("INSERT INTO project_stats VALUES (0, 120, 5)"),
        QStringLiteral("INSERT INTO kanal_list (kanal_id, kanal_name, protocoltype_id) VALUES (3, "
                       "'Line 1', 1)"),
        QStringLiteral("INSERT INTO tag_list (tag_id, tagname, kanal_id, loggingfreq) VALUES (9, "
                       "'Pump', 3, 60)"),
        QStringLiteral("INSERT INTO alarmlar (alarm_id, alarm_name, tag_id) VALUES (4, 'High', 9)"),
    };
    // QVERIFY2 inside a helper only returns from the helper, so the caller checks
    // QTest::currentTestFailed afterwards.
    for (const QString &sql : statements)
        QVERIFY2(db.executeQuery(sql), qPrintable(sql));
}

void tst_DbSchema::projectVersionUnreadable()
{
    // A version that cannot be read is -1, never 0: an outage is no new
    // project version and must not reload the project.
    ZD_DB_BACKEND(tdb);
    auto db = openProject(tdb.login());
    QVERIFY_SQL(*db, db->isOpened());
    QVERIFY(db->getProjectVersion() >= 0);
    // Renaming the table makes the version read fail; the two warnings it prints are marked as
    // expected.
    QVERIFY_SQL(
        *db, db->executeQuery(QStringLiteral("ALTER TABLE project_stats RENAME TO stats_away")));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(".")));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("project_stats")));
    QCOMPARE(db->getProjectVersion(), qint64(-1));
}

void tst_DbSchema::migration()
{
    ZD_DB_BACKEND(tdb);
    // A second old database on the same backend tests the once-per-process rule.
    DbFixture::TestDatabase second(tdb.type());
    const bool pg = tdb.type() == DB_PGSQL;
    {
        // The raw connections close at the end of this block, before the migrating connection
        // opens.
        auto raw = openProject(tdb.login(), false);
        createOldSchema(*raw, pg);
        auto raw2 = openProject(second.login(), false);
        createOldSchema(*raw2, pg);
    }
    // Stops here when createOldSchema failed, since its checks only returned from the helper.
    if (QTest::currentTestFailed())
        return;

    // compatibilityCheckDone is process-wide. Clearing it lets this connect run the check, which
    // sets the flag again.
    ProjectDatabase::setCompatibilityCheckDone(false);
    auto db = openProject(tdb.login());
    QVERIFY(ProjectDatabase::compatibilityCheckDone());
    // The new tables, log tables included, exist and the old names are gone.
    for (const char *table : {"channels", "tags", "alarms", "users", "user_groups", "tag_log",
             "session_log", "lct_table", "aalm_table", "report_queries", "appsettings"})
        QVERIFY2(db->checkIfRelationExists(QLatin1String(table)), table);
    for (const char *table : {"kanal_list", "tag_list", "alarmlar"})
        QVERIFY2(!db->checkIfRelationExists(QLatin1String(table)), table);
    // Both the old and the new name existed: nothing is renamed.
    QVERIFY(db->checkIfRelationExists(QStringLiteral("access_rights")));
    // On PostgreSQL the id sequences follow the new table names.
    if (pg) {
        QVERIFY(db->checkIfRelationExists(QStringLiteral("channels_kanal_id_seq")));
        QVERIFY(db->checkIfRelationExists(QStringLiteral("tags_tag_id_seq")));
        QVERIFY(db->checkIfRelationExists(QStringLiteral("alarms_alarm_id_seq")));
        QVERIFY(!db->checkIfRelationExists(QStringLiteral("tag_list_tag_id_seq")));
    }
    QVERIFY(db->isDbVersionUptoDate());
    // Added columns with their fill values; station takes text.
    QCOMPARE(db->queryCustomCommand(QStringLiteral("SELECT formula FROM tags WHERE tag_id = 9"))
                 .toString(),
        QStringLiteral("a"));
    QCOMPARE(
        db->queryCustomCommand(QStringLiteral("SELECT enabled FROM channels WHERE kanal_id = 3"))
            .toInt(),
        1);
    QVERIFY_SQL(*db,
        db->executeQuery(
            QStringLiteral("UPDATE channels SET station = 'North' WHERE kanal_id = 3")));
    QCOMPARE(
        db->queryCustomCommand(QStringLiteral("SELECT station FROM channels WHERE kanal_id = 3"))
            .toString(),
        QStringLiteral("North"));
    // The old integer loggingfreq column accepts 0.5 after migration.
    QVERIFY_SQL(*db,
        db->executeQuery(QStringLiteral("UPDATE tags SET loggingfreq = 0.5 WHERE tag_id = 9")));
    QCOMPARE(db->queryCustomCommand(QStringLiteral("SELECT loggingfreq FROM tags WHERE tag_id = 9"))
                 .toDouble(),
        pg ? 0.5 : 0.5);
    // The new recentdb_maxdays column starts at 0, and the admin user is added.
    QCOMPARE(db->queryCustomCommand(QStringLiteral("SELECT recentdb_maxdays FROM project_stats"))
                 .toInt(),
        0);
    QCOMPARE(db->queryCustomCommand(
                   QStringLiteral("SELECT username FROM users WHERE username = 'admin'"))
                 .toString(),
        QStringLiteral("admin"));
    // No placeholder channel is added: the list holds channel 3 only.
    const auto channels = db->kanalList();
    QCOMPARE(channels.size(), 1);
    qDeleteAll(channels);

    // Once per process: a second old database is not migrated now.
    auto other = openProject(second.login());
    // The second database keeps its old tables and version, because the flag was already set.
    QVERIFY(other->checkIfRelationExists(QStringLiteral("kanal_list")));
    QVERIFY(!other->isDbVersionUptoDate());

    // And a migrated database is not migrated again by a later process.
    db.reset();
    ProjectDatabase::setCompatibilityCheckDone(false);
    QTest::ignoreMessage(QtInfoMsg, "# compatibilityCheck NOT needed");
    db = openProject(tdb.login());
    QVERIFY(!ProjectDatabase::compatibilityCheckDone());
}

// A log made before the index by tag and time: its time-leading indexes
// (every monthly child's too) give way to the new ones, the console says so,
// and the answers stay the same.
void tst_DbSchema::accessPathOfAnOlderLog()
{
    ZD_DB_BACKEND(tdb);
    auto db = openProject(tdb.login());
    QVERIFY_SQL(*db, db->isOpened());
    const bool pg = tdb.type() == DB_PGSQL;
    // jan is 2024-01-31 23:00 UTC. Each tag gets 240 rows, 30 s apart, which span two hours, so
    // they run into February and fill two monthly children on PostgreSQL.
    const qint64 jan = QDateTime(QDate(2024, 1, 31), QTime(23, 0), Qt::UTC).toMSecsSinceEpoch();
    QVector<TagLog> rows;
    for (int i = 0; i < 240; ++i) {
        for (int tag = 1; tag <= 3; ++tag) {
            TagLog t;
            t.tagId = tag;
            // The value i*10 + tag ties each row to its tag and step: tag 2 at step 90 holds 902.
            t.value = i * 10 + tag;
            t.logtime = jan + i * 30000;
            rows << t;
        }
    }
    // logTagDataList hands over 720 rows, and flushLogs writes them.
    db->logTagDataList(rows);
    QVERIFY_SQL(*db, db->flushLogs());

    // Back to the indexes of the older version.
    auto index = [&](const QString &name) {
        // An index exists when its probe query returns a value.
        return db->queryCustomCommand(db->dialect().logIndexProbe(name)).isValid();
    };
    QStringList children;
    if (pg) {
        for (const QVariant &c :
            db->queryCustomCommandForColumn(db->dialect().tagLogChildrenQuery(), 0))
            children << c.toString();
        // Monthly children are named by their month.
        QCOMPARE(children, (QStringList {"tag_log_2024-01", "tag_log_2024-02"}));
    }
    QStringList tables {QStringLiteral("tag_log"), QStringLiteral("tag_log_recent")};
    tables << children;
    for (const QString &table : qAsConst(tables)) {
        const QString name = table + QStringLiteral("_tagtime");
        // Drops the current tag-and-time index (and the BRIN one on PostgreSQL), then builds the
        // older index led by logtime: _indx1 on children, _indexes on the parent and recent
        // tables.
        QVERIFY_SQL(*db, db->executeQuery(db->dialect().dropLogIndexStatement(name, false)));
        if (pg)
            QVERIFY_SQL(
                *db, db->executeQuery(db->dialect().dropLogIndexStatement(name + "_brin", false)));
        const QString old = children.contains(table) ? table + QStringLiteral("_indx1")
                                                     : table + QStringLiteral("_indexes");
        QVERIFY_SQL(*db,
            db->executeQuery(pg
                    ? QStringLiteral("CREATE INDEX \"%1\" ON logs.\"%2\" (logtime, tag_id)")
                          .arg(old, table)
                    : QStringLiteral("CREATE INDEX logs.%1 ON %2 (logtime, logdate, tag_id)")
                          .arg(old, table)));
        QVERIFY(!index(name));
    }

    using namespace qorv::qRti::user;
    ReportQueryJsonData rq;
    rq.contentType = ContentTagValues;
    rq.reptypedef.repTip = ReportAllValues;
    rq.timeinterval.intervaltip = IntervalAbsolute;
    // The window runs from 45 to 75 minutes after jan: 30 minutes at one row per 30 s gives 60
    // rows of tag 2.
    rq.timeinterval.startTime = jan + 45 * 60000;
    rq.timeinterval.endTime = jan + 75 * 60000;
    rq.tagfilter.ftip = TagFilterById;
    rq.tagfilter.itemIdList = {2};
    const TagLogResult before = db->readTagLogs(rq);
    QVERIFY2(before.ok(), qPrintable(before.error));
    QCOMPARE(before.rows.size(), 60);

    // Console lines come through print_debug_message.
    QSignalSpy console(db.get(), &ProjectDatabase::print_debug_message);
    QVERIFY_SQL(*db, db->upgradeLogAccessPath());
    QStringList lines;
    for (const QList<QVariant> &args : qAsConst(console))
        lines << args.at(0).toString();
    // One line names the older version, and at least one line (two on PostgreSQL) says an index
    // was built.
    QVERIFY2(
        lines.filter(QStringLiteral("older version")).size() == 1, qPrintable(lines.join('\n')));
    QVERIFY2(lines.filter(QStringLiteral("built in")).size() >= (pg ? 2 : 1),
        qPrintable(lines.join('\n')));
    // Each table then has the _tagtime index and neither old one; the hourly aggregate table gets
    // a _tagtime index too.
    for (const QString &table : qAsConst(tables)) {
        QVERIFY2(index(table + QStringLiteral("_tagtime")), qPrintable(table));
        QVERIFY(!index(table + QStringLiteral("_indx1")));
        QVERIFY(!index(table + QStringLiteral("_indexes")));
    }
    QVERIFY(index(QStringLiteral("tag_log_agrhour_tagtime")));
    const TagLogResult after = db->readTagLogs(rq);
    QCOMPARE(after.rows.size(), before.rows.size());
    // The upgrade changes only the access path: the same rows come back in the same order.
    for (int i = 0; i < after.rows.size(); ++i) {
        QCOMPARE(after.rows[i].logtime, before.rows[i].logtime);
        QCOMPARE(after.rows[i].value, before.rows[i].value);
    }
    // Up to date: nothing more to say.
    console.clear();
    QVERIFY(db->upgradeLogAccessPath());
    // A new connection to the upgraded log prints nothing.
    auto again = openProject(tdb.login());
    QSignalSpy quiet(again.get(), &ProjectDatabase::print_debug_message);
    QVERIFY(again->upgradeLogAccessPath());
    QCOMPARE(quiet.count(), 0);
}

void tst_DbSchema::connectFailure()
{
    // Needs the PostgreSQL test cluster; the database name is one that does not exist there.
    if (DbFixture::pgHost().isEmpty())
        QSKIP("no PostgreSQL test cluster");
    LoginData login;
    login.dbType = DB_PGSQL;
    login.host = DbFixture::pgHost();
    login.port = DbFixture::pgPort();
    login.userName = DbFixture::pgUser();
    login.dbName = QStringLiteral("zd_no_such_database");
    ProjectDatabase db(DB_PGSQL, QStringLiteral("fail"));
    db.setLoginInfo(login);
    // Both warnings from the failed connect, one naming the database and one starting with
    // "User:", are expected.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("zd_no_such_database")));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^User:")));
    QVERIFY(!db.connectDataBase(false, true));
    // The failure leaves an error text, and testConnection also fails.
    QVERIFY(!db.lastError().isEmpty());
    QVERIFY(!db.testConnection());
}

void tst_DbSchema::pgSessionTimeZone_data()
{
    // Each row is a zone and the UTC time of local noon there. Kolkata is +5:30, so 12:00 is 06:30
    // UTC; Sao Paulo is -3, so 12:00 is 15:00 UTC.
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QString>("utcOfNoon");
    QTest::newRow("utc+5:30") << QByteArray("Asia/Kolkata") << "06:30";
    QTest::newRow("utc-3") << QByteArray("America/Sao_Paulo") << "15:00";
}

// Local wall-clock texts written by the log statements are read in the
// server's own time zone, half hours included.
void tst_DbSchema::pgSessionTimeZone()
{
    QFETCH(QByteArray, zone);
    QFETCH(QString, utcOfNoon);
    DbFixture::TestDatabase tdb(DB_PGSQL);
    // Skips when no PostgreSQL cluster is available.
    if (!tdb.available())
        QSKIP(qPrintable(tdb.skipReason()));
    // TZ is set and tzset is called before connecting, so the connection's session setup sees the
    // zone.
    const QByteArray oldTz = qgetenv("TZ");
    qputenv("TZ", zone);
    tzset();
    auto db = openProject(tdb.login(), false);
    // The wall-clock text is read in the session zone and then shown in UTC.
    const QString utc = db->queryCustomCommand(
                              QStringLiteral("SELECT to_char(to_timestamp('2024-01-10 12:00:00', "
                                             "'YYYY-MM-DD HH24:MI:SS') AT TIME ZONE 'UTC', "
                                             "'HH24:MI')"))
                            .toString();
    // TZ is restored before the comparison, since a failing QCOMPARE returns at once and would
    // leave the zone set for later tests.
    if (oldTz.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", oldTz);
    tzset();
    QCOMPARE(utc, utcOfNoon);
}

// Several connections of the server write to one SQLite project at once:
// none may fail with "database is locked".
void tst_DbSchema::sqliteConcurrentWriters()
{
    DbFixture::TestDatabase tdb(DB_SQLITE);
    {
        auto db = openProject(tdb.login());
        QVERIFY(db->isOpened());
    }
    const LoginData login = tdb.login();
    constexpr int kThreads = 3;
    constexpr int kRows = 150;
    // failures is shared by reference across the threads, so it is atomic.
    QAtomicInt failures;
    QList<QThread *> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Each thread builds its own ProjectDatabase from a copy of the login and writes 150 log
        // rows, each followed by an update of the placeholder channel; every failed pair counts as
        // a failure.
        threads.append(QThread::create([login, t, &failures] {
            ProjectDatabase db(DB_SQLITE, QStringLiteral("writer"));
            db.setLoginInfo(login);
            if (!db.connectDataBase(false, false)) {
                failures.ref();
                return;
            }
            for (int i = 0; i < kRows; ++i) {
                const bool ok
                    = db.executeQuery(QStringLiteral(
                          "INSERT INTO logs.tag_log( tag_id , data_value, logtime, logdate ) "
                          "values(%1 , %2, %3, to_timestamp('2024-05-01 10:00:00', "
                          "'YYYY-MM-DD HH24:MI:SS'))")
                                          .arg(t)
                                          .arg(i)
                                          .arg(i))
                    && db.executeQuery(
                        QStringLiteral("UPDATE channels SET state = %1 WHERE kanal_id = -1")
                            .arg(i % 2));
                if (!ok)
                    failures.ref();
            }
        }));
    }
    for (QThread *th : qAsConst(threads))
        th->start();
    for (QThread *th : qAsConst(threads)) {
        // Waits up to 240 s for each thread, then frees the thread object.
        QVERIFY(th->wait(240000));
        delete th;
    }
    QCOMPARE(failures.loadRelaxed(), 0);
    auto db = openProject(tdb.login(), false);
    // All 3 × 150 = 450 rows must arrive.
    QCOMPARE(count(*db, QStringLiteral("logs.tag_log")), kThreads * kRows);
}

void tst_DbSchema::cleanUpTables()
{
    ZD_DB_BACKEND(tdb);
    auto db = openProject(tdb.login());
    QVERIFY_SQL(*db, db->isOpened());
    // clearPublicTables empties the project tables but keeps them.
    db->clearPublicTables();
    QCOMPARE(count(*db, QStringLiteral("tags")), 0);
    QCOMPARE(count(*db, QStringLiteral("users")), 0);
    QCOMPARE(count(*db, QStringLiteral("user_groups")), 0);
    QCOMPARE(count(*db, QStringLiteral("project_stats")), 0);
    // PostgreSQL only: the constraints are removed, and the size text is pg_size_pretty output in
    // kB or MB.
    if (tdb.type() == DB_PGSQL) {
        QVERIFY_SQL(*db, db->removeConstraints());
        QVERIFY(db->getDatabaseSizeInfo().contains(QLatin1String("kB"))
            || db->getDatabaseSizeInfo().contains(QLatin1String("MB")));
    }
    // Dropping removes the project tables and keeps the log table.
    QVERIFY_SQL(*db, db->dropPublicTables());
    QVERIFY(!db->checkIfRelationExists(QStringLiteral("tags")));
    QVERIFY(!db->checkIfRelationExists(QStringLiteral("channels")));
    QVERIFY(db->checkIfRelationExists(QStringLiteral("tag_log")));
}

// Runs the private slots as tests without a GUI application; the moc include supplies the
// meta-object for the Q_OBJECT class defined in this file.
QTEST_GUILESS_MAIN(tst_DbSchema)
#include "tst_dbschema.moc"
