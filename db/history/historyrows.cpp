#include "db/history/historyrows_p.h"

#include "db/connection/dbconnection.h"

#include <QSqlError>
#include <QSqlQuery>

using namespace qorv::qRti::user;

namespace Internal {

double number(const QVariant &v)
{
    bool ok = false;
    const double d = v.toDouble(&ok);
    return v.isNull() || !ok ? NaN : d;
}

// Runs a statement and hands each of its first `keep` rows to row(); *more
// tells whether another row followed. False (with *error) when it failed.
bool readRows(const QSqlDatabase &db, const SqlStatement &st, int keep,
    const std::function<void(const QSqlQuery &)> &row, bool *more, QString *error)
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    bool ok = st.values.isEmpty() ? query.exec(st.text) : query.prepare(st.text);
    if (ok && !st.values.isEmpty()) {
        for (const QVariant &v : st.values)
            query.addBindValue(v);
        ok = query.exec();
    }
    if (!ok) {
        DbConnection::logQueryError(query);
        *error = query.lastError().text();
        return false;
    }
    int n = 0;
    *more = false;
    while (query.next()) {
        if (n == keep) {
            *more = true;
            break;
        }
        row(query);
        ++n;
    }
    return true;
}

// Column 0 of the first row as a number; NaN for none, null or failure.
double scalarOf(const QSqlDatabase &db, const SqlStatement &st)
{
    double value = NaN;
    bool more = false;
    QString error;
    readRows(
        db, st, 1, [&](const QSqlQuery &q) { value = number(q.value(0)); }, &more, &error);
    return value;
}

int rowLimitFor(int limit, const ReportQueryJsonData &rq)
{
    return rq.limitRowCount > 0 ? qMin(rq.limitRowCount, limit) : limit;
}

TagLog tagLogRow(const QSqlQuery &q)
{
    TagLog t;
    t.logId = -1;
    t.tagId = q.value(0).toInt();
    t.value = number(q.value(1));
    t.logtime = q.value(2).toLongLong();
    return t;
}

// Reads a tag-log statement into out, up to its row limit.
bool readTagLogRows(const QSqlDatabase &db, const SqlStatement &st, TagLogResult &out)
{
    return readRows(
        db, st, out.rowLimit - out.rows.size(),
        [&](const QSqlQuery &row) { out.rows.append(tagLogRow(row)); }, &out.truncated, &out.error);
}

// The rows of a statement whose SQL limit is one more than keep. Rows that
// come in the order they are kept: the extra row is the last; for a window
// taken from the other end (dropFirst) it is the first.
HistoryTable tableOf(const QSqlDatabase &db, const SqlStatement &st, int keep, int columns,
    const QStringList &names, bool dropFirst)
{
    HistoryTable t;
    t.rowLimit = keep;
    t.columns = names;
    bool more = false;
    readRows(
        db, st, keep + 1,
        [&](const QSqlQuery &q) {
            QVector<QVariant> row(columns);
            for (int i = 0; i < columns; ++i)
                row[i] = q.value(i);
            t.rows << row;
        },
        &more, &t.error);
    if (t.rows.size() > keep) {
        t.truncated = true;
        if (dropFirst)
            t.rows.removeFirst();
        else
            t.rows.removeLast();
    }
    return t;
}

} // namespace Internal
