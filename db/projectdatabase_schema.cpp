// Schema, migration and clean-up of the project tables: each forwards to
// ProjectSchema or SchemaMigration (schema/).

#include "db/projectdatabase.h"

#include "db/projectdatabase_p.h"

// Operations that take nothing and answer whether they succeeded.
#define ZD_SCHEMA(function)                                                                        \
    bool ProjectDatabase::function()                                                               \
    {                                                                                              \
        return d_func()->schema().function();                                                      \
    }
// Each ZD_SCHEMA line defines a member with no arguments. For example, ZD_SCHEMA(createTables)
// becomes bool ProjectDatabase::createTables(), which returns d_func()->schema().createTables().
// The first such call makes the schema job. A new operation of that shape needs a line here and a
// matching declaration. The macro is undefined after the list, so the name is gone for the rest of
// this file.
ZD_SCHEMA(createTables)
ZD_SCHEMA(createLogTables)
ZD_SCHEMA(checkLogTables)
ZD_SCHEMA(createFunctions)
ZD_SCHEMA(createViews)
ZD_SCHEMA(createTrigger)
ZD_SCHEMA(createTable_kanalList)
ZD_SCHEMA(initTable_kanalList)
ZD_SCHEMA(createTable_tagList)
ZD_SCHEMA(initTable_tagList)
ZD_SCHEMA(createTable_alarmlar)
ZD_SCHEMA(createTable_users)
ZD_SCHEMA(initTable_users)
ZD_SCHEMA(createTable_accessRights)
ZD_SCHEMA(createTable_userGroups)
ZD_SCHEMA(createTable_projectStats)
ZD_SCHEMA(initTable_projectStats)
ZD_SCHEMA(createTable_reportQueries)
ZD_SCHEMA(createTable_alarmSubscriptions)
ZD_SCHEMA(createTable_Blacklist)
ZD_SCHEMA(createTable_Failedlogins)
ZD_SCHEMA(createTable_Whitelist)
ZD_SCHEMA(createTable_Appsettings)
ZD_SCHEMA(createSchema_logs)
ZD_SCHEMA(createTable_tagLog)
ZD_SCHEMA(createIndex_tagLog)
ZD_SCHEMA(createTable_alarmLog)
ZD_SCHEMA(createTable_event_log)
ZD_SCHEMA(createSimpleView)
ZD_SCHEMA(createLCTTables)
ZD_SCHEMA(createAAlrmTables)
ZD_SCHEMA(createTable_agrHour)
ZD_SCHEMA(createIndex_agrHour)
ZD_SCHEMA(createTable_agrDay)
ZD_SCHEMA(createIndex_agrDay)
ZD_SCHEMA(createTable_agrWeek)
ZD_SCHEMA(createIndex_agrWeek)
ZD_SCHEMA(createTable_agrMonth)
ZD_SCHEMA(createIndex_agrMonth)
ZD_SCHEMA(createTable_agrYear)
ZD_SCHEMA(createIndex_agrYear)
ZD_SCHEMA(createTable_tagLogRecent)
ZD_SCHEMA(createIndex_tagLogRecent)
ZD_SCHEMA(createTable_ApiWriteBuffer)
ZD_SCHEMA(createIndex_ApiWriteBuffer)
ZD_SCHEMA(createTable_sessionLogs)
ZD_SCHEMA(createIndex_sessionLogs)
ZD_SCHEMA(createTable_agrTables)
ZD_SCHEMA(isDbVersionUptoDate)
ZD_SCHEMA(incrementDBVersion)
ZD_SCHEMA(incrementProjectVersion)
ZD_SCHEMA(dropPublicTables)
ZD_SCHEMA(removeConstraints)
ZD_SCHEMA(initQueries)
ZD_SCHEMA(initLogQueries)
#undef ZD_SCHEMA

// The lists are read with the schema job; asking for them makes it.
QStringList ProjectDatabase::projectStatements() const
{
    // schema() is not const, so this const accessor casts the const away from the private data to
    // reach it. The call may make the schema job.
    return const_cast<ProjectDatabasePrivate *>(d_func())->schema().projectStatements();
}

QStringList ProjectDatabase::logStatements() const
{
    return const_cast<ProjectDatabasePrivate *>(d_func())->schema().logStatements();
}

// Same forwarding as the macro, written out.
bool ProjectDatabase::createTable_agrState()
{
    return d_func()->schema().createTable_agrState();
}

qint64 ProjectDatabase::getProjectVersion()
{
    return d_func()->schema().getProjectVersion();
}

int ProjectDatabase::getRecentDbMaxdays()
{
    // Read from the connection itself rather than from a job, so no schema job is made for it.
    return d_func()->connection.readRecentDbMaxdays();
}

void ProjectDatabase::clearPublicTables()
{
    d_func()->schema().clearPublicTables();
}

QString ProjectDatabase::getDatabaseSizeInfo()
{
    return d_func()->schema().getDatabaseSizeInfo();
}

bool ProjectDatabase::checkIfRelationExists(const QString &name)
{
    // Answered by the connection directly, as above.
    return d_func()->connection.hasRelation(name);
}

void ProjectDatabase::compatibilityCheck()
{
    // Migration calls go to the SchemaMigration job, which is made on first use like the schema
    // job.
    d_func()->migration().compatibilityCheck();
}

bool ProjectDatabase::checkIfColumnExists(
    const QString &table, const QString &column, const QString &type, bool fill)
{
    return d_func()->migration().checkIfColumnExists(table, column, type, fill);
}

bool ProjectDatabase::checkIfTableNameUptoDate(const QString &oldName, const QString &newName)
{
    return d_func()->migration().checkIfTableNameUptoDate(oldName, newName);
}

bool ProjectDatabase::checkIfSequenceNameUptoDate(const QString &oldName, const QString &newName)
{
    return d_func()->migration().checkIfSequenceNameUptoDate(oldName, newName);
}

bool ProjectDatabase::renameTableTo(const QString &oldName, const QString &newName)
{
    return d_func()->migration().renameTableTo(oldName, newName);
}

bool ProjectDatabase::renameSequenceTo(const QString &oldName, const QString &newName)
{
    return d_func()->migration().renameSequenceTo(oldName, newName);
}

void ProjectDatabase::fixTagIdSequence()
{
    d_func()->migration().fixTagIdSequence();
}

bool ProjectDatabase::compatibilityCheckDone()
{
    // Called on the SchemaMigration class, not on this database's migration job, so neither this
    // nor the setter below makes a job.
    return SchemaMigration::compatibilityCheckDone();
}

void ProjectDatabase::setCompatibilityCheckDone(bool done)
{
    SchemaMigration::setCompatibilityCheckDone(done);
}
