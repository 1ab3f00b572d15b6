#pragma once

// The nearest values of a tag at an instant, from three prepared look-ups
// reused for every instant of a report. Used in the reader's thread.

#include "db/history/historyrows_p.h"

#include <QSqlQuery>

class HistoryQuery;
class QSqlDatabase;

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
    Row at(qint64 t) { return run(m_at, t); }
    // The latest value at or before t, and the earliest at or after it.
    Row lower(qint64 t) { return run(m_lower, t); }
    Row upper(qint64 t) { return run(m_upper, t); }
    // The nearer of the two neighbours, the earlier on a tie.
    Row nearest(qint64 t);
    // The change over [start, end): the end value is the latest at or before
    // end unless the earliest after it is strictly nearer; the start value
    // the nearer neighbour of start. NaN when one is missing or the start
    // value comes after the end value.
    double difference(qint64 start, qint64 end);

private:
    Row run(QSqlQuery &q, qint64 t);

    QSqlQuery m_at;
    QSqlQuery m_lower;
    QSqlQuery m_upper;
    int m_tag;
    bool m_ok = true;
};

} // namespace Internal
