/*
 * Brings an existing database up to the current schema version, or gives an empty one the full
 * schema, through a DbConnection and a ProjectSchema that both outlive this object.
 * prepareDatabase is the entry point: it decides between full creation and compatibilityCheck,
 * then resyncs the id generators and raises the stored version. compatibilityCheck works in a
 * fixed order: renames of old table and sequence names, added columns, column type migrations from
 * the dialect, missing tables, and finally views, functions and trigger. A process-wide flag makes
 * the check run at most once per process, whichever instance performs it.
 */
#include "db/schema/schemamigration.h"

#include "db/connection/dbconnection.h"
#include "db/connection/sqldialect.h"
#include "db/dblogging.h"
#include "db/project/columntables.h"
#include "db/schema/projectschema.h"

#include <QSqlQuery>
#include <QStringList>

namespace {
// Shared by every SchemaMigration in the process, since it lives at namespace scope rather than in
// an instance.
bool compatibilityCheckRan = false;
} // namespace

SchemaMigration::SchemaMigration(DbConnection &connection, ProjectSchema &schema)
    : m_connection(connection)
    , m_schema(schema)
{
}

bool SchemaMigration::compatibilityCheckDone()
{
    return compatibilityCheckRan;
}

void SchemaMigration::setCompatibilityCheckDone(bool done)
{
    compatibilityCheckRan = done;
}

void SchemaMigration::prepareDatabase()
{
    // A database without any project table is new: give it the whole
    // schema, stored code included, rather than what migration would add.
    if (!m_connection.hasRelation(QStringLiteral("channels"))
        && !m_connection.hasRelation(QStringLiteral("kanal_list"))) {
        // Log tables go through checkLogTables, so they are made only when tag_log is absent.
        qCInfo(lcDatabase) << "Empty database: creating the schema";
        m_schema.createTables();
        m_schema.checkLogTables();
        m_schema.createFunctions();
        m_schema.createTrigger();
    } else if (!compatibilityCheckDone()) {
        // When the version is already current the flag stays false, so the version row is read
        // again at each later connect.
        if (!m_schema.isDbVersionUptoDate()) {
            qCInfo(lcDatabase) << ">compatibilityCheck";
            compatibilityCheck();
            qCInfo(lcDatabase) << "<compatibilityCheck";
            // Set after the check, so a connect that starts while the check is running still sees
            // it as not done.
            compatibilityCheckRan = true;
            // Runs after the renames, which is why the generator list uses only the new table and
            // sequence names.
            fixTagIdSequence();
            m_schema.incrementDBVersion();
        } else {
            qCInfo(lcDatabase) << "# compatibilityCheck NOT needed";
        }
    }
}

// Names are put into the SQL as they are, so they must be valid unquoted identifiers for the
// dialect.
bool SchemaMigration::renameTableTo(const QString &oldName, const QString &newName)
{
    return m_connection.executeQuery(
        QStringLiteral("ALTER TABLE %1 RENAME TO %2;").arg(oldName, newName));
}

bool SchemaMigration::renameSequenceTo(const QString &oldName, const QString &newName)
{
    return m_connection.executeQuery(
        QStringLiteral("ALTER SEQUENCE %1 RENAME TO %2;").arg(oldName, newName));
}

bool SchemaMigration::checkIfTableNameUptoDate(const QString &oldName, const QString &newName)
{
    // Renames only when the old name exists and the new one does not. For example, with kanal_list
    // present and channels absent, kanal_list becomes channels. When both exist, or neither does,
    // nothing happens and the result is true.
    if (m_connection.hasRelation(newName) || !m_connection.hasRelation(oldName))
        return true;
    return renameTableTo(oldName, newName);
}

bool SchemaMigration::checkIfSequenceNameUptoDate(const QString &oldName, const QString &newName)
{
    // Dialects without named sequences have nothing to rename and report success.
    if (!m_connection.dialect().hasNamedSequences())
        return true;
    if (m_connection.hasRelation(newName) || !m_connection.hasRelation(oldName))
        return true;
    return renameSequenceTo(oldName, newName);
}

