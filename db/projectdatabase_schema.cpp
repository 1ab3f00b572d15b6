// Schema of the project database: the embedded scripts, their statement
// slots, the version row and the migration of older databases.

#include "db/dblogging.h"
#include "db/projectdatabase.h"
#include "db/projectdatabase_p.h"

#include <QDateTime>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>

namespace {

// Project script slots, the same in every dialect.
enum ProjectSlot {
    SlotCreateChannels = 0,
    SlotInitChannels = 1,
    SlotCreateTags = 2,
    SlotInitTags = 3,
    SlotCreateAlarms = 4,
    SlotCreateUsers = 5,
    SlotInitUsers = 6,
    SlotCreateUserRoles = 7,
    SlotCreateUserGroups = 8,
    SlotCreateProjectStats = 9,
    SlotInitProjectStats = 10,
    SlotCreateReportQueries = 11,
    SlotCreateAlarmSubscriptions = 12,
    SlotCreateBlacklist = 13,
    SlotCreateFailedlogins = 14,
    SlotCreateWhitelist = 15,
    SlotCreateAppsettings = 16,
};

// Log script slots.
enum LogSlot {
    SlotSchemaLogs = 0,
    SlotTagLog = 1,
    SlotTagLogIndex = 2,
    SlotAlarmLog = 3,
    SlotEventLog = 4,
    SlotSimpleView = 5,
    SlotLctTable = 6,
    SlotAalmTable = 7,
    SlotAgrHour = 8,
    SlotAgrHourIndex = 9,
    SlotAgrDay = 10,
    SlotAgrDayIndex = 11,
    SlotAgrWeek = 12,
    SlotAgrWeekIndex = 13,
    SlotAgrMonth = 14,
    SlotAgrMonthIndex = 15,
    SlotAgrYear = 16,
    SlotAgrYearIndex = 17,
    SlotTagLogRecent = 18,
    SlotTagLogRecentIndex = 19,
    SlotApiWriteBuffer = 20,
    SlotApiWriteBufferIndex = 21,
    SlotSessionLog = 22,
    SlotSessionLogIndex = 23,
    SlotAgrState = 24,
};

const char *const kDefaultGroups[] = {"Administrators", "Operators", "Guests", "Reporters",
    "Station1Users", "Station2Users", "Station3Users", "Station4Users", "Station5Users"};

// Reads a script resource; the statements are separated by "<=>". Line
// feeds go, carriage returns stay so that "--" comments still end.
bool readScript(const QString &path, const QString &dbUser, QString &text)
{
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        qCWarning(lcDatabase).noquote() << "Cannot open script" << path;
        return false;
    }
    text = QString::fromUtf8(file.readAll());
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    text.replace(QLatin1String(":DB_USER"), dbUser);
    text.remove(QLatin1Char('\n'));
    return true;
}

// True when a statement holds nothing but white space and "--" comments.
bool isBlankSql(const QString &sql)
{
    const QStringList lines = sql.split(QLatin1Char('\r'));
    for (const QString &line : lines) {
        const QString t = line.trimmed();
        if (!t.isEmpty() && !t.startsWith(QLatin1String("--")))
            return false;
    }
    return true;
}

} // namespace

bool ProjectDatabase::initQueries()
{
    Q_D(ProjectDatabase);
    d->projectStatements.clear();
    QString text;
    if (!readScript(d->dialect.projectScriptPath(), d->login.userName, text))
        return false;
    d->projectStatements = text.split(QLatin1String("<=>"));
    return true;
}

bool ProjectDatabase::initLogQueries()
{
    Q_D(ProjectDatabase);
    d->logStatements.clear();
    QString text;
    if (!readScript(d->dialect.logScriptPath(), d->login.userName, text))
        return false;
    d->logStatements = text.split(QLatin1String("<=>"));
    return true;
}

QStringList ProjectDatabase::projectStatements() const
{
    return d_func()->projectStatements;
}

QStringList ProjectDatabase::logStatements() const
{
    return d_func()->logStatements;
}

bool ProjectDatabase::runSlot(const QStringList &statements, int slot)
{
    return executeQuery(slot < statements.size() ? statements.at(slot) : QString());
}

