#pragma once

// Retention: the daily clean-up of the log tables, the recent window
// (tag_log_recent rows older than project_stats.recentdb_maxdays) and the
// upkeep of the whole database.
//
// Old tag rows go in bounded slices, a stretch of time each, through the
// index by tag and time, each its own transaction of at most a fraction of
// a second; between two slices the owner's hook runs (the log writer of the
// same thread writes what reached it) and, where one deletion holds the
// whole database (SQLite), other writers get their turn. On PostgreSQL a
// monthly child whose rows are all old goes as a whole (DROP). On SQLite
// the free pages beyond about a day of new rows go back to the file system
// (incremental vacuum, for log files made with it; older files keep their
// free pages for new rows).
//
// Thread: the connection's (the log writer's database for the clean-up, the
// vacuum database for the upkeep and the recent window).

#include "core/records/records.h"

#include <QVariant>
#include <QVector>

#include <functional>

class DbConnection;

class LogRetention {
public:
    // betweenSlices runs between two slices of a deletion; it may run
    // queued calls of the owner, a clean-up among them, which then waits
    // for the running one.
    explicit LogRetention(
        DbConnection &connection, std::function<void()> betweenSlices = std::function<void()>());

    // Deletes the rows of the log table older than olderthan days; -1 all.
    bool clearLogs(LogType ltip, qint64 olderthan);
    // Deletions by hand; the server uses clearLogs.
    QVariant clearTagLogs(qint64 before);
    QVariant clearAlarmLogs(int days);
    QVariant clearEventLogs(int days);
    bool cleanRecentDatabase();
    // PostgreSQL VACUUM (SQLite: the planner statistics), then the recent window.
    bool vacuumDatabase();

    // Longest a slice aims at, and the pause after it where one deletion
    // holds the whole database.
    static constexpr int SliceTargetMs = 200;
    static constexpr int SliceGapMs = 100;

private:
    struct Job {
        QString table;
        qint64 before = -1; // -1: every row
        bool tagRows = false;
    };
    bool run(const Job &job);
    bool deleteTagRows(const QString &table, qint64 before, bool only, qint64 *deleted);
    bool dropOldChildren(qint64 before, qint64 *deleted);
    bool deleteRows(const QString &table, qint64 before);
    void reclaimSpace();
    // Between two slices; false when the thread is asked to stop.
    bool pause();

    DbConnection &m_connection;
    std::function<void()> m_betweenSlices;
    bool m_running = false;
    bool m_interrupted = false;
    QVector<Job> m_waiting;
};
