/*
 * Reads a selection as a series of statements, each covering one stretch of time. open cuts the
 * range to the table's bounds. nextStretch takes the next stretch from the front or the back and
 * executes it. next drains the current query and resizes the stretch from its row count before
 * asking for the next. m_from and m_to shrink as stretches are used up.
 */
#include "db/history/rawrowstream.h"

#include "db/connection/dbconnection.h"
#include "db/connection/sqldialect.h"

#include <QSqlError>

namespace {

constexpr qint64 kSlice = SqlDialect::TimeSliceMs;
constexpr qint64 kFirstStretchMs = 60000;
constexpr qint64 kLongestStretchMs = 366LL * 86400000;

qint64 floorToSlice(qint64 ms)
{
    const qint64 r = ms % kSlice;
    // Rounds down toward negative infinity: were the slice 100, 250 would give 200 and -250 would
    // give -300.
    return r < 0 ? ms - r - kSlice : ms - r;
}

} // namespace

RawRowStream::RawRowStream(const QSqlDatabase &db, const HistoryQuery &query,
    const RawSelection &selection, bool newestFirst, bool timeFirst)
    : m_db(db)
    , m_q(query)
    , m_sel(selection)
    , m_newestFirst(newestFirst)
    , m_timeFirst(timeFirst)
    , m_query(db)
    , m_length(kFirstStretchMs)
{
}

bool RawRowStream::tableBounds(const QSqlDatabase &db, const HistoryQuery &query, bool recent,
    qint64 *first, qint64 *last, QString *error)
{
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.exec(query.rawBounds(recent).text)) {
        DbConnection::logQueryError(q);
        *error = q.lastError().text();
        return false;
    }
    // No row, or a null minimum or maximum, means an empty table: the result is false with error
    // left empty.
    if (!q.next() || q.value(0).isNull() || q.value(1).isNull())
        return false;
    // Whole slices either side (a slice of negative times reaches below its start).
    *first = q.value(0).toLongLong() - kSlice;
    *last = q.value(1).toLongLong() + 2 * kSlice;
    return true;
}

void RawRowStream::setTableBounds(qint64 first, qint64 last)
{
    m_haveBounds = true;
    m_first = first;
    m_last = last;
}

bool RawRowStream::open()
{
    m_opened = true;
    m_done = true;
    // An empty tag list or an empty range marks the stream done, so next() returns false with no
    // error set.
    if (m_sel.tags.isEmpty() || m_sel.start >= m_sel.end)
        return false;
    // An open range (from 0, up to now) would otherwise be walked through
    // years without a row.
    if (!m_haveBounds) {
        if (!tableBounds(m_db, m_q, m_sel.recent, &m_first, &m_last, &m_error))
            return false;
        m_haveBounds = true;
    }
    // The selection is clipped to the table's bounds; if nothing is left, the stream is done
    // before running any statement.
    m_from = qMax(m_sel.start, m_first);
    m_to = qMin(m_sel.end, m_last);
    m_done = m_from >= m_to;
    return !m_done;
}

bool RawRowStream::nextStretch()
{
    if (m_done || m_from >= m_to) {
        m_done = true;
        return false;
    }
    qint64 a = 0;
    qint64 b = 0;
    // Stretches end on slice boundaries: no slice is sought twice.
    if (m_newestFirst) {
        b = m_to;
        a = floorToSlice(b - m_length);
        if (a >= b)
            a = b - m_length;
        // The stretch is clamped to the remaining range and removed from it: newest first consumes
        // m_to downwards, otherwise m_from upwards.
        a = qMax(a, m_from);
        m_to = a;
    } else {
        a = m_from;
        b = floorToSlice(a + m_length);
        if (b <= a)
            b = a + m_length;
        b = qMin(b, m_to);
        m_from = b;
    }
    const SqlStatement st = m_q.rawRows(m_sel, a, b, m_newestFirst, m_timeFirst);
    // A fresh query for each stretch replaces the previous stretch's result set.
    m_query = QSqlQuery(m_db);
    m_query.setForwardOnly(true);
    bool ok = m_query.prepare(st.text);
    for (const QVariant &v : st.values)
        m_query.addBindValue(v);
    ok = ok && m_query.exec();
    ++m_statements;
    if (!ok) {
        DbConnection::logQueryError(m_query);
        m_error = m_query.lastError().text();
        m_done = true;
        return false;
    }
    m_inStretch = true;
    m_rowsInStretch = 0;
    return true;
}

bool RawRowStream::next()
{
    if (!m_opened && !open())
        return false;
    for (;;) {
        if (m_inStretch) {
            if (m_query.next()) {
                ++m_rowsInStretch;
                return true;
            }
            m_inStretch = false;
            // The next stretch aims at StretchRows from what this one held.
            const qint64 grown = m_rowsInStretch == 0
                ? m_length * 8
                : qBound(m_length / 4, m_length * StretchRows / m_rowsInStretch, m_length * 8);
            m_length = qBound(kSlice, grown, kLongestStretchMs);
        }
        if (!nextStretch())
            return false;
    }
}
