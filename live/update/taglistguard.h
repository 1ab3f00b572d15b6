#pragma once

#include <QReadWriteLock>

#include <atomic>

// Keeps the update tick and a project reload apart.
//
// The update tick holds the lock for writing during its whole run (it
// changes the runtime fields of the tag-list entries). The main thread holds
// it for writing while it replaces the lists (TagListReplacement), and other
// threads that read tag-list entries hold it for reading. Each replacement
// advances the generation, so a tick that waited for a reload notices that
// its rows must be rebuilt.
class TagListGuard {
public:
    QReadWriteLock &lock() { return m_lock; }
    quint64 generation() const { return m_generation.load(std::memory_order_acquire); }

private:
    friend class TagListReplacement;
    QReadWriteLock m_lock;
    std::atomic<quint64> m_generation {0};
};

// Scope in which the main thread replaces the tag list: no tick runs inside.
class TagListReplacement {
public:
    explicit TagListReplacement(TagListGuard &guard)
        : m_guard(guard)
    {
        m_guard.m_lock.lockForWrite();
    }
    ~TagListReplacement()
    {
        m_guard.m_generation.fetch_add(1, std::memory_order_acq_rel);
        m_guard.m_lock.unlock();
    }
    TagListReplacement(const TagListReplacement &) = delete;
    TagListReplacement &operator=(const TagListReplacement &) = delete;

private:
    TagListGuard &m_guard;
};
