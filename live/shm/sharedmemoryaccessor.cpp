/*
 * Owns the tag data, command and historical shared-memory segments, created by createSegments and
 * released by detachSegments. Every access goes through ShmSegment::access, which runs the given
 * callback on the segment's data and returns a result such as Ok, NotAttached, LockFailed or
 * UnlockFailed. The tag data is an array of pEtiketItem_t indexed by tag id. initTagRecords fills
 * tagOptions, which writeCommand and the historical poll consult. A 500 ms single-shot timer,
 * restarted by each poll, drains the historical segment into logTagData signals.
 */
#include "live/shm/sharedmemoryaccessor.h"

#include "live/shm/projectnotice.h"
#include "live/shm/shmlayout.h"
#include "live/shm/shmsegment.h"
#include "live/shm/valuecodec.h"

#include <QDateTime>
#include <QHash>
#include <QLoggingCategory>
#include <QTimer>
#include <QtEndian>

#include <algorithm>

#include <cstring>

Q_LOGGING_CATEGORY(lcShm, "zd.shm")

class SharedMemoryAccessorPrivate {
public:
    ShmSegment tagData {QLatin1String(Shm::TagDataKey), Shm::TagDataSize};
    ShmSegment command {QLatin1String(Shm::CommandKey), Shm::CommandSize};
    ShmSegment historical {QLatin1String(Shm::HistoricalKey), Shm::HistoricalSize};
    // Set between createSegments() and detachSegments(); main thread only.
    bool segmentsPresent = false;
    QTimer historicalTimer;
    // Loaded tags: id -> toption. Main thread only.
    QHash<int, qint64> tagOptions;
};

SharedMemoryAccessor::SharedMemoryAccessor(QObject *parent)
    : QObject(parent)
    , d(new SharedMemoryAccessorPrivate)
{
    // Single-shot and restarted at the start of each poll, so polls never overlap, and the loop
    // ends once a poll finds the segments gone.
    d->historicalTimer.setSingleShot(true);
    connect(&d->historicalTimer, &QTimer::timeout, this,
        &SharedMemoryAccessor::historical_shared_check);
}

SharedMemoryAccessor::~SharedMemoryAccessor() = default;

bool SharedMemoryAccessor::createSegments(const QString &projectDir)
{
    // Each text holds %1, filled with 1 or 0 from ok.
    const auto report = [this](const QString &text, bool ok) {
        m_console.print(text.arg(ok ? 1 : 0), ok ? DebugOk : DebugError);
    };
    const bool tagOk = d->tagData.create();
    if (!tagOk)
        qCWarning(lcShm) << d->tagData.errorString();
    report(QLatin1String(Shm::TagDataKey) + QLatin1String(" sharedMemory->create: %1"), tagOk);
    const bool cmdOk = d->command.create();
    if (!cmdOk)
        qCWarning(lcShm) << d->command.errorString();
    report(QStringLiteral("sharedCmdBuffer->create: %1"), cmdOk);
    const bool histOk = d->historical.create();
    if (!histOk)
        qCWarning(lcShm) << d->historical.errorString();
    report(QStringLiteral("sharedHistoricalBuffer->create: %1"), histOk);
    // Set even when a create failed, so the historical poll starts regardless; only the historical
    // result is returned.
    d->segmentsPresent = true;

    QString error;
    if (!ProjectNotice::write(projectDir, &error))
        qCWarning(lcShm) << "project directory notice not written:" << error;
    d->historicalTimer.start(500);
    return histOk;
}

void SharedMemoryAccessor::detachSegments()
{
    d->tagData.detach();
    d->historical.detach();
    // Only the command segment's detach result is printed.
    const bool cmdDetached = d->command.detach();
    m_console.print(QStringLiteral("sharedCmdBuffer->detached:%1 ").arg(cmdDetached ? 1 : 0),
        cmdDetached ? DebugOk : DebugError);
    d->segmentsPresent = false;
    d->historicalTimer.stop();
}

bool SharedMemoryAccessor::isTagDataAttached() const
{
    return d->tagData.isAttached();
}

bool SharedMemoryAccessor::isCommandAttached() const
{
    return d->command.isAttached();
}

bool SharedMemoryAccessor::isHistoricalAttached() const
{
    return d->historical.isAttached();
}