#define ZD_PROJECT_SLOT(function, slot)                                                            \
    bool ProjectDatabase::function()                                                               \
    {                                                                                              \
        return runSlot(d_func()->projectStatements, slot);                                         \
    }
#define ZD_LOG_SLOT(function, slot)                                                                \
    bool ProjectDatabase::function()                                                               \
    {                                                                                              \
        return runSlot(d_func()->logStatements, slot);                                             \
    }

ZD_PROJECT_SLOT(createTable_kanalList, SlotCreateChannels)
ZD_PROJECT_SLOT(initTable_kanalList, SlotInitChannels)
ZD_PROJECT_SLOT(createTable_tagList, SlotCreateTags)
ZD_PROJECT_SLOT(initTable_tagList, SlotInitTags)
ZD_PROJECT_SLOT(createTable_alarmlar, SlotCreateAlarms)
ZD_PROJECT_SLOT(createTable_users, SlotCreateUsers)
ZD_PROJECT_SLOT(initTable_users, SlotInitUsers)
ZD_PROJECT_SLOT(createTable_projectStats, SlotCreateProjectStats)
ZD_PROJECT_SLOT(createTable_reportQueries, SlotCreateReportQueries)
ZD_PROJECT_SLOT(createTable_alarmSubscriptions, SlotCreateAlarmSubscriptions)
ZD_PROJECT_SLOT(createTable_Blacklist, SlotCreateBlacklist)
ZD_PROJECT_SLOT(createTable_Failedlogins, SlotCreateFailedlogins)
ZD_PROJECT_SLOT(createTable_Whitelist, SlotCreateWhitelist)
ZD_PROJECT_SLOT(createTable_Appsettings, SlotCreateAppsettings)

ZD_LOG_SLOT(createTable_tagLog, SlotTagLog)
ZD_LOG_SLOT(createIndex_tagLog, SlotTagLogIndex)
ZD_LOG_SLOT(createTable_alarmLog, SlotAlarmLog)
ZD_LOG_SLOT(createTable_event_log, SlotEventLog)
ZD_LOG_SLOT(createSimpleView, SlotSimpleView)
ZD_LOG_SLOT(createLCTTables, SlotLctTable)
ZD_LOG_SLOT(createAAlrmTables, SlotAalmTable)
ZD_LOG_SLOT(createTable_agrHour, SlotAgrHour)
ZD_LOG_SLOT(createIndex_agrHour, SlotAgrHourIndex)
ZD_LOG_SLOT(createTable_agrDay, SlotAgrDay)
ZD_LOG_SLOT(createIndex_agrDay, SlotAgrDayIndex)
ZD_LOG_SLOT(createTable_agrWeek, SlotAgrWeek)
ZD_LOG_SLOT(createIndex_agrWeek, SlotAgrWeekIndex)
ZD_LOG_SLOT(createTable_agrMonth, SlotAgrMonth)
ZD_LOG_SLOT(createIndex_agrMonth, SlotAgrMonthIndex)
ZD_LOG_SLOT(createTable_agrYear, SlotAgrYear)
ZD_LOG_SLOT(createIndex_agrYear, SlotAgrYearIndex)
ZD_LOG_SLOT(createTable_tagLogRecent, SlotTagLogRecent)
ZD_LOG_SLOT(createIndex_tagLogRecent, SlotTagLogRecentIndex)
ZD_LOG_SLOT(createTable_ApiWriteBuffer, SlotApiWriteBuffer)
ZD_LOG_SLOT(createIndex_ApiWriteBuffer, SlotApiWriteBufferIndex)
ZD_LOG_SLOT(createTable_sessionLogs, SlotSessionLog)
ZD_LOG_SLOT(createIndex_sessionLogs, SlotSessionLogIndex)

#undef ZD_PROJECT_SLOT
#undef ZD_LOG_SLOT

bool ProjectDatabase::initTable_projectStats()
{
    Q_D(ProjectDatabase);
    if (SlotInitProjectStats >= d->projectStatements.size())
        return executeQuery(QString());
    return executeQuery(d->projectStatements.at(SlotInitProjectStats)
                            .arg(CurrentDbVersion)
                            .arg(QDateTime::currentMSecsSinceEpoch()));
}

