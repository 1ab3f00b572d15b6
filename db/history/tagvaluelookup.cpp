#include "db/history/tagvaluelookup_p.h"

#include "db/connection/dbconnection.h"
#include "db/history/historyquery.h"

namespace Internal {

TagValueLookup::TagValueLookup(const QSqlDatabase &db, const HistoryQuery &q, int tag)
    : m_at(db)
    , m_lower(db)
    , m_upper(db)
    , m_tag(tag)
{
    const SqlStatement at = q.tagRowNear(tag, 0, true, false);
    const SqlStatement lower = q.tagRowNear(tag, 0, true, true);
    const SqlStatement upper = q.tagRowNear(tag, 0, false, true);
    for (auto p : {std::make_pair(&m_at, at.text), std::make_pair(&m_lower, lower.text),
             std::make_pair(&m_upper, upper.text)}) {
        p.first->setForwardOnly(true);
        if (!p.first->prepare(p.second)) {
            DbConnection::logQueryError(*p.first);
            m_ok = false;
        }
    }
}

TagValueLookup::Row TagValueLookup::nearest(qint64 t)
{
    const Row lo = lower(t);
    const Row hi = upper(t);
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

TagValueLookup::Row TagValueLookup::run(QSqlQuery &q, qint64 t)
{
    Row r;
    q.bindValue(0, m_tag);
    q.bindValue(1, t);
    if (!q.exec()) {
        DbConnection::logQueryError(q);
        m_ok = false;
        return r;
    }
    if (q.next()) {
        r.found = true;
        r.time = q.value(0).toLongLong();
        r.value = number(q.value(1));
    }
    q.finish();
    return r;
}

} // namespace Internal