void SharedMemoryAccessor::initTagRecords(const QList<pEtiketDef_t> &tags, bool keepStatus)
{
    d->tagOptions.clear();
    d->tagOptions.reserve(tags.size());
    for (const pEtiketDef_t &tag : tags)
        d->tagOptions.insert(tag.tag_id, tag.toption);

    // Ids outside 0 to NumberOfTags-1 are skipped. Only the tagId and typeFlags words of a record
    // are written, leaving value, counter and timestamp as they were.
    d->tagData.access([&tags, keepStatus](uchar *data) {
        for (const pEtiketDef_t &tag : tags) {
            if (tag.tag_id < 0 || tag.tag_id >= Shm::NumberOfTags)
                continue;
            auto *rec = data + qsizetype(tag.tag_id) * sizeof(pEtiketItem_t);
            const int32_t id = tag.tag_id;
            // Writing this whole word replaces any status bits in it, such as the
            // communication-failure flag that markCommFail sets.
            const uint32_t typeFlags = uint32_t(tag.variabletype);
            if (keepStatus) {
                // A reload: a tag that kept its id and type keeps its value
                // and status, so that a driver which delivers only changes
                // does not leave it invalid.
                int32_t oldId = 0;
                uint32_t oldFlags = 0;
                std::memcpy(&oldId, rec + offsetof(pEtiketItem_t, tagId), sizeof oldId);
                std::memcpy(&oldFlags, rec + offsetof(pEtiketItem_t, typeFlags), sizeof oldFlags);
                // Example: tag 7 reloaded with the same type is skipped, so its value and flags
                // survive; a tag whose type changed gets the new word.
                if (oldId == id && (oldFlags & TagFlagTypeMask) == typeFlags)
                    continue;
            }
            std::memcpy(rec + offsetof(pEtiketItem_t, tagId), &id, sizeof id);
            std::memcpy(rec + offsetof(pEtiketItem_t, typeFlags), &typeFlags, sizeof typeFlags);
        }
    });
}

void SharedMemoryAccessor::markCommFail(const QVector<int> &tagIds)
{
    // Seconds since 1970, cut to 32 bits for the record's timestamp.
    const uint32_t now = uint32_t(QDateTime::currentSecsSinceEpoch());
    d->tagData.access([&tagIds, now](uchar *data) {
        for (int id : tagIds) {
            if (id < 0 || id >= Shm::NumberOfTags)
                continue;
            pEtiketItem_t item;
            auto *rec = data + qsizetype(id) * sizeof(pEtiketItem_t);
            std::memcpy(&item, rec, sizeof item);
            // A tag already in failure keeps its counter and timestamp, which still mark when the
            // failure began.
            if (item.isCommFail())
                continue;
            item.typeFlags |= TagFlagCommFail;
            // Incremented as unsigned, so INT32_MAX wraps to INT32_MIN without signed overflow.
            item.counter = int32_t(uint32_t(item.counter) + 1);
            item.timestamp = now;
            std::memcpy(rec, &item, sizeof item);
        }
    });
}

bool SharedMemoryAccessor::isLoadedTag(int tagId) const
{
    return d->tagOptions.contains(tagId);
}

bool SharedMemoryAccessor::readTagRecord(int tagId, pEtiketItem_t *item)
{
    // Out-of-range ids fail without touching the segment.
    if (tagId < 0 || tagId >= Shm::NumberOfTags)
        return false;
    const auto result = d->tagData.access([tagId, item](uchar *data) {
        auto *rec = data + qsizetype(tagId) * sizeof(pEtiketItem_t);
        const int32_t id = tagId;
        // The id is written into the shared record before the copy, so the copy's tagId always
        // equals the requested id.
        std::memcpy(rec + offsetof(pEtiketItem_t, tagId), &id, sizeof id);
        std::memcpy(item, rec, sizeof(pEtiketItem_t));
    });
    // A failed unlock still leaves a complete copy.
    return result == ShmSegment::Access::Ok || result == ShmSegment::Access::UnlockFailed;
}

bool SharedMemoryAccessor::readClientTagRecord(
    int tagId, pEtiketItem_t *item, const Formula &formula)
{
    if (!readTagRecord(tagId, item))
        return false;
    double value = ValueCodec::decodeToDouble(item->value, item->variableType());
    if (formula)
        value = formula(value);
    // Only the value bytes change, to a float64; the type flags copied from the record are kept.
    ValueCodec::encodeFloat64(value, item->value);
    return true;
}

bool SharedMemoryAccessor::copyTagRecords(pEtiketItem_t *dest, int count)
{
    if (count <= 0)
        return true;
    // Larger requests copy only Shm::NumberOfTags records, and the rest of dest is left untouched.
    count = qMin(count, Shm::NumberOfTags);
    const auto result = d->tagData.access([dest, count](uchar *data) {
        std::memcpy(static_cast<void *>(dest), data, size_t(count) * sizeof(pEtiketItem_t));
    });
    if (result != ShmSegment::Access::Ok && result != ShmSegment::Access::UnlockFailed)
        return false;
    // Ids are stamped in the copy only, not in the shared segment.
    for (int i = 0; i < count; ++i)
        dest[i].tagId = i;
    return true;
}

