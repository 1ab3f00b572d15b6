#pragma once

// What the update cycle reads of the server core. CoreApp supplies it:
// either by holding a TagListContext for its tag list, last-values cache and
// settings flag, or by implementing UpdateContext over its own members.

#include "core/records/logrecords.h"
#include "core/records/records.h"
#include "live/update/taglistguard.h"

#include <QHash>
#include <QList>
#include <QMutex>

#include <atomic>

class UpdateContext {
public:
    virtual ~UpdateContext() = default;

    // Guards the tag list; see TagListGuard. The accessors below are called
    // by the tick only while it holds the guard's lock.
    virtual TagListGuard &tagListGuard() = 0;
    virtual int tagCount() const = 0;
    // The entry at a tag-list position, changed in place by the tick; null
    // when there is none.
    virtual pEtiketDef_t *tagAt(int position) = 0;

    // Called without the guard held; takes it for reading where needed.
    virtual QList<pKanalDef_t> channelList() const = 0;

    // Last-values cache look-up (the cache is written in the main thread, so
    // this takes the cache's lock). False when the id is absent.
    virtual bool lastValue(int tagId, TagLog *out) const = 0;

    // The "IsLoggingDisconnections" setting.
    virtual bool isLoggingDisconnections() const = 0;
};

// A ready-made context: owns the lists, the last-values cache and the flag.
class TagListContext : public UpdateContext {
public:
    TagListGuard &tagListGuard() override { return m_guard; }
    int tagCount() const override { return m_tags.size(); }
    pEtiketDef_t *tagAt(int position) override;
    QList<pKanalDef_t> channelList() const override;
    bool lastValue(int tagId, TagLog *out) const override;
    bool isLoggingDisconnections() const override { return m_loggingDisconnections.load(); }

    // Replaces the lists under the guard (main thread, during a project load).
    void replaceLists(const QList<pEtiketDef_t> &tags, const QList<pKanalDef_t> &channels);
    // A copy of the tag list, read under the guard.
    QList<pEtiketDef_t> tags();

    void setLastValue(int tagId, const TagLog &log);
    void setLoggingDisconnections(bool on) { m_loggingDisconnections.store(on); }

private:
    mutable TagListGuard m_guard;
    QList<pEtiketDef_t> m_tags; // guarded by m_guard
    QList<pKanalDef_t> m_channels; // guarded by m_guard
    mutable QMutex m_cacheMutex;
    QHash<int, TagLog> m_lastValues; // guarded by m_cacheMutex
    std::atomic<bool> m_loggingDisconnections {false};
};