bool ProjectDatabase::createTable_accessRights()
{
    if (!runSlot(d_func()->projectStatements, SlotCreateUserRoles))
        return false;
    addDefaultRightsAndGroups(true, false);
    return true;
}

bool ProjectDatabase::createTable_userGroups()
{
    if (!runSlot(d_func()->projectStatements, SlotCreateUserGroups))
        return false;
    addDefaultRightsAndGroups(false, true);
    return true;
}

void ProjectDatabase::addDefaultRightsAndGroups(bool rights, bool groups)
{
    QSqlDatabase db = d_func()->db();
    // One transaction: 128 single inserts are slow on a synchronous disk.
    const bool inTransaction = db.transaction();
    if (rights) {
        for (int r = 1; r <= 128; ++r)
            executeQuery(
                QStringLiteral("insert into user_roles(right_name) values('Right%1' )").arg(r));
    }
    if (groups) {
        for (const char *name : kDefaultGroups) {
            executeQuery(QStringLiteral("insert into user_groups(group_name, rights, rights2) "
                                        "values('%1', 0, 0)")
                             .arg(QLatin1String(name)));
        }
        executeQuery(QStringLiteral("UPDATE user_groups SET  rights= -1 ,rights2= -1  WHERE "
                                    "group_name = 'Administrators'"));
        for (int g = 1; g <= 119; ++g) {
            executeQuery(QStringLiteral("insert into user_groups(group_name, rights, rights2) "
                                        "values('CustomGroup%1', 0, 0)")
                             .arg(g));
        }
    }
    if (inTransaction && !db.commit())
        qCWarning(lcDatabase) << "Commit of the default rights and groups failed";
}

bool ProjectDatabase::createTables()
{
    bool ok = createTable_kanalList();
    ok = initTable_kanalList() && ok;
    ok = createTable_tagList() && ok;
    ok = initTable_tagList() && ok;
    ok = createTable_alarmlar() && ok;
    ok = createTable_users() && ok;
    ok = initTable_users() && ok;
    ok = createTable_accessRights() && ok;
    ok = createTable_userGroups() && ok;
    ok = createTable_projectStats() && ok;
    ok = createTable_reportQueries() && ok;
    ok = createTable_alarmSubscriptions() && ok;
    ok = createTable_Blacklist() && ok;
    ok = createTable_Failedlogins() && ok;
    ok = createTable_Whitelist() && ok;
    ok = createTable_Appsettings() && ok;
    ok = initTable_projectStats() && ok;
    return ok;
}

bool ProjectDatabase::createSchema_logs()
{
    Q_D(ProjectDatabase);
    if (SlotSchemaLogs >= d->logStatements.size()
        || d->logStatements.at(SlotSchemaLogs).trimmed().isEmpty())
        return true;
    return runSlot(d->logStatements, SlotSchemaLogs);
}

bool ProjectDatabase::createTable_agrState()
{
    // Oracle has no CREATE TABLE IF NOT EXISTS; the pass calls this on
    // databases made before the table existed.
    if (checkIfRelationExists(QStringLiteral("tag_log_agrstate")))
        return true;
    return runSlot(d_func()->logStatements, SlotAgrState);
}

bool ProjectDatabase::createTable_agrTables()
{
    bool ok = createTable_agrHour();
    ok = createIndex_agrHour() && ok;
    ok = createTable_agrDay() && ok;
    ok = createIndex_agrDay() && ok;
    ok = createTable_agrWeek() && ok;
    ok = createIndex_agrWeek() && ok;
    ok = createTable_agrMonth() && ok;
    ok = createIndex_agrMonth() && ok;
    ok = createTable_agrYear() && ok;
    ok = createIndex_agrYear() && ok;
    ok = createTable_tagLogRecent() && ok;
    ok = createIndex_tagLogRecent() && ok;
    ok = createTable_ApiWriteBuffer() && ok;
    ok = createIndex_ApiWriteBuffer() && ok;
    ok = createTable_sessionLogs() && ok;
    ok = createTable_agrState() && ok;
    return ok;
}

