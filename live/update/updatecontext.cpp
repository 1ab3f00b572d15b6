/*
 * Holds the tag and channel lists behind the TagListGuard, and the last-values cache behind its
 * own mutex, so cache writes never wait for a tick.
 */
#include "live/update/updatecontext.h"

#include <QReadLocker>

// Takes no lock; the caller must already hold the guard.
pEtiketDef_t *TagListContext::tagAt(int position)
{
    if (position < 0 || position >= m_tags.size())
        return nullptr;
    return &m_tags[position];
}

QList<pKanalDef_t> TagListContext::channelList() const
{
    QReadLocker locker(&m_guard.lock());
    return m_channels;
}

bool TagListContext::lastValue(int tagId, TagLog *out) const
{
    QMutexLocker locker(&m_cacheMutex);
    const auto it = m_lastValues.constFind(tagId);
    if (it == m_lastValues.constEnd())
        return false;
    *out = *it;
    return true;
}

void TagListContext::replaceLists(
    const QList<pEtiketDef_t> &tags, const QList<pKanalDef_t> &channels)
{
    // The replacement's destructor runs after both assignments, so the generation advances only
    // once the new lists are in place.
    TagListReplacement replacing(m_guard);
    m_tags = tags;
    m_channels = channels;
}

QList<pEtiketDef_t> TagListContext::tags()
{
    QReadLocker locker(&m_guard.lock());
    return m_tags;
}

void TagListContext::setLastValue(int tagId, const TagLog &log)
{
    QMutexLocker locker(&m_cacheMutex);
    m_lastValues.insert(tagId, log);
}
