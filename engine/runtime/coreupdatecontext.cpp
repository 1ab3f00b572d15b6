/*
 * Serves the update cycle its own copies of the tag and channel lists and lookups in the
 * last-values cache; replaceLists swaps both lists while holding a TagListReplacement on the
 * guard, and channelList and tags copy them under the guard's read lock.
 */
#include "engine/runtime/coreupdatecontext.h"

#include "engine/lastvaluecache.h"

#include <QReadLocker>

CoreUpdateContext::CoreUpdateContext(const LastValueCache *cache)
    : m_cache(cache)
{
}

pEtiketDef_t *CoreUpdateContext::tagAt(int position)
{
    if (position < 0 || position >= m_tags.size())
        return nullptr;
    return &m_tags[position];
}

QList<pKanalDef_t> CoreUpdateContext::channelList() const
{
    QReadLocker locker(&m_guard.lock());
    return m_channels;
}

bool CoreUpdateContext::lastValue(int tagId, TagLog *out) const
{
    if (!m_cache)
        return false;
    const TagLog log = m_cache->value(tagId);
    // A cached entry whose tagId differs from the one asked for counts as no value; out is written
    // only on a match.
    if (log.tagId != tagId)
        return false;
    *out = log;
    return true;
}

void CoreUpdateContext::replaceLists(
    const QList<pEtiketDef_t> &tags, const QList<pKanalDef_t> &channels)
{
    TagListReplacement replacement(m_guard);
    m_tags = tags;
    // Detach now, under the lock, rather than on the tick's first write.
    m_tags.detach();
    m_channels = channels;
}

QList<pEtiketDef_t> CoreUpdateContext::tags() const
{
    QReadLocker locker(&m_guard.lock());
    QList<pEtiketDef_t> copy = m_tags;
    copy.detach();
    return copy;
}