void SchemaMigration::fixTagIdSequence()
{
    struct Generator {
        const char *table, *column, *sequence;
    };
    // Each entry names a table, its id column and the sequence that feeds that column.
    static const Generator generators[] = {
        {"tags", "tag_id", "tags_tag_id_seq"},
        {"channels", "kanal_id", "channels_kanal_id_seq"},
        {"alarms", "alarm_id", "alarms_alarm_id_seq"},
    };
    const SqlDialect &dialect = m_connection.dialect();
    for (const Generator &g : generators) {
        const QString sql = dialect.idGeneratorResync(
            QLatin1String(g.table), QLatin1String(g.column), QLatin1String(g.sequence));
        // An empty string from the dialect means it needs no resync. The result of each statement
        // is not checked.
        if (!sql.isEmpty())
            m_connection.executeQuery(sql);
    }
}

bool SchemaMigration::checkIfColumnExists(
    const QString &table, const QString &column, const QString &type, bool fill)
{
    qCDebug(lcDatabase).noquote()
        << QStringLiteral("checking db compatibility %1.%2").arg(table, column);
    // A closed connection counts as failure, and no column is added.
    if (!m_connection.checkIsOpen())
        return false;
    {
        QSqlQuery probe(m_connection.database());
        probe.setForwardOnly(true);
        // The column exists when the probe runs and, for dialects whose probe only proves
        // existence by returning a row, it also returns one. A probe that fails to run leads to
        // the column being added.
        const bool ran = probe.exec(m_connection.dialect().columnProbe(table, column));
        if (ran && (!m_connection.dialect().columnProbeNeedsRow() || probe.next()))
            return true;
    }

    QString sqlType = type;
    // A column named without a type takes the type it has in a fresh table:
    // an integer "station" or "ackmessage" would refuse every text written later.
    if (sqlType.isEmpty()) {
        // A channels column takes the type of the entry with the same name in the channel column
        // list. If several entries share the name, the last one wins.
        if (table == QLatin1String("channels")) {
            for (const DbColumnDef &c : ColumnTables::channelColumns()) {
                if (c.name == column)
                    sqlType = c.type;
            }
        } else if (column == QLatin1String("user_name") || column == QLatin1String("ip_addr")) {
            sqlType = m_connection.dialect().textType();
        } else if (column == QLatin1String("ackmessage")) {
            sqlType = m_connection.dialect().clobType();
        }
    }
    QString fillValue = QStringLiteral("0");
    if (sqlType == QLatin1String("NUMBER(19)") || sqlType == QLatin1String("bigint")
        || sqlType == QLatin1String("double precision"))
        fillValue = QStringLiteral("0");
    else if (sqlType == QLatin1String("VARCHAR2(250)") || sqlType == QLatin1String("text")
        || sqlType == QLatin1String("CLOB"))
        fillValue = QStringLiteral("''");

    // Tables whose logdate holds a full time stamp. In any other table logdate is a date.
    static const QStringList timestampLogdate
        = {QStringLiteral("tag_log"), QStringLiteral("lct_table"), QStringLiteral("event_log"),
            QStringLiteral("alarm_log"), QStringLiteral("tag_log_agrhour")};
    // These name-based rules override the type passed in or derived above. Example: subscribers on
    // alarms takes the dialect's subscribers type and empty fill. logdate on tag_log becomes
    // "timestamp with time zone", while on tag_log_agrday it becomes "date".
    if (column == QLatin1String("enabled")) {
        fillValue = QStringLiteral("1");
    } else if (column == QLatin1String("subscribers")) {
        sqlType = m_connection.dialect().subscribersType();
        fillValue = m_connection.dialect().subscribersEmptyFill();
    } else if (column == QLatin1String("mailnotifications")
        || column == QLatin1String("leftpane")) {
        sqlType = m_connection.dialect().booleanType();
        fillValue = m_connection.dialect().booleanTrueFill();
    } else if (column == QLatin1String("data_median")) {
        sqlType = QStringLiteral("double precision");
        fillValue = QStringLiteral("0");
    } else if (column == QLatin1String("median_logtime")) {
        sqlType = QStringLiteral("bigint");
        fillValue = QStringLiteral("0");
    } else if (column == QLatin1String("logdate")) {
        sqlType = timestampLogdate.contains(table) ? QStringLiteral("timestamp with time zone")
                                                   : QStringLiteral("date");
        fillValue = QStringLiteral("0");
    } else if (column == QLatin1String("formula")) {
        fillValue = QStringLiteral("'a'");
    } else if (column == QLatin1String("recentdb_maxdays")) {
        sqlType = QStringLiteral("integer");
        fillValue = QStringLiteral("0");
    }

    // Substring tests also catch the aggregate and recent tables. For example, tag_log_agrhour
    // contains "tag_log", so the ALTER targets the dialect's log-table name for it.
    const bool logTable = table == QLatin1String("event_log") || table == QLatin1String("alarm_log")
        || table == QLatin1String("aalm_table") || table.contains(QLatin1String("tag_log"))
        || table.contains(QLatin1String("lct_table"));
    const QString target = logTable ? m_connection.dialect().logTableForAlter(table) : table;
    // Any column still without a type is added as integer.
    if (sqlType.isEmpty())
        sqlType = QStringLiteral("integer");

    bool ok = m_connection.executeQuery(
        QStringLiteral("ALTER TABLE %1 ADD %2 %3").arg(target, column, sqlType));
    // With fill set, every existing row gets fillValue, and the returned result is the UPDATE's
    // rather than the ALTER's.
    if (fill) {
        qCInfo(lcDatabase).noquote()
            << QStringLiteral("Missing column added : %1.%2").arg(table, column);
        ok = m_connection.executeQuery(
            QStringLiteral("UPDATE %1 SET %2 = %3").arg(target, column, fillValue));
    }
    return ok;
}

