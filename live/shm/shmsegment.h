#pragma once

// One named shared-memory segment of the tag exchange, as the server and the
// drivers open it. Every access runs under a process-local mutex and the
// segment's own lock: QSharedMemory keeps its "locked by me" state per object,
// so two threads sharing one object must not call lock() at the same time.

#include <QMutex>
#include <QSharedMemory>

#include <functional>

class ShmSegment {
public:
    ShmSegment(const QString &key, int size);
    ~ShmSegment();
    ShmSegment(const ShmSegment &) = delete;
    ShmSegment &operator=(const ShmSegment &) = delete;

    QString key() const { return m_key; }
    int size() const { return m_size; }

    // Creates the segment; an existing one (left by a driver that still runs,
    // or by a crashed run) is attached instead and keeps its contents.
    bool create();
    // Attaches to the segment that the server created.
    bool attach();
    bool detach();
    bool isAttached() const;
    QString errorString() const;

    enum class Access { Ok, NotAttached, LockFailed, UnlockFailed };
    // Runs fn on the segment's bytes while holding both locks.
    Access access(const std::function<void(uchar *data)> &fn);

private:
    bool checkSize();

    const QString m_key;
    const int m_size;
    mutable QMutex m_mutex;
    QSharedMemory m_memory;
    QString m_error;
};
