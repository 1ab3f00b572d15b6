#pragma once

// The raw rows of a selection (tags over a time range, HistoryQuery's
// RawSelection) in time order, or newest first, read a stretch of time per
// statement: a stretch holds about a fixed number of rows, so that no
// statement sorts more than that, and a reader that stops after its first
// rows (a row limit, the value at an instant) reads little more than those.
// Stretches grow over empty time and shrink over dense time; the range is
// first cut to the time the table holds rows for.
//
// Thread: the connection's. Used by the history readers and the report
// tables.

#include "db/history/historyquery.h"

#include <QSqlDatabase>
#include <QSqlQuery>

class RawRowStream {
public:
    // Rows come as (tag id, value, time), or (time, tag id, value) with
    // timeFirst.
    RawRowStream(const QSqlDatabase &db, const HistoryQuery &query, const RawSelection &selection,
        bool newestFirst = false, bool timeFirst = false);

    // The next row; false at the end or on a failure (then error() is set).
    bool next();
    QVariant value(int column) const { return m_query.value(column); }
    const QSqlQuery &row() const { return m_query; }
    QString error() const { return m_error; }
    // Statements run so far.
    int statements() const { return m_statements; }

    // Rows a stretch aims at.
    static constexpr int StretchRows = 20000;

    // [first, last) holds every row of the raw table (or of tag_log_recent);
    // false when it has none, or on a failure (*error set).
    static bool tableBounds(const QSqlDatabase &db, const HistoryQuery &query, bool recent,
        qint64 *first, qint64 *last, QString *error);
    // Bounds known already (several streams over one table).
    void setTableBounds(qint64 first, qint64 last);

private:
    bool open();
    bool nextStretch();

    QSqlDatabase m_db;
    const HistoryQuery &m_q;
    RawSelection m_sel;
    bool m_newestFirst;
    bool m_timeFirst;
    QSqlQuery m_query;
    bool m_opened = false;
    bool m_haveBounds = false;
    qint64 m_first = 0;
    qint64 m_last = 0;
    bool m_done = false;
    bool m_inStretch = false;
    qint64 m_from = 0; // what is left: [m_from, m_to)
    qint64 m_to = 0;
    qint64 m_length = 0;
    int m_rowsInStretch = 0;
    int m_statements = 0;
    QString m_error;
};
