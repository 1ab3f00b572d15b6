#pragma once

// One aggregation pass, or a regeneration, over the aggregation's
// connection: the local hours to recompute, each hour's statistics per tag
// (from the database's own grouping, or on SQLite from one read of the
// values folded here), and the days, weeks, months and years above them.
// Also the statement helpers the aggregation and the retention share. Used
// in the aggregation's thread.

#include "db/aggregation/agrstatements.h"
#include "db/aggregation/tagstatsaccumulator.h"
#include "db/history/historycalendar.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QVariantList>
#include <QVector>

#include <set>

class QSqlQuery;
class SqlDialect;
struct sqlite3;

namespace Internal {

// Runs sql, with the values bound in order when there are any (PostgreSQL
// cannot prepare SET); logs a failure.
bool execSql(QSqlQuery &query, const QString &sql, const QVariantList &values);
bool execSql(const QSqlDatabase &db, const QString &sql, const QVariantList &values = {});
// Column 0 of the first row; invalid for none, null or failure (*error
// set only on failure).
QVariant scalarSql(
    const QSqlDatabase &db, const QString &sql, const QVariantList &values, QSqlError *error);

// One pass, or a regeneration, over the aggregation instance's connection.
class AgrPass {
public:
    AgrPass(QSqlDatabase db, const SqlDialect &dialect, const HistoryCalendar &calendar,
        qint64 memoryBudget)
        : m_db(db)
        , m_dialect(dialect)
        , m_calendar(calendar)
        , m_budget(memoryBudget)
    {
    }

    bool run(qint64 start);
    bool regenerate(qint64 from, qint64 to);
    QSqlError lastError() const { return m_error; }
    int hoursComputed() const { return m_hoursComputed; }
    // Whether an hour's values were held here for its medians (SQLite).
    bool heldValues() const { return m_heldValues; }

private:
    struct State {
        bool valid = false;
        qint64 completeUntil = -1;
        qint64 lastId = -1;
    };

    bool readState(State *state);
    bool writeState(qint64 completeUntil, qint64 lastId);
    bool hoursWithData(qint64 from, qint64 to, std::set<qint64> *hours);
    bool lateHours(qint64 lastId, qint64 before, std::set<qint64> *hours);
    // Computes the hours in order, with the periods above them. After a
    // completed day at or past checkpointFrom the state is checkpointed.
    bool computeHours(const std::set<qint64> &hours, qint64 checkpointFrom, qint64 lastId);
    bool computeHour(qint64 hour, qint64 end);
    // Statistics per tag of the raw values of [from, to).
    bool rawStats(qint64 from, qint64 to, QVector<TagStats> *stats);
    bool hourStats(qint64 hour, qint64 end, QVector<TagStats> *stats);
    bool hourStatsSqlite(sqlite3 *handle, qint64 hour, qint64 end, QVector<TagStats> *stats);
    bool writeRows(AgrStatements::Level level, qint64 start, const QVector<TagStats> &stats);
    bool computePeriod(AgrStatements::Level level, qint64 start);
    bool computeDayFromParts(qint64 day, qint64 next);
    // Deletes the period's rows above the hour and inserts them again from
    // the level below over [start, end); in the caller's transaction.
    bool replacePeriod(AgrStatements::Level level, qint64 start, qint64 end);
    bool commitOrRollback(bool ok);
    bool fail(const QSqlQuery &query);
    bool fail(const QSqlError &error);

    QSqlDatabase m_db;
    const SqlDialect &m_dialect;
    HistoryCalendar m_calendar;
    qint64 m_budget;
    qint64 m_limit = 0; // the pass's start: no value at or after it is read
    QSqlError m_error;
    int m_hoursComputed = 0;
    bool m_heldValues = false;
};

} // namespace Internal
