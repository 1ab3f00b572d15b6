/*
 * Creates the project and log tables from SQL scripts compiled in as resources. The constructor
 * reads the dialect's project and log scripts, replaces :DB_USER, and splits each one on "<=>"
 * into a statement list whose positions are the slot enums. Each create or init method runs one
 * slot through runSlot. createTables and createLogTables call these methods in a fixed order and
 * carry on after failures, returning false if any step failed. Default rights and groups, the
 * versions in project_stats, functions, the partition trigger, and emptying or dropping tables all
 * go through the same DbConnection.
 */
#include "db/schema/projectschema.h"

#include "db/connection/dbconnection.h"
#include "db/connection/sqldialect.h"
#include "db/dblogging.h"

#include <QDateTime>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

// The scripts are compiled into this static library: register them once, or
// the linker may leave their initialiser out.
static void initScriptResources()
{
    // A function-local static, so the lambda runs once per process however many ProjectSchema
    // objects are made.
    static const bool registered = [] {
        Q_INIT_RESOURCE(scripts);
        return true;
    }();
    Q_UNUSED(registered)
}

namespace {

// Project script slots, the same in every dialect.
enum ProjectSlot {
    // Each value is the position of a statement in the project script after the split on "<=>", so
    // the script and the enum must keep the same order.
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
    // Positions in the log script, in the same way as ProjectSlot; a dialect may leave a slot
    // blank.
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

// Nine fixed group names. addDefaultRightsAndGroups adds 119 CustomGroup rows after them, 128 in
// all, which is the number of bits in groups and groups2 together.
const char *const kDefaultGroups[] = {"Administrators", "Operators", "Guests", "Reporters",
    "Station1Users", "Station2Users", "Station3Users", "Station4Users", "Station5Users"};

// Reads a script resource; the statements are separated by "<=>". Line
// feeds go, carriage returns stay so that "--" comments still end.
bool readScript(const QString &path, const QString &dbUser, QString &text)
{
    QFile file(path);
    // Fails on an empty path or an unreadable file and leaves text unchanged.
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        qCWarning(lcDatabase).noquote() << "Cannot open script" << path;
        return false;
    }
    text = QString::fromUtf8(file.readAll());
    // A byte order mark would otherwise become part of the first statement.
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    // Every :DB_USER in the script becomes the login user name.
    text.replace(QLatin1String(":DB_USER"), dbUser);
    text.remove(QLatin1Char('\n'));
    return true;
}

// True when a statement holds nothing but white space and "--" comments.
bool isBlankSql(const QString &sql)
{
    // The text is split on carriage returns, because readScript has already removed the line
    // feeds.
    const QStringList lines = sql.split(QLatin1Char('\r'));
    for (const QString &line : lines) {
        const QString t = line.trimmed();
        if (!t.isEmpty() && !t.startsWith(QLatin1String("--")))
            return false;
    }
    return true;
}

} // namespace

ProjectSchema::ProjectSchema(DbConnection &connection)
    : m_connection(connection)
{
    // Both scripts are read here. A failed read only leaves its statement list empty; the
    // constructor does not report it.
    initScriptResources();
    initQueries();
    initLogQueries();
}

bool ProjectSchema::initQueries()
{
    // Cleared first, so a failed read leaves no statements from an earlier read, and every project
    // slot then runs an empty statement.
    m_projectStatements.clear();
    QString text;
    if (!readScript(
            m_connection.dialect().projectScriptPath(), m_connection.loginData().userName, text))
        return false;
    m_projectStatements = text.split(QLatin1String("<=>"));
    return true;
}

bool ProjectSchema::initLogQueries()
{
    m_logStatements.clear();
    QString text;
    if (!readScript(
            m_connection.dialect().logScriptPath(), m_connection.loginData().userName, text))
        return false;
    m_logStatements = text.split(QLatin1String("<=>"));
    return true;
}

bool ProjectSchema::runSlot(const QStringList &statements, int slot)
{
    // A slot past the end of the list runs an empty statement, and the result is whatever
    // executeQuery gives for it.
    return m_connection.executeQuery(slot < statements.size() ? statements.at(slot) : QString());
}

// Each expansion defines a member that runs one fixed slot of the project script; ZD_LOG_SLOT
// below does the same for the log script.
#define ZD_PROJECT_SLOT(function, slot)                                                            \
    bool ProjectSchema::function()                                                                 \
    {                                                                                              \
        return runSlot(m_projectStatements, slot);                                                 \
    }
