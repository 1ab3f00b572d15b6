#pragma once

// The nearest values of a tag at an instant, each read by a short stream
// over the tag's rows (RawRowStream) that walks away from the instant until
// it meets a row: the cost follows the distance to the row, never the
// length of the log. Used in the reader's thread.

#include "db/history/historyquery.h"
#include "db/history/historyrows_p.h"

#include <QSqlDatabase>

namespace Internal {

class TagValueLookup {
public:
    TagValueLookup(const QSqlDatabase &db, const HistoryQuery &q, int tag);

    bool ok() const { return m_ok; }

    struct Row {
        bool found = false;
        qint64 time = 0;
        double value = NaN;
    };
    // The latest row at or before t (its value may be null).
    Row at(qint64 t) { return run(t, true, false); }
    // The latest value at or before t, and the earliest at or after it.
    Row lower(qint64 t) { return run(t, true, true); }
    Row upper(qint64 t) { return run(t, false, true); }
    // The nearer of the two neighbours, the earlier on a tie.
    Row nearest(qint64 t);
    // The change over [start, end): the end value is the latest at or before
    // end unless the earliest after it is strictly nearer; the start value
    // the nearer neighbour of start. NaN when one is missing or the start
    // value comes after the end value.
    double difference(qint64 start, qint64 end);

private:
    Row run(qint64 t, bool before, bool onlyValues);

    QSqlDatabase m_db;
    const HistoryQuery &m_q;
    int m_tag;
    bool m_ok = true;
    bool m_empty = false;
    qint64 m_first = 0;
    qint64 m_last = 0;
};

} // namespace Internal