void SchemaMigration::compatibilityCheck()
{
    // An empty type lets checkIfColumnExists derive the column type itself.
    const QString none;
    // 1. Old table names.
    checkIfTableNameUptoDate(QStringLiteral("kanal_list"), QStringLiteral("channels"));
    checkIfTableNameUptoDate(QStringLiteral("tag_list"), QStringLiteral("tags"));
    checkIfTableNameUptoDate(QStringLiteral("alarmlar"), QStringLiteral("alarms"));
    checkIfTableNameUptoDate(QStringLiteral("access_rights"), QStringLiteral("user_roles"));
    // 2. Old sequence names.
    checkIfSequenceNameUptoDate(
        QStringLiteral("kanal_list_kanal_id_seq"), QStringLiteral("channels_kanal_id_seq"));
    checkIfSequenceNameUptoDate(
        QStringLiteral("tag_list_tag_id_seq"), QStringLiteral("tags_tag_id_seq"));
    checkIfSequenceNameUptoDate(
        QStringLiteral("alarmlar_alarm_id_seq"), QStringLiteral("alarms_alarm_id_seq"));

    // 3. Missing columns.
    for (const char *c : {"station", "enabled", "logicpropath", "description", "modified", "state"})
        checkIfColumnExists(QStringLiteral("channels"), QLatin1String(c), none, true);
    for (const char *c : {"limit_tag2_id", "readright1", "readright2", "subscribers", "modified"})
        checkIfColumnExists(QStringLiteral("alarms"), QLatin1String(c), none, true);
    const QVector<DbColumnDef> tagCols = ColumnTables::tagColumns();
    // Tag columns at positions 15 through 29 of the tag column list are checked with their own
    // declared types. The size bound keeps a shorter list from being read past its end.
    for (int i = 15; i <= 29 && i < tagCols.size(); ++i)
        checkIfColumnExists(QStringLiteral("tags"), tagCols.at(i).name, tagCols.at(i).type, true);
    for (const char *c : {"specialroles", "mailnotifications", "leftpane"})
        checkIfColumnExists(QStringLiteral("users"), QLatin1String(c), none, true);
    checkIfColumnExists(QStringLiteral("event_log"), QStringLiteral("ip_addr"), none, true);
    // Calls with fill false only add the column and leave existing rows untouched.
    checkIfColumnExists(QStringLiteral("event_log"), QStringLiteral("logdate"), none, false);
    const QStringList agr = {QStringLiteral("tag_log_agrhour"), QStringLiteral("tag_log_agrday"),
        QStringLiteral("tag_log_agrweek"), QStringLiteral("tag_log_agrmonth"),
        QStringLiteral("tag_log_agryear")};
    for (const QString &t : agr) {
        checkIfColumnExists(t, QStringLiteral("data_median"), none, false);
        checkIfColumnExists(t, QStringLiteral("median_logtime"), none, false);
    }
    checkIfColumnExists(QStringLiteral("tag_log"), QStringLiteral("logdate"), none, false);
    for (const QString &t : agr)
        checkIfColumnExists(t, QStringLiteral("logdate"), none, false);
    for (const char *c : {"timesource", "qualifier", "logdate"})
        checkIfColumnExists(QStringLiteral("tag_log"), QLatin1String(c), none, false);
    checkIfColumnExists(QStringLiteral("alarm_log"), QStringLiteral("logdate"), none, false);

    // 4. Logging periods may be fractional.
    const QString loggingFreq = m_connection.dialect().loggingFreqMigration();
    // The dialect returns an empty string when it has no such migration.
    if (!loggingFreq.isEmpty())
        m_connection.executeQuery(loggingFreq);

    // Passwords are stored as hashes of about a hundred characters.
    const QString passwordWidth = m_connection.dialect().passwordWidthMigration();
    if (!passwordWidth.isEmpty())
        m_connection.executeQuery(passwordWidth);

    // 5. Missing tables.
    // A new users table also gets the admin user, or nobody could log in.
    if (!m_connection.hasRelation(QStringLiteral("users")) && m_schema.createTable_users())
        m_schema.initTable_users();
    if (!m_connection.hasRelation(QStringLiteral("user_roles")))
        m_schema.createTable_accessRights();
    if (!m_connection.hasRelation(QStringLiteral("user_groups")))
        m_schema.createTable_userGroups();
    if (!m_connection.hasRelation(QStringLiteral("tag_log")))
        m_schema.createLogTables();
    if (!m_connection.hasRelation(QStringLiteral("session_log")))
        m_schema.createTable_sessionLogs();
    if (!m_connection.hasRelation(QStringLiteral("blacklist")))
        m_schema.createTable_Blacklist();
    if (!m_connection.hasRelation(QStringLiteral("whitelist")))
        m_schema.createTable_Whitelist();
    if (!m_connection.hasRelation(QStringLiteral("failedlogins")))
        m_schema.createTable_Failedlogins();
    if (!m_connection.hasRelation(QStringLiteral("appsettings")))
        m_schema.createTable_Appsettings();
    // A database without the aggregate tables also lacks the tag_log index, so both are made
    // together.
    if (!m_connection.hasRelation(QStringLiteral("tag_log_agrhour"))) {
        m_schema.createIndex_tagLog();
        m_schema.createTable_agrTables();
    }
    if (!m_connection.hasRelation(QStringLiteral("tag_log_recent"))) {
        m_schema.createTable_tagLogRecent();
        m_schema.createIndex_tagLogRecent();
    }
    if (!m_connection.hasRelation(QStringLiteral("api_write_buffer"))) {
        m_schema.createTable_ApiWriteBuffer();
        m_schema.createIndex_ApiWriteBuffer();
    }
    if (!m_connection.hasRelation(QStringLiteral("lct_table")))
        m_schema.createLCTTables();

    // 6.
    checkIfColumnExists(QStringLiteral("lct_table"), QStringLiteral("logdate"), none, false);
    if (!m_connection.hasRelation(QStringLiteral("project_stats"))) {
        m_schema.createTable_projectStats();
        m_schema.initTable_projectStats();
    }
    checkIfColumnExists(
        QStringLiteral("project_stats"), QStringLiteral("recentdb_maxdays"), none, true);
    if (!m_connection.hasRelation(QStringLiteral("report_queries")))
        m_schema.createTable_reportQueries();
    checkIfColumnExists(QStringLiteral("aalm_table"), QStringLiteral("user_name"), none, true);
    checkIfColumnExists(QStringLiteral("aalm_table"), QStringLiteral("ackmessage"), none, true);
    if (!m_connection.hasRelation(QStringLiteral("lct_table")))
        m_schema.createLCTTables();

    // 7. Stored code.
    qCInfo(lcDatabase) << ">createViews";
    // Views, functions and trigger are recreated every time the check runs, whatever else was
    // found missing.
    m_schema.createViews();
    qCInfo(lcDatabase) << "<createViews";
    qCInfo(lcDatabase) << ">createFunctions";
    m_schema.createFunctions();
    qCInfo(lcDatabase) << "<createFunctions";
    qCInfo(lcDatabase) << ">createTrigger";
    m_schema.createTrigger();
    qCInfo(lcDatabase) << "<createTrigger";
}
