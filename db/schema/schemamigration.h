#pragma once

// Schema migration: brings a database made by an older version up to this
// one (table and sequence names, missing columns and tables, stored code),
// once per process, and gives a database without project tables the whole
// schema.
//
// Thread: the connection's; made at a connect with the compatibility check.

#include <QString>

class DbConnection;
class ProjectSchema;

class SchemaMigration {
public:
    SchemaMigration(DbConnection &connection, ProjectSchema &schema);
    SchemaMigration(const SchemaMigration &) = delete;
    SchemaMigration &operator=(const SchemaMigration &) = delete;

    // At a connect: a new database gets the schema, an older one the
    // compatibility check (the first time in this process).
    void prepareDatabase();
    void compatibilityCheck();
    bool checkIfColumnExists(
        const QString &table, const QString &column, const QString &type, bool fill);
    bool checkIfTableNameUptoDate(const QString &oldName, const QString &newName);
    bool checkIfSequenceNameUptoDate(const QString &oldName, const QString &newName);
    bool renameTableTo(const QString &oldName, const QString &newName);
    bool renameSequenceTo(const QString &oldName, const QString &newName);
    void fixTagIdSequence();

    // True once the compatibility check ran in this process. Set only in
    // the thread that connects the main database, before the others connect.
    static bool compatibilityCheckDone();
    static void setCompatibilityCheckDone(bool done);

private:
    DbConnection &m_connection;
    ProjectSchema &m_schema;
};
