#pragma once

// Retention: the daily clean-up of the log tables, the recent window
// (tag_log_recent rows older than project_stats.recentdb_maxdays) and the
// upkeep of the whole database. SQLite deletes in slices, each its own
// transaction, so that the log writer is never kept waiting long.
//
// Thread: the connection's (the log writer's database for the clean-up, the
// vacuum database for the upkeep).

#include "core/records/records.h"

#include <QVariant>

class DbConnection;

class LogRetention {
public:
    explicit LogRetention(DbConnection &connection);

    // Deletes the rows of the log table older than olderthan days; -1 all.
    bool clearLogs(LogType ltip, qint64 olderthan);
    // Deletions by hand; the server uses clearLogs.
    QVariant clearTagLogs(qint64 before);
    QVariant clearAlarmLogs(int days);
    QVariant clearEventLogs(int days);
    bool cleanRecentDatabase();
    // PostgreSQL VACUUM (SQLite: the planner statistics), then the recent window.
    bool vacuumDatabase();

private:
    DbConnection &m_connection;
};
