#pragma once

// What an SQLite connection needs beyond the driver, applied to every
// physical connection when it opens: WAL, the attached log file, and the
// SQL functions the log and aggregation statements use (to_timestamp,
// median). Runs in the thread that opens the connection.

class QSqlDatabase;

namespace Internal {

bool prepareSqliteConnection(QSqlDatabase &db);

} // namespace Internal