#define ZD_LOG_SLOT(function, slot)                                                                \
    bool ProjectSchema::function()                                                                 \
    {                                                                                              \
        return runSlot(m_logStatements, slot);                                                     \
    }

// Slots that need extra work (the project stats init, user roles, user groups, the logs schema and
// the aggregation state) have their own methods below instead.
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

bool ProjectSchema::initTable_projectStats()
{
    // A missing slot runs an empty statement, as runSlot does. Otherwise the statement's %1 gets
    // CurrentDbVersion and %2 the current time in ms since the epoch.
    if (SlotInitProjectStats >= m_projectStatements.size())
        return m_connection.executeQuery(QString());
    return m_connection.executeQuery(m_projectStatements.at(SlotInitProjectStats)
                                         .arg(CurrentDbVersion)
                                         .arg(QDateTime::currentMSecsSinceEpoch()));
}

bool ProjectSchema::createTable_accessRights()
{
    // Default rights are added only when the table was created; the results of their inserts are
    // not reported.
    if (!runSlot(m_projectStatements, SlotCreateUserRoles))
        return false;
    addDefaultRightsAndGroups(true, false);
    return true;
}

bool ProjectSchema::createTable_userGroups()
{
    // Default groups are added only when the table was created.
    if (!runSlot(m_projectStatements, SlotCreateUserGroups))
        return false;
    addDefaultRightsAndGroups(false, true);
    return true;
}

// Rights get their ids from the database and the names Right1..Right128. Groups come in this
// order: the nine named ones, then Administrators is set to rights and rights2 of -1 (all 64 bits
// set in each), then CustomGroup1..CustomGroup119. If no transaction can be started, the inserts
// still run one by one and no commit is tried.
void ProjectSchema::addDefaultRightsAndGroups(bool rights, bool groups)
{
    QSqlDatabase db = m_connection.database();
    // One transaction: 128 single inserts are slow on a synchronous disk.
    const bool inTransaction = db.transaction();
    if (rights) {
        for (int r = 1; r <= 128; ++r)
            m_connection.executeQuery(
                QStringLiteral("insert into user_roles(right_name) values('Right%1' )").arg(r));
    }
    if (groups) {
        for (const char *name : kDefaultGroups) {
            m_connection.executeQuery(QStringLiteral("insert into user_groups(group_name, rights, "
                                                     "rights2) values('%1', 0, 0)")
                                          .arg(QLatin1String(name)));
        }
        m_connection.executeQuery(QStringLiteral("UPDATE user_groups SET  rights= -1 ,rights2= -1  "
                                                 "WHERE group_name = 'Administrators'"));
        for (int g = 1; g <= 119; ++g) {
            m_connection.executeQuery(QStringLiteral("insert into user_groups(group_name, rights, "
                                                     "rights2) values('CustomGroup%1', 0, 0)")
                                          .arg(g));
        }
    }
    if (inTransaction && !db.commit())
        qCWarning(lcDatabase) << "Commit of the default rights and groups failed";
}

