/*
 * Keeps one TagLog per tag id and one connected flag per channel behind a read-write lock: value
 * and channelConnected share it, while setValue and replaceAll take it alone.
 */
#include "engine/lastvaluecache.h"

LastValueCache::LastValueCache(qint64 nowMs)
{
    const qint64 yearAgo = nowMs - 31536000000LL;
    m_values.reserve(TagIdCount);
    for (int id = 0; id < TagIdCount; ++id) {
        TagLog log;
        log.tagId = id;
        log.logtime = yearAgo;
        m_values.insert(id, log);
    }
}

TagLog LastValueCache::value(int tagId) const
{
    QReadLocker locker(&m_lock);
    return m_values.value(tagId);
}

void LastValueCache::setValue(const TagLog &log)
{
    QWriteLocker locker(&m_lock);
    m_values.insert(log.tagId, log);
    // A negative channel id records no flag; otherwise 1 or 0 replaces the channel's previous
    // flag.
    if (log.kanalId >= 0)
        m_channelConnected.insert(log.kanalId, log.channelOk ? 1 : 0);
}

void LastValueCache::replaceAll(const QHash<int, TagLog> &logs)
{
    QWriteLocker locker(&m_lock);
    // Merges only: ids missing from logs keep their current entries.
    for (auto it = logs.cbegin(); it != logs.cend(); ++it)
        m_values.insert(it.key(), it.value());
}

int LastValueCache::channelConnected(int kanalId) const
{
    QReadLocker locker(&m_lock);
    return m_channelConnected.value(kanalId, -1);
}