bool ProjectDatabase::createLogTables()
{
    bool ok = createSchema_logs();
    ok = createTable_tagLog() && ok;
    ok = createIndex_tagLog() && ok;
    ok = createTable_alarmLog() && ok;
    ok = createTable_event_log() && ok;
    ok = createSimpleView() && ok;
    ok = createTable_agrTables() && ok;
    ok = createLCTTables() && ok;
    ok = createAAlrmTables() && ok;
    return ok;
}

bool ProjectDatabase::checkLogTables()
{
    if (checkIfRelationExists(QStringLiteral("tag_log")))
        return true;
    bool ok = createLogTables();
    // The session index is created only on its own (see createTable_agrTables).
    ok = createIndex_sessionLogs() && ok;
    return ok;
}

bool ProjectDatabase::createViews()
{
    return true;
}

bool ProjectDatabase::createFunctions()
{
    Q_D(ProjectDatabase);
    const QString path = d->dialect.functionScriptPath();
    if (path.isEmpty())
        return false;
    QString text;
    if (!readScript(path, d->login.userName, text))
        return false;
    const QStringList parts = text.split(QLatin1String("<=>"), Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        if (isBlankSql(part))
            continue;
        QSqlQuery query(d->db());
        if (query.exec(part))
            continue;
        qCWarning(lcDatabase).noquote() << query.lastError().text();
        qCWarning(lcDatabase) << "SQL Functions genereate error";
        QFile dump(QStringLiteral("queryAll.txt"));
        if (dump.open(QIODevice::WriteOnly | QIODevice::Truncate))
            dump.write(part.toUtf8());
    }
    return true;
}

bool ProjectDatabase::createTrigger()
{
    Q_D(ProjectDatabase);
    if (!d->dialect.hasPartitionedTagLog())
        return true;
    // The trigger calls the partition function of the function script; without
    // it the CREATE TRIGGER would only fail.
    const QVariant present = queryCustomCommand(QStringLiteral(
        "SELECT count(*) FROM pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace "
        "WHERE n.nspname = 'logs' AND p.proname = 'taglog_partition_function'"));
    if (present.toInt() == 0) {
        qCInfo(lcDatabase) << "No partition function installed; tag_log stays unpartitioned";
        return false;
    }
    return executeQuery(QStringLiteral(
        "DROP TRIGGER IF EXISTS taglog_master_trigger ON logs.tag_log; CREATE TRIGGER "
        "taglog_master_trigger BEFORE INSERT ON logs.tag_log FOR EACH ROW EXECUTE PROCEDURE "
        "logs.taglog_partition_function();"));
}

bool ProjectDatabase::isDbVersionUptoDate()
{
    const QVariant v = queryCustomCommand(QStringLiteral("SELECT db_version FROM project_stats"));
    return v.isValid() && v.toInt() == CurrentDbVersion;
}

bool ProjectDatabase::incrementDBVersion()
{
    return executeQuery(
        QStringLiteral("UPDATE project_stats SET db_version = %1").arg(CurrentDbVersion));
}

bool ProjectDatabase::incrementProjectVersion()
{
    return executeQuery(QStringLiteral("UPDATE project_stats SET  project_version = %1")
                            .arg(QDateTime::currentMSecsSinceEpoch()));
}

qint64 ProjectDatabase::getProjectVersion()
{
    // -1, not 0, when the database does not answer: an outage is no new
    // project version.
    bool ok = false;
    const qint64 version
        = queryCustomCommand(QStringLiteral("SELECT project_version FROM project_stats"))
              .toLongLong(&ok);
    return ok ? version : -1;
}

int ProjectDatabase::getRecentDbMaxdays()
{
    return queryCustomCommand(QStringLiteral("SELECT recentdb_maxdays FROM project_stats")).toInt();
}

bool ProjectDatabase::checkIfRelationExists(const QString &name)
{
    QSqlQuery query(d_func()->db());
    query.setForwardOnly(true);
    if (!query.exec(d_func()->dialect.relationProbe(name))) {
        logQueryError(query);
        return false;
    }
    return query.next();
}

bool ProjectDatabase::renameTableTo(const QString &oldName, const QString &newName)
{
    return executeQuery(QStringLiteral("ALTER TABLE %1 RENAME TO %2;").arg(oldName, newName));
}

