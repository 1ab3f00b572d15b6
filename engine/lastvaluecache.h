#pragma once

// Latest logged value of every tag and the connected flag of every channel.
// Written by the main thread (onUpsertLctData), read by the update cycle and
// by the shutdown gap marker: every access takes the lock.

#include "core/records/logrecords.h"

#include <QHash>
#include <QReadWriteLock>

class LastValueCache {
public:
    static constexpr int TagIdCount = 64000;

    // Every id 0..63999 with value NaN and a time one year before "nowMs".
    explicit LastValueCache(qint64 nowMs);

    TagLog value(int tagId) const; // an unknown id gives a default TagLog
    void setValue(const TagLog &log); // also records the channel's connected flag
    void replaceAll(const QHash<int, TagLog> &logs);

    int channelConnected(int kanalId) const; // -1 when unknown

private:
    mutable QReadWriteLock m_lock;
    QHash<int, TagLog> m_values;
    QHash<int, int> m_channelConnected;
};
