/*
 * Wraps one QSharedMemory under a process-local mutex. Create or attach, then checkSize, sets the
 * attachment up. access() then takes the mutex first and the segment's cross-process lock second
 * for each read or write, so two threads of one process never call lock() on the object at once.
 */
#include "live/shm/shmsegment.h"

ShmSegment::ShmSegment(const QString &key, int size)
    : m_key(key)
    , m_size(size)
    , m_memory(key)
{
}

ShmSegment::~ShmSegment() = default;

bool ShmSegment::create()
{
    QMutexLocker locker(&m_mutex);
    if (m_memory.isAttached())
        return true;
    // When the key already exists, create() fails with AlreadyExists and the existing segment is
    // attached instead, keeping its contents.
    if (m_memory.create(m_size, QSharedMemory::ReadWrite))
        return checkSize();
    if (m_memory.error() == QSharedMemory::AlreadyExists
        && m_memory.attach(QSharedMemory::ReadWrite))
        return checkSize();
    m_error = m_memory.errorString();
    return false;
}

bool ShmSegment::attach()
{
    QMutexLocker locker(&m_mutex);
    if (m_memory.isAttached())
        return true;
    if (!m_memory.attach(QSharedMemory::ReadWrite)) {
        m_error = m_memory.errorString();
        return false;
    }
    return checkSize();
}

// A segment of another size (an old build, another program using the key)
// would let record offsets run past its end.
bool ShmSegment::checkSize()
{
    // A larger segment is accepted, since the records only need m_size bytes. A smaller one is
    // detached, so isAttached() reports false afterwards.
    if (m_memory.size() >= m_size && m_memory.data()) {
        m_error.clear();
        return true;
    }
    m_error = QStringLiteral("segment %1 has %2 bytes, %3 needed")
                  .arg(m_key)
                  .arg(m_memory.size())
                  .arg(m_size);
    m_memory.detach();
    return false;
}

bool ShmSegment::detach()
{
    QMutexLocker locker(&m_mutex);
    return m_memory.detach();
}

bool ShmSegment::isAttached() const
{
    QMutexLocker locker(&m_mutex);
    return m_memory.isAttached();
}

QString ShmSegment::errorString() const
{
    QMutexLocker locker(&m_mutex);
    return m_error;
}

ShmSegment::Access ShmSegment::access(const std::function<void(uchar *)> &fn)
{
    QMutexLocker locker(&m_mutex);
    if (!m_memory.isAttached() || !m_memory.data())
        return Access::NotAttached;
    // fn runs only while both locks are held. A failed unlock is reported after fn has already
    // changed the bytes.
    if (!m_memory.lock())
        return Access::LockFailed;
    fn(static_cast<uchar *>(m_memory.data()));
    return m_memory.unlock() ? Access::Ok : Access::UnlockFailed;
}
