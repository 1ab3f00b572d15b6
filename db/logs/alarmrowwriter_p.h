#pragma once

// The alarm part of a log batch: alarm_log rows and aalm_table changes, a
// table at a time, every value bound, a NaN or infinite value stored as
// NULL, logdate filled. At some ten thousand transitions a second a
// statement per record would be the bottleneck: SQLite goes through its own
// interface with statements prepared once per batch, PostgreSQL gets each
// table's rows as arrays in one statement. Runs inside the batch's
// transaction, in the log writer's thread.

#include "core/records/logrecords.h"

#include <QString>
#include <QVariant>
#include <QVector>

class AlarmWriteBatch;
class DbConnection;
class LogDateText;
struct sqlite3;

namespace Internal {

class AlarmRowWriter {
public:
    AlarmRowWriter(DbConnection &connection, LogDateText &dates);

    bool write(const AlarmWriteBatch &batch);

    // The statements and values the active-alarm table shares with the
    // single-record operations (LogTables).
    static QString activeUpdate(const QString &table, const QString &date);
    // aalm_table keeps the value as the 10-decimal text reads; none is NULL.
    static QVariant activeValue(double value);
    // A null QString would be bound as NULL; the tables keep ''.
    static QString text(const QString &s);

private:
    bool writeTransitions(const AlarmWriteBatch &batch);
    bool removeActive(const AlarmWriteBatch &batch);
    // Rows whose alarms have none (insertOnly), or rows to update.
    bool writeActive(const QVector<const AlarmLog *> &rows, bool insertOnly);
    bool writeSqlite(sqlite3 *handle, const AlarmWriteBatch &batch);

    DbConnection &m_connection;
    LogDateText &m_dates;
};

} // namespace Internal
