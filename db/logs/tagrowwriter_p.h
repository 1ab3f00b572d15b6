#pragma once

// The tag part of a log batch: the first rows of the queue into tag_log
// (and tag_log_recent while a retention window is set), and the latest
// values with their channels' states. PostgreSQL gets each child table's
// rows as arrays in one statement, SQLite goes through its own interface;
// the rows stored are the same. Runs inside the batch's transaction, in the
// log writer's thread.

#include <QString>

class DbConnection;
class LogWriterQueue;
struct sqlite3;

namespace Internal {

class TagRowWriter {
public:
    TagRowWriter(DbConnection &connection, LogWriterQueue &queue);

    bool writeTagRows(int count);
    bool writeLctRows();

private:
    bool writeSqliteTagRows(sqlite3 *handle, int count, bool recent);
    // The monthly child table of logs.tag_log for logtime; empty without
    // the partition function, "!" when the look-up failed.
    QString tagLogPartition(qint64 logtime);

    DbConnection &m_connection;
    LogWriterQueue &m_queue;
};

} // namespace Internal