bool ProjectSchema::createTables()
{
    // Every step runs even after a failure, and the result is false if any step failed. Rights and
    // groups follow the users table, and project stats are initialised last.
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

bool ProjectSchema::createSchema_logs()
{
    // A blank or missing schema slot leaves nothing to run, so the result is true.
    if (SlotSchemaLogs >= m_logStatements.size()
        || m_logStatements.at(SlotSchemaLogs).trimmed().isEmpty())
        return true;
    return runSlot(m_logStatements, SlotSchemaLogs);
}

bool ProjectSchema::createTable_agrState()
{
    // Oracle has no CREATE TABLE IF NOT EXISTS; the pass calls this on
    // databases made before the table existed.
    if (m_connection.hasRelation(QStringLiteral("tag_log_agrstate")))
        return true;
    return runSlot(m_logStatements, SlotAgrState);
}

bool ProjectSchema::createTable_agrTables()
{
    // Uses the same run-on-and-accumulate pattern. The session log's index is not created here;
    // checkLogTables adds it.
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

bool ProjectSchema::createLogTables()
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

bool ProjectSchema::checkLogTables()
{
    // An existing tag_log counts as a complete log, so nothing else is checked or created.
    if (m_connection.hasRelation(QStringLiteral("tag_log")))
        return true;
    bool ok = createLogTables();
    // The session index is created only on its own (see createTable_agrTables).
    ok = createIndex_sessionLogs() && ok;
    return ok;
}

bool ProjectSchema::createViews()
{
    return true;
}

bool ProjectSchema::createFunctions()
{
    const QString path = m_connection.dialect().functionScriptPath();
    // Without a function script for the dialect the result is false. Beyond that, statements that
    // fail are logged and the result is still true. Each failure truncates queryAll.txt in the
    // working directory and writes its statement there, so the file ends up holding the last
    // failing one.
    if (path.isEmpty())
        return false;
    QString text;
    if (!readScript(path, m_connection.loginData().userName, text))
        return false;
    // SkipEmptyParts drops empty pieces; pieces holding only comments or white space are skipped
    // below.
    const QStringList parts = text.split(QLatin1String("<=>"), Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        if (isBlankSql(part))
            continue;
        QSqlQuery query(m_connection.database());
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

bool ProjectSchema::createTrigger()
{
    // Only the partitioned log needs the trigger; other dialects succeed without doing anything.
    if (!m_connection.dialect().hasPartitionedTagLog())
        return true;
    // The trigger calls the partition function of the function script; without
    // it the CREATE TRIGGER would only fail.
    const QVariant present = m_connection.queryValue(QStringLiteral(
        "SELECT count(*) FROM pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace "
        "WHERE n.nspname = 'logs' AND p.proname = 'taglog_partition_function'"));
    if (present.toInt() == 0) {
        qCInfo(lcDatabase) << "No partition function installed; tag_log stays unpartitioned";
        return false;
    }
    // Dropping first lets the trigger be recreated on a database that already has it.
    return m_connection.executeQuery(QStringLiteral(
        "DROP TRIGGER IF EXISTS taglog_master_trigger ON logs.tag_log; CREATE TRIGGER "
        "taglog_master_trigger BEFORE INSERT ON logs.tag_log FOR EACH ROW EXECUTE PROCEDURE "
        "logs.taglog_partition_function();"));
}

bool ProjectSchema::isDbVersionUptoDate()
{
    const QVariant v
        = m_connection.queryValue(QStringLiteral("SELECT db_version FROM project_stats"));
    // No row, a failed query or a different version all give false.
    return v.isValid() && v.toInt() == CurrentDbVersion;
}

bool ProjectSchema::incrementDBVersion()
{
    return m_connection.executeQuery(
        QStringLiteral("UPDATE project_stats SET db_version = %1").arg(CurrentDbVersion));
}

bool ProjectSchema::incrementProjectVersion()
{
    // project_version is set to the current time in ms rather than counted up by one, so it grows
    // with each call as long as the clock moves forward.
    return m_connection.executeQuery(
        QStringLiteral("UPDATE project_stats SET  project_version = %1")
            .arg(QDateTime::currentMSecsSinceEpoch()));
}

qint64 ProjectSchema::getProjectVersion()
{
    // -1, not 0, when the database does not answer: an outage is no new
    // project version.
    bool ok = false;
    const qint64 version
        = m_connection.queryValue(QStringLiteral("SELECT project_version FROM project_stats"))
              .toLongLong(&ok);
    return ok ? version : -1;
}

void ProjectSchema::clearPublicTables()
{
    // Each table is emptied with the dialect's statement, and the results are ignored.
    for (const char *table : {"tags", "alarms", "channels", "users", "user_groups", "user_roles",
             "report_queries", "project_stats"})
        m_connection.executeQuery(m_connection.dialect().emptyTableStatement(QLatin1String(table)));
}

bool ProjectSchema::removeConstraints()
{
    return m_connection.executeQuery(
        QStringLiteral("ALTER TABLE %1report_queries DROP CONSTRAINT IF EXISTS user_typec")
            .arg(m_connection.dialect().projectTablePrefix()));
}

bool ProjectSchema::dropPublicTables()
{
    bool ok = true;
    // Every drop is tried, and the result is false if any of them failed.
    for (const char *table : {"user_roles", "alarms", "channels", "tags", "user_groups", "users",
             "project_stats", "alarmsSubscriptions"})
        ok = m_connection.executeQuery(
                 m_connection.dialect().dropTableStatement(QLatin1String(table)))
            && ok;
    return ok;
}

QString ProjectSchema::getDatabaseSizeInfo()
{
    // The database name is lowercased before the dialect builds its size query. An empty query
    // means the dialect offers none, and the result is then an empty string.
    const QString sql
        = m_connection.dialect().databaseSizeQuery(m_connection.loginData().dbName.toLower());
    if (sql.isEmpty())
        return QString();
    return m_connection.queryValue(sql).toString();
}