bool ProjectDatabase::renameSequenceTo(const QString &oldName, const QString &newName)
{
    return executeQuery(QStringLiteral("ALTER SEQUENCE %1 RENAME TO %2;").arg(oldName, newName));
}

bool ProjectDatabase::checkIfTableNameUptoDate(const QString &oldName, const QString &newName)
{
    if (checkIfRelationExists(newName) || !checkIfRelationExists(oldName))
        return true;
    return renameTableTo(oldName, newName);
}

bool ProjectDatabase::checkIfSequenceNameUptoDate(const QString &oldName, const QString &newName)
{
    if (!d_func()->dialect.hasNamedSequences())
        return true;
    if (checkIfRelationExists(newName) || !checkIfRelationExists(oldName))
        return true;
    return renameSequenceTo(oldName, newName);
}

void ProjectDatabase::fixTagIdSequence()
{
    struct Generator {
        const char *table, *column, *sequence;
    };
    static const Generator generators[] = {
        {"tags", "tag_id", "tags_tag_id_seq"},
        {"channels", "kanal_id", "channels_kanal_id_seq"},
        {"alarms", "alarm_id", "alarms_alarm_id_seq"},
    };
    const SqlDialect &dialect = d_func()->dialect;
    for (const Generator &g : generators) {
        const QString sql = dialect.idGeneratorResync(
            QLatin1String(g.table), QLatin1String(g.column), QLatin1String(g.sequence));
        if (!sql.isEmpty())
            executeQuery(sql);
    }
}

