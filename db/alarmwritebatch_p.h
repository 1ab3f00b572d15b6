#pragma once

// The alarm records of one log batch, arranged for writing a table at a
// time: the transition rows in order, and per alarm the net effect of its
// active-table changes. Used by the log writer in its own thread; the
// records pointed to stay in the queue until the batch is written.

#include "core/records/logrecords.h"

#include <QHash>
#include <QSet>
#include <QVector>

class AlarmWriteBatch {
public:
    void addTransition(const AlarmLog &log) { m_transitions.append(&log); }

    // A change of the alarm's active-table row. Applying the net effect
    // gives what applying every change in order gives: the row is deleted
    // when any change removed it, then written with the last record unless
    // the last change was a removal.
    void addActive(const AlarmLog &log, bool removed)
    {
        auto it = m_last.find(log.alarmId);
        if (it == m_last.end()) {
            m_order.append(log.alarmId);
            it = m_last.insert(log.alarmId, nullptr);
        }
        if (removed) {
            *it = nullptr;
            if (!m_removedSet.contains(log.alarmId)) {
                m_removedSet.insert(log.alarmId);
                m_removed.append(log.alarmId);
            }
        } else {
            *it = &log;
        }
    }

    bool isEmpty() const { return m_transitions.isEmpty() && m_order.isEmpty(); }
    const QVector<const AlarmLog *> &transitions() const { return m_transitions; }
    // Alarm ids whose row goes first.
    const QVector<int> &removed() const { return m_removed; }
    // The records to write afterwards, in the order their alarms first came.
    QVector<const AlarmLog *> written() const
    {
        QVector<const AlarmLog *> out;
        out.reserve(m_order.size());
        for (int id : m_order) {
            if (const AlarmLog *log = m_last.value(id))
                out.append(log);
        }
        return out;
    }

private:
    QVector<const AlarmLog *> m_transitions;
    QVector<int> m_order;
    QHash<int, const AlarmLog *> m_last;
    QVector<int> m_removed;
    QSet<int> m_removedSet;
};
