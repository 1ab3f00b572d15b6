/*
 * Answers look-ups of one tag's value near an instant by opening a RawRowStream that reads
 * backwards or forwards from the instant and taking only its first row; nearest and difference
 * combine two such reads. The table bounds are read once in the constructor and handed to every
 * stream. An empty table or a failed bounds read makes run return an unfound row, and a stream
 * error clears m_ok so later reads do the same.
 */
#include "db/history/tagvaluelookup_p.h"

#include "db/history/rawrowstream.h"

#include <limits>

namespace Internal {

TagValueLookup::TagValueLookup(const QSqlDatabase &db, const HistoryQuery &q, int tag)
    : m_db(db)
    , m_q(q)
    , m_tag(tag)
{
    // Read once for all the look-ups of a report.
    QString error;
    m_empty = !RawRowStream::tableBounds(db, q, false, &m_first, &m_last, &error);
    m_ok = error.isEmpty();
}

TagValueLookup::Row TagValueLookup::nearest(qint64 t)
{
    const Row lo = lower(t);
    const Row hi = upper(t);
    // The earlier row wins a tie: with t = 10, lo at 8 and hi at 12, 2 > 2 is false, so lo is
    // returned.
    if (!lo.found || (hi.found && t - lo.time > hi.time - t))
        return hi;
    return lo;
}

double TagValueLookup::difference(qint64 start, qint64 end)
{
    Row e = lower(end);
    if (!e.found)
        return NaN;
    const Row after = upper(end);
    if (after.found && after.time - end < end - e.time)
        e = after;
    const Row s = nearest(start);
    if (!s.found || s.time > e.time)
        return NaN;
    return e.value - s.value;
}

TagValueLookup::Row TagValueLookup::run(qint64 t, bool before, bool onlyValues)
{
    Row r;
    if (!m_ok || m_empty)
        return r;
    RawSelection sel;
    sel.tags = {m_tag};
    sel.onlyValues = onlyValues;
    // Inclusive of t on both sides; the stream keeps to the table's rows.
    sel.start = before ? m_first : t;
    sel.end = before ? (t == std::numeric_limits<qint64>::max() ? t : t + 1) : m_last;
    RawRowStream rows(m_db, m_q, sel, before);
    rows.setTableBounds(m_first, m_last);
    if (rows.next()) {
        r.found = true;
        r.value = number(rows.value(1));
        r.time = rows.value(2).toLongLong();
    } else if (!rows.error().isEmpty()) {
        m_ok = false;
    }
    return r;
}

} // namespace Internal