bool SharedMemoryAccessor::readTagRecords(
    const qint32 *ids, int count, pEtiketItem_t *items, bool *read)
{
    // One lock for the whole request: a client read of 1024 tags must not
    // take the lock shared with the drivers 1024 times.
    const auto result = d->tagData.access([=](uchar *data) {
        for (int i = 0; i < count; ++i) {
            const int32_t id = ids[i];
            // read[i] tells which entries were filled; ids out of range leave items[i] untouched.
            read[i] = id >= 0 && id < Shm::NumberOfTags;
            if (!read[i])
                continue;
            auto *rec = data + qsizetype(id) * sizeof(pEtiketItem_t);
            std::memcpy(rec + offsetof(pEtiketItem_t, tagId), &id, sizeof id);
            std::memcpy(items + i, rec, sizeof(pEtiketItem_t));
        }
    });
    if (result != ShmSegment::Access::Ok && result != ShmSegment::Access::UnlockFailed) {
        // When the callback could not run, no entry counts as read.
        std::fill(read, read + count, false);
        return false;
    }
    return true;
}

bool SharedMemoryAccessor::writeCommand(int tagId, uint32_t typeWord, const void *value, int length)
{
    // An id with no loaded tag is only reported; a write with an id in range still goes ahead.
    if (!d->tagOptions.contains(tagId))
        m_console.print(QStringLiteral("Etiket Id %1 not found").arg(tagId), DebugError);
    // Such a tag has no record, so no driver could ever deliver the result.
    if (tagId < 0 || tagId >= Shm::NumberOfTags)
        return false;

    bool placed = false;
    bool full = false;
    const auto result = d->command.access([&](uchar *data) {
        // A negative result means no free slot. The segment is then cleared, which discards every
        // pending command, and this command is not placed, so the call returns false.
        if (Shm::placeCommandRecord(data, tagId, typeWord, value, length) >= 0) {
            placed = true;
            return;
        }
        // Drivers that stopped consuming must not block every later write.
        std::memset(data, 0, Shm::CommandSize);
        full = true;
    });
    switch (result) {
    case ShmSegment::Access::NotAttached:
    case ShmSegment::Access::LockFailed:
        m_console.print(QStringLiteral("2 sharedCmdBuffer->lock() == false"), DebugError);
        return false;
    // The callback has already run, so placed holds its result; only the unlock is reported.
    case ShmSegment::Access::UnlockFailed:
        m_console.print(QStringLiteral("sharedCmdBuffer->unlock() == false"), DebugError);
        break;
    case ShmSegment::Access::Ok:
        break;
    }
    if (full)
        m_console.print(QStringLiteral(" i == NUMBER_OF_COMMAND "), DebugError);
    return placed;
}

void SharedMemoryAccessor::historical_shared_check()
{
    // Returns without restarting the timer, which ends the poll loop after detachSegments.
    if (!d->segmentsPresent)
        return;
    d->historicalTimer.start(500);

    QList<TagLog> logs;
    d->historical.access([this, &logs](uchar *data) {
        for (int i = 0; i < Shm::NumberOfHistorical; ++i) {
            uchar *rec = data + qsizetype(i) * sizeof(pHistoricalItem_t);
            pHistoricalItem_t item;
            std::memcpy(&item, rec, sizeof item);
            // Slots without the marker are free and skipped.
            if (item.marker != Shm::RecordMarker)
                continue;
            const auto it = d->tagOptions.constFind(item.tagId);
            if (it == d->tagOptions.constEnd())
                continue; // not ours to free: the tag may belong to a later load
            // With bit 0 of toption set, the sample is dropped, but the slot is still freed.
            if (!(it.value() & 1)) {
                TagLog log;
                log.tagId = item.tagId;
                // The low byte of typeWord is the variable type passed to the decoder.
                log.value = ValueCodec::decodeToDouble(item.value, int(item.typeWord & 0xff));
                log.logtime = item.time;
                log.channelOk = 1; // the sample came from the device itself
                logs.append(log);
            }
            // Only the first 32-bit word of the record is zeroed; the rest stays as it was.
            const uint32_t freed = 0;
            std::memcpy(rec, &freed, sizeof freed);
        }
    });
    // Signals go out after access has returned, so receivers never run inside the callback.
    for (const TagLog &log : qAsConst(logs))
        Q_EMIT logTagData(log);
}
