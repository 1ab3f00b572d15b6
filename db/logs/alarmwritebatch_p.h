#pragma once

// The alarm records of one log batch, arranged for writing a table at a
// time: the transition rows in order, and per alarm the net effect of its
// active-table changes. Used by the log writer in its own thread; the
// records pointed to stay in the queue until the batch is written.

#include "core/records/logrecords.h"

#include <QHash>
#include <QVector>

class AlarmWriteBatch {
public:
    enum Change { Started, Changed, Removed };

    void addTransition(const AlarmLog &log) { m_transitions.append(&log); }

    // A change of the alarm's active-table row. Applying the net effect
    // gives what applying every change in order gives: the row is deleted
    // when a change removed it or an activation began (none of an earlier
    // one may stay), then the last record is inserted; an alarm that only
    // changed gets its row updated (inserted if it is missing).
    void addActive(const AlarmLog &log, Change change)
    {
        auto it = m_alarms.find(log.alarmId);
        if (it == m_alarms.end()) {
            m_order.append(log.alarmId);
            it = m_alarms.insert(log.alarmId, Net());
        }
        if (change != Changed && !it->cleared) {
            it->cleared = true;
            m_cleared.append(log.alarmId);
        }
        it->last = change == Removed ? nullptr : &log;
    }

    bool isEmpty() const { return m_transitions.isEmpty() && m_order.isEmpty(); }
    const QVector<const AlarmLog *> &transitions() const { return m_transitions; }
    // Alarm ids whose row goes first.
    const QVector<int> &removed() const { return m_cleared; }
    // Records written after the removal: inserted (their row is gone by
    // then) or updated, in the order their alarms first came.
    QVector<const AlarmLog *> inserted() const { return written(true); }
    QVector<const AlarmLog *> updated() const { return written(false); }

private:
    struct Net {
        bool cleared = false;
        const AlarmLog *last = nullptr;
    };
    QVector<const AlarmLog *> written(bool cleared) const
    {
        QVector<const AlarmLog *> out;
        for (int id : m_order) {
            const Net &n = m_alarms[id];
            if (n.last && n.cleared == cleared)
                out.append(n.last);
        }
        return out;
    }

    QVector<const AlarmLog *> m_transitions;
    QVector<int> m_order;
    QHash<int, Net> m_alarms;
    QVector<int> m_cleared;
};
