#pragma once

// Aggregation: raw tag values folded into hour, day, week, month and year
// rows. Periods are local (HistorySettings::calendar): hours start at local
// whole hours, days at local midnight, weeks on Monday, daylight saving
// included. Every pass completes every period still incomplete since the
// last complete pass (or since the oldest raw row), and recomputes the
// hours that received rows after their pass; where it ended is one row of
// tag_log_agrstate.
//
// The folder also holds the pass (agrpass_p.h), AgrStatements,
// TagStatsAccumulator and LogRetention.
//
// Thread: the connection's (the server's aggregation database, every ten
// minutes).

#include "db/aggregation/tagstatsaccumulator.h"
#include "db/schema/logaccesspath.h"

class DbConnection;
class ProjectSchema;
struct HistorySettings;

class Aggregator {
public:
    Aggregator(DbConnection &connection, ProjectSchema &schema, const HistorySettings &settings);
    Aggregator(const Aggregator &) = delete;
    Aggregator &operator=(const Aggregator &) = delete;

    // Memory for the exact hourly medians of a pass on SQLite; a fuller hour
    // spills sorted runs to temporary files.
    void setMemoryBudget(qint64 bytes) { m_memoryBudget = bytes; }
    // One pass up to start (ms, the update cycle's current minute). The
    // first one also brings an older log's index by tag and time up to date.
    bool updateAgrTables(qint64 start);
    LogAccessPath &accessPath() { return m_accessPath; }
    // Recomputes the hours of [from, to) from the raw values and the days,
    // weeks, months and years above them; the pass state stays as it is.
    bool regenerateAgrTables(qint64 from, qint64 to);
    // Where the last complete pass on this database ended (ms), -1 before
    // the first one. The history readers take the hours before it from the
    // hour rows.
    static qint64 completeUntil(DbConnection &connection);

private:
    DbConnection &m_connection;
    ProjectSchema &m_schema;
    const HistorySettings &m_settings;
    qint64 m_memoryBudget = TagStatsAccumulator::DefaultMemoryBudget;
    LogAccessPath m_accessPath;
};
