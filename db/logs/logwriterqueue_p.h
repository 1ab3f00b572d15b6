#pragma once

// What the log writer keeps between two batches. Owned by the LogWriter and
// touched in its thread only, except the atomic counters, which other
// threads may read.

#include "core/records/logrecords.h"
#include "db/logs/logvalue.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QVector>

#include <atomic>
#include <deque>

class QTimer;

// A queued record other than a tag row, kept in arrival order so that the
// active-alarm table sees its upserts and removals in the order they came.
struct QueuedLogRecord {
    // AlarmStart: the row of an activation that just began (none can be there).
    enum Kind { AlarmRow, AlarmStart, AlarmUpsert, AlarmRemove, EventRow, SessionRow };
    Kind kind = AlarmRow;
    AlarmLog alarm;
    EventLog event;
    SessionLog session;
};

// One monthly child table of logs.tag_log: rows with startMs <= logtime < endMs.
struct TagLogPartition {
    qint64 startMs = 0;
    qint64 endMs = 0;
    QString table;
};

class LogWriterQueue {
public:
    std::deque<TagLog> tagRows;
    // Latest value per tag and connected flag per channel; a newer record
    // replaces an older one, so these never grow past the project's size.
    QHash<int, TagLog> lctRows;
    QHash<int, bool> channelStates;
    std::deque<QueuedLogRecord> records;

    int limit = 4000000;
    qint64 droppedUnreported = 0;
    bool failing = false;
    int firstRetryMs = 1000;
    int maxRetryMs = 30000;
    int retryMs = 0;
    QTimer *timer = nullptr;
    std::atomic<qint64> depth {0};
    // For monitoring, readable from any thread like depth: records committed,
    // records dropped at the queue limit, and whether the database is away.
    std::atomic<qint64> written {0};
    std::atomic<qint64> dropped {0};
    std::atomic<bool> outage {false};

    // PostgreSQL routing: known child tables and whether the function that
    // creates them is installed (-1 not yet asked).
    QVector<TagLogPartition> partitions;
    int hasPartitionFunction = -1;

    LogDateText dates;
    // The index that keeps latest-value updates from scanning the table,
    // created once per connection.
    bool lctIndexChecked = false;
    // Tags known to have a row in the latest-value table, and those whose
    // row the batch being written inserts (known once it commits).
    QSet<int> lctKnownTags;
    QVector<int> lctPendingTags;
    void lctCommitted()
    {
        for (int id : qAsConst(lctPendingTags))
            lctKnownTags.insert(id);
        lctPendingTags.clear();
    }
    // The same for the active-alarm table's alarm id.
    bool aalmIndexChecked = false;

    int recordLimit() const { return qMax(10000, limit / 10); }
    void updateDepth()
    {
        depth.store(qint64(tagRows.size()) + lctRows.size() + channelStates.size()
            + qint64(records.size()));
    }
};
