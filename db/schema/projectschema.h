#pragma once

// Schema: the embedded table scripts of the connection's dialect read into
// statement lists, one operation per statement, the creation of a new
// database (project tables, log tables, stored functions, the partition
// trigger), the version row and the clean-up of the project tables.
// Migration of older databases is SchemaMigration's, the other class of
// this folder.
//
// Thread: the connection's; made on first schema work.

#include <QString>
#include <QStringList>

class DbConnection;

class ProjectSchema {
public:
    // The schema version this program writes and expects.
    static constexpr int CurrentDbVersion = 134;

    // Reads both table scripts of the connection's dialect.
    explicit ProjectSchema(DbConnection &connection);
    ProjectSchema(const ProjectSchema &) = delete;
    ProjectSchema &operator=(const ProjectSchema &) = delete;

    // Read again (the login's user name fills the scripts' :DB_USER);
    // false when the script resource cannot be opened.
    bool initQueries();
    bool initLogQueries();
    QStringList projectStatements() const { return m_projectStatements; }
    QStringList logStatements() const { return m_logStatements; }

    bool createTables();
    bool createLogTables();
    // Creates the log tables when tag_log does not exist.
    bool checkLogTables();
    bool createFunctions();
    bool createViews();
    bool createTrigger();

    // One operation per statement of the project script.
    bool createTable_kanalList();
    bool initTable_kanalList();
    bool createTable_tagList();
    bool initTable_tagList();
    bool createTable_alarmlar();
    bool createTable_users();
    bool initTable_users();
    bool createTable_accessRights();
    bool createTable_userGroups();
    bool createTable_projectStats();
    bool initTable_projectStats();
    bool createTable_reportQueries();
    bool createTable_alarmSubscriptions();
    bool createTable_Blacklist();
    bool createTable_Failedlogins();
    bool createTable_Whitelist();
    bool createTable_Appsettings();

    // One operation per statement of the log script.
    bool createSchema_logs();
    bool createTable_tagLog();
    bool createIndex_tagLog();
    bool createTable_alarmLog();
    bool createTable_event_log();
    bool createSimpleView();
    bool createLCTTables();
    bool createAAlrmTables();
    bool createTable_agrHour();
    bool createIndex_agrHour();
    bool createTable_agrDay();
    bool createIndex_agrDay();
    bool createTable_agrWeek();
    bool createIndex_agrWeek();
    bool createTable_agrMonth();
    bool createIndex_agrMonth();
    bool createTable_agrYear();
    bool createIndex_agrYear();
    bool createTable_tagLogRecent();
    bool createIndex_tagLogRecent();
    bool createTable_ApiWriteBuffer();
    bool createIndex_ApiWriteBuffer();
    bool createTable_sessionLogs();
    bool createIndex_sessionLogs();
    bool createTable_agrTables();
    // Unless it exists: databases made before the pass state get it late.
    bool createTable_agrState();

    // ---- Version ----
    bool isDbVersionUptoDate();
    bool incrementDBVersion();
    bool incrementProjectVersion();
    // -1 when the database does not answer.
    qint64 getProjectVersion();

    // ---- Clean-up of the project tables ----
    bool dropPublicTables();
    void clearPublicTables();
    bool removeConstraints();
    QString getDatabaseSizeInfo();

private:
    bool runSlot(const QStringList &statements, int slot);
    void addDefaultRightsAndGroups(bool rights, bool groups);

    DbConnection &m_connection;
    QStringList m_projectStatements;
    QStringList m_logStatements;
};