bool ProjectDatabase::checkIfColumnExists(
    const QString &table, const QString &column, const QString &type, bool fill)
{
    Q_D(ProjectDatabase);
    qCDebug(lcDatabase).noquote()
        << QStringLiteral("checking db compatibility %1.%2").arg(table, column);
    if (!checkIsOpen())
        return false;
    {
        QSqlQuery probe(d->db());
        probe.setForwardOnly(true);
        const bool ran = probe.exec(d->dialect.columnProbe(table, column));
        if (ran && (!d->dialect.columnProbeNeedsRow() || probe.next()))
            return true;
    }

    QString sqlType = type;
    // A column named without a type takes the type it has in a fresh table:
    // an integer "station" or "ackmessage" would refuse every text written later.
    if (sqlType.isEmpty()) {
        if (table == QLatin1String("channels")) {
            for (const DbColumnDef &c : channelColumns()) {
                if (c.name == column)
                    sqlType = c.type;
            }
        } else if (column == QLatin1String("user_name") || column == QLatin1String("ip_addr")) {
            sqlType = d->dialect.textType();
        } else if (column == QLatin1String("ackmessage")) {
            sqlType = d->dialect.clobType();
        }
    }
    QString fillValue = QStringLiteral("0");
    if (sqlType == QLatin1String("NUMBER(19)") || sqlType == QLatin1String("bigint")
        || sqlType == QLatin1String("double precision"))
        fillValue = QStringLiteral("0");
    else if (sqlType == QLatin1String("VARCHAR2(250)") || sqlType == QLatin1String("text")
        || sqlType == QLatin1String("CLOB"))
        fillValue = QStringLiteral("''");

    static const QStringList timestampLogdate
        = {QStringLiteral("tag_log"), QStringLiteral("lct_table"), QStringLiteral("event_log"),
            QStringLiteral("alarm_log"), QStringLiteral("tag_log_agrhour")};
    if (column == QLatin1String("enabled")) {
        fillValue = QStringLiteral("1");
    } else if (column == QLatin1String("subscribers")) {
        sqlType = d->dialect.subscribersType();
        fillValue = d->dialect.subscribersEmptyFill();
    } else if (column == QLatin1String("mailnotifications")
        || column == QLatin1String("leftpane")) {
        sqlType = d->dialect.booleanType();
        fillValue = d->dialect.booleanTrueFill();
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

    const bool logTable = table == QLatin1String("event_log") || table == QLatin1String("alarm_log")
        || table == QLatin1String("aalm_table") || table.contains(QLatin1String("tag_log"))
        || table.contains(QLatin1String("lct_table"));
    const QString target = logTable ? d->dialect.logTableForAlter(table) : table;
    if (sqlType.isEmpty())
        sqlType = QStringLiteral("integer");

    bool ok = executeQuery(QStringLiteral("ALTER TABLE %1 ADD %2 %3").arg(target, column, sqlType));
    if (fill) {
        qCInfo(lcDatabase).noquote()
            << QStringLiteral("Missing column added : %1.%2").arg(table, column);
        ok = executeQuery(QStringLiteral("UPDATE %1 SET %2 = %3").arg(target, column, fillValue));
    }
    return ok;
}

void ProjectDatabase::compatibilityCheck()
{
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
    const QVector<DbColumnDef> tagCols = tagColumns();
    for (int i = 15; i <= 29 && i < tagCols.size(); ++i)
        checkIfColumnExists(QStringLiteral("tags"), tagCols.at(i).name, tagCols.at(i).type, true);
    for (const char *c : {"specialroles", "mailnotifications", "leftpane"})
        checkIfColumnExists(QStringLiteral("users"), QLatin1String(c), none, true);
    checkIfColumnExists(QStringLiteral("event_log"), QStringLiteral("ip_addr"), none, true);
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
    const QString loggingFreq = d_func()->dialect.loggingFreqMigration();
    if (!loggingFreq.isEmpty())
        executeQuery(loggingFreq);

    // 5. Missing tables.
    // A new users table also gets the admin user, or nobody could log in.
    if (!checkIfRelationExists(QStringLiteral("users")) && createTable_users())
        initTable_users();
    if (!checkIfRelationExists(QStringLiteral("user_roles")))
        createTable_accessRights();
    if (!checkIfRelationExists(QStringLiteral("user_groups")))
        createTable_userGroups();
    if (!checkIfRelationExists(QStringLiteral("tag_log")))
        createLogTables();
    if (!checkIfRelationExists(QStringLiteral("session_log")))
        createTable_sessionLogs();
    if (!checkIfRelationExists(QStringLiteral("blacklist")))
        createTable_Blacklist();
    if (!checkIfRelationExists(QStringLiteral("whitelist")))
        createTable_Whitelist();
    if (!checkIfRelationExists(QStringLiteral("failedlogins")))
        createTable_Failedlogins();
    if (!checkIfRelationExists(QStringLiteral("appsettings")))
        createTable_Appsettings();
    if (!checkIfRelationExists(QStringLiteral("tag_log_agrhour"))) {
        createIndex_tagLog();
        createTable_agrTables();
    }
    if (!checkIfRelationExists(QStringLiteral("tag_log_recent"))) {
        createTable_tagLogRecent();
        createIndex_tagLogRecent();
    }
    if (!checkIfRelationExists(QStringLiteral("api_write_buffer"))) {
        createTable_ApiWriteBuffer();
        createIndex_ApiWriteBuffer();
    }
    if (!checkIfRelationExists(QStringLiteral("lct_table")))
        createLCTTables();

    // 6.
    checkIfColumnExists(QStringLiteral("lct_table"), QStringLiteral("logdate"), none, false);
    if (!checkIfRelationExists(QStringLiteral("project_stats"))) {
        createTable_projectStats();
        initTable_projectStats();
    }
    checkIfColumnExists(
        QStringLiteral("project_stats"), QStringLiteral("recentdb_maxdays"), none, true);
    if (!checkIfRelationExists(QStringLiteral("report_queries")))
        createTable_reportQueries();
    checkIfColumnExists(QStringLiteral("aalm_table"), QStringLiteral("user_name"), none, true);
    checkIfColumnExists(QStringLiteral("aalm_table"), QStringLiteral("ackmessage"), none, true);
    if (!checkIfRelationExists(QStringLiteral("lct_table")))
        createLCTTables();

    // 7. Stored code.
    qCInfo(lcDatabase) << ">createViews";
    createViews();
    qCInfo(lcDatabase) << "<createViews";
    qCInfo(lcDatabase) << ">createFunctions";
    createFunctions();
    qCInfo(lcDatabase) << "<createFunctions";
    qCInfo(lcDatabase) << ">createTrigger";
    createTrigger();
    qCInfo(lcDatabase) << "<createTrigger";
}
