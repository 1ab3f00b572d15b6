// Aggregation and retention: each forwards to Aggregator or LogRetention
// (aggregation/).

#include "db/projectdatabase.h"

#include "db/projectdatabase_p.h"

void ProjectDatabase::setHistoryTimeZone(const QTimeZone &zone)
{
    // Period boundaries computed after this call by the calendar helpers in
    // db/projectdatabase_history.cpp use the new zone.
    d_func()->history.calendar = HistoryCalendar(zone);
}

HistoryCalendar ProjectDatabase::historyCalendar() const
{
    // Returns the calendar by value, so the caller gets its own HistoryCalendar object rather than
    // access to the one stored here.
    return d_func()->history.calendar;
}

void ProjectDatabase::setAggregationMemoryBudget(qint64 bytes)
{
    d_func()->aggregator().setMemoryBudget(bytes);
}

bool ProjectDatabase::updateAgrTables(qint64 start)
{
    return d_func()->aggregator().updateAgrTables(start);
}

bool ProjectDatabase::regenerateAgrTables(qint64 from, qint64 to)
{
    return d_func()->aggregator().regenerateAgrTables(from, to);
}

qint64 ProjectDatabase::aggregationCompleteUntil()
{
    // completeUntil is static on Aggregator and takes the connection directly, so this does not go
    // through the aggregator() accessor that the other aggregation methods use.
    return Aggregator::completeUntil(d_func()->connection);
}

bool ProjectDatabase::upgradeLogAccessPath()
{
    return d_func()->aggregator().accessPath().upgrade();
}

bool ProjectDatabase::clearLogs(LogType ltip, qint64 olderthan)
{
    // The typed helpers below also go through retention(), but they return a QVariant instead of a
    // bool.
    return d_func()->retention().clearLogs(ltip, olderthan);
}

QVariant ProjectDatabase::clearTagLogs(qint64 before)
{
    return d_func()->retention().clearTagLogs(before);
}

QVariant ProjectDatabase::clearAlarmLogs(int days)
{
    return d_func()->retention().clearAlarmLogs(days);
}

QVariant ProjectDatabase::clearEventLogs(int days)
{
    return d_func()->retention().clearEventLogs(days);
}

bool ProjectDatabase::cleanRecentDatabase()
{
    return d_func()->retention().cleanRecentDatabase();
}

bool ProjectDatabase::vacuumDatabase()
{
    return d_func()->retention().vacuumDatabase();
}
