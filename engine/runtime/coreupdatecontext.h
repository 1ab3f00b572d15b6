#pragma once

// The update cycle's view of the server core: its own copy of the tag and
// channel lists (replaced under the tag-list guard after every project load,
// so the tick's in-place changes never touch CoreApp's lists), CoreApp's
// last-values cache (which has its own lock) and the disconnection setting.

#include "live/update/updatecontext.h"

#include <atomic>

class LastValueCache;

class CoreUpdateContext : public UpdateContext {
public:
    explicit CoreUpdateContext(const LastValueCache *cache);

    TagListGuard &tagListGuard() override { return m_guard; }
    int tagCount() const override { return m_tags.size(); }
    pEtiketDef_t *tagAt(int position) override;
    QList<pKanalDef_t> channelList() const override;
    bool lastValue(int tagId, TagLog *out) const override;
    bool isLoggingDisconnections() const override { return m_loggingDisconnections.load(); }

    // Main thread.
    void replaceLists(const QList<pEtiketDef_t> &tags, const QList<pKanalDef_t> &channels);
    QList<pEtiketDef_t> tags() const;
    void setLoggingDisconnections(bool on) { m_loggingDisconnections.store(on); }

private:
    const LastValueCache *m_cache;
    mutable TagListGuard m_guard;
    QList<pEtiketDef_t> m_tags; // guarded by m_guard
    QList<pKanalDef_t> m_channels; // guarded by m_guard
    std::atomic<bool> m_loggingDisconnections {true};
};
