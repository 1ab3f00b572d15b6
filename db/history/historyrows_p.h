#pragma once

// How the history readers run a statement and take its rows: every reader
// fetches at most one row more than it keeps, to say whether its limit cut
// the answer. Used in the reader's thread.

#include "db/history/historyquery.h"
#include "db/history/historytypes.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <limits>

class QSqlDatabase;
class QSqlQuery;

namespace Internal {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// A number; NaN for null or not a number.
double number(const QVariant &v);
// Runs a statement and hands each of its first `keep` rows to row(); *more
// tells whether another row followed. False (with *error) when it failed.
bool readRows(const QSqlDatabase &db, const SqlStatement &st, int keep,
    const std::function<void(const QSqlQuery &)> &row, bool *more, QString *error);
// Column 0 of the first row as a number; NaN for none, null or failure.
double scalarOf(const QSqlDatabase &db, const SqlStatement &st);
// The request's smaller row limit, if it has one.
int rowLimitFor(int limit, const qorv::qRti::user::ReportQueryJsonData &rq);
// A row of (tag id, value, time).
TagLog tagLogRow(const QSqlQuery &q);
// Reads a tag-log statement into out, up to its row limit.
bool readTagLogRows(const QSqlDatabase &db, const SqlStatement &st, TagLogResult &out);
// The rows of a statement whose SQL limit is one more than keep. Rows that
// come in the order they are kept: the extra row is the last; for a window
// taken from the other end (dropFirst) it is the first.
HistoryTable tableOf(const QSqlDatabase &db, const SqlStatement &st, int keep, int columns,
    const QStringList &names, bool dropFirst = false);

} // namespace Internal
