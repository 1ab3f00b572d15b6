/*
 * Gives a driver process access to three shared-memory segments: one fixed-size record per tag
 * indexed by tag id, a command table and a historical table. Every change to a tag record copies
 * the record out under the segment lock, edits the copy and writes it back only on success. Each
 * accepted value bumps the record's counter and timestamp. Commands flow the other way: once
 * started, pollCommands collects the records for tags named by setOwnTags, frees their slots, and
 * passes each to the handler or applies it to the tag record.
 */
#include "drivers/link/driverlink.h"

#include "live/shm/shmlayout.h"
#include "live/shm/shmsegment.h"
#include "live/shm/valuecodec.h"

#include <QDateTime>
#include <QLoggingCategory>
#include <QMutex>
#include <QTimer>
#include <QVector>

#include <cstring>

Q_LOGGING_CATEGORY(lcDriverLink, "zd.driverlink")

class DriverLinkPrivate {
public:
    ShmSegment tagData {QLatin1String(Shm::TagDataKey), Shm::TagDataSize};
    ShmSegment command {QLatin1String(Shm::CommandKey), Shm::CommandSize};
    ShmSegment historical {QLatin1String(Shm::HistoricalKey), Shm::HistoricalSize};
    QTimer pollTimer;
    // Owning thread only.
    QSet<int> ownTags;
    DriverLink::CommandHandler handler;

    // Runs fn on record tagId under the segment lock and writes it back.
    template<typename F> bool updateRecord(int tagId, F &&fn)
    {
        if (tagId < 0 || tagId >= Shm::NumberOfTags)
            return false;
        bool ok = false;
        const auto result = tagData.access([&](uchar *data) {
            uchar *rec = data + qsizetype(tagId) * sizeof(pEtiketItem_t);
            pEtiketItem_t item;
            std::memcpy(&item, rec, sizeof item);
            // fn's result decides the write-back, so a value that does not encode leaves the
            // shared record untouched.
            ok = fn(item);
            if (ok)
                std::memcpy(rec, &item, sizeof item);
        });
        // Success needs both fn's approval and a segment that was reached; an unlock failure still
        // counts, because the write-back already happened under the lock.
        return ok && reached(result);
    }

    // Runs fn on the whole tag segment under its lock.
    bool updateRecords(const std::function<void(uchar *)> &fn)
    {
        return reached(tagData.access(fn));
    }

    static bool reached(ShmSegment::Access result)
    {
        // Only NotAttached and LockFailed are treated as not reached; every other result,
        // UnlockFailed included, counts as success.
        return result != ShmSegment::Access::NotAttached
            && result != ShmSegment::Access::LockFailed;
    }
};

namespace {

uint32_t nowSeconds()
{
    return uint32_t(QDateTime::currentSecsSinceEpoch());
}

// The 24-byte tag record is counted and stamped on every delivery.
void stamp(pEtiketItem_t &item)
{
    // Incrementing through uint32_t wraps: a counter at 2147483647 becomes -2147483648 instead of
    // overflowing a signed int.
    item.counter = int32_t(uint32_t(item.counter) + 1); // wraps instead of overflowing
    item.timestamp = nowSeconds();
}

pEtiketItem_t *recordAt(uchar *segment, int tagId)
{
    return reinterpret_cast<pEtiketItem_t *>(segment + qsizetype(tagId) * sizeof(pEtiketItem_t));
}

bool isTagId(int tagId)
{
    return tagId >= 0 && tagId < Shm::NumberOfTags;
}

bool encodeInto(pEtiketItem_t &item, const QVariant &value, DriverLink::Source source)
{
    if (!ValueCodec::encode(value, item.variableType(), item.value))
        return false;
    stamp(item);
    // Any delivered value marks the record valid, but only a value from the device clears the
    // communication-failure flag; a value from another source leaves a reported failure standing.
    item.typeFlags |= TagFlagValid;
    if (source == DriverLink::Source::FromDevice)
        item.typeFlags &= ~TagFlagCommFail;
    return true;
}

bool markCommFail(pEtiketItem_t &item, bool failed)
{
    // The flag is flipped and the record stamped only on a real change, so repeating the same
    // state does not bump the counter; the function always returns true.
    if (item.isCommFail() != failed) {
        item.typeFlags ^= TagFlagCommFail;
        stamp(item);
    }
    return true;
}

} // namespace

DriverLink::DriverLink(QObject *parent)
    : QObject(parent)
    , d(new DriverLinkPrivate)
{
    // The timer is single-shot so that pollCommands reschedules itself; startCommandPolling waits
    // 500 ms before the first pass.
    d->pollTimer.setSingleShot(true);
    connect(&d->pollTimer, &QTimer::timeout, this, &DriverLink::pollCommands);
}

DriverLink::~DriverLink() = default;

void DriverLink::attach()
{
    if (!d->tagData.attach())
        qCWarning(lcDriverLink).noquote()
            << "sharedMemory->attach failed " << d->tagData.errorString();
    if (!d->command.attach())
        qCWarning(lcDriverLink).noquote()
            << "sharedCmdBuffer->attach failed " << d->command.errorString();
    if (!d->historical.attach())
        qCWarning(lcDriverLink).noquote()
            << "sharedHistoricalBuffer->attach failed " << d->historical.errorString();
}

void DriverLink::detach()
{
    stopCommandPolling();
    d->tagData.detach();
    d->command.detach();
    d->historical.detach();
}

bool DriverLink::isTagDataAttached() const
{
    return d->tagData.isAttached();
}

bool DriverLink::isCommandAttached() const
{
    return d->command.isAttached();
}

bool DriverLink::isHistoricalAttached() const
{
    return d->historical.isAttached();
}

void DriverLink::setOwnTags(const QSet<int> &tagIds)
{
    d->ownTags = tagIds;
}

void DriverLink::setCommandHandler(const CommandHandler &handler)
{
    d->handler = handler;
}

void DriverLink::startCommandPolling()
{
    d->pollTimer.start(500);
}

void DriverLink::stopCommandPolling()
{
    d->pollTimer.stop();
}

void DriverLink::pollCommands()
{
    // The timer is rescheduled first, so polling continues every 60 ms even when there are no own
    // tags or the segment cannot be accessed.
    d->pollTimer.start(60);
    if (d->ownTags.isEmpty())
        return;
    QVector<DriverCommand> commands;
    d->command.access([this, &commands](uchar *data) {
        for (int i = 0; i < Shm::NumberOfCommands; ++i) {
            uchar *rec = data + qsizetype(i) * sizeof(pCommandItem_t);
            pCommandItem_t item;
            std::memcpy(&item, rec, sizeof item);
            // Slots without the record marker are skipped, and commands for tags this process does
            // not own are left in place.
            if (item.marker != Shm::RecordMarker || !d->ownTags.contains(item.tagId))
                continue;
            DriverCommand cmd;
            cmd.slot = i;
            cmd.tagId = item.tagId;
            cmd.typeWord = item.typeWord;
            std::memcpy(cmd.value.data(), item.value, sizeof item.value);
            commands.append(cmd);
            // After the command is copied, the slot's first four bytes are zeroed so the same
            // command is not collected again.
            const uint32_t freed = 0;
            std::memcpy(rec, &freed, sizeof freed);
        }
    });
    // Commands are handled outside the access call, so neither the handler nor the tag writes run
    // while the command segment is held.
    for (const DriverCommand &cmd : qAsConst(commands)) {
        if (d->handler) {
            d->handler(cmd);
            continue;
        }
        // Without a handler, a command whose type matches the record's variable type is copied
        // raw. Otherwise its bytes are decoded with the command's type and re-encoded into the
        // record's type.
        const int type = int(cmd.typeWord & TagFlagTypeMask);
        const bool ok = type == recordType(cmd.tagId)
            ? deliverRaw(cmd.tagId, cmd.value.data())
            : deliverValue(cmd.tagId, ValueCodec::decode(cmd.value.data(), type));
        if (!ok)
            qCWarning(lcDriverLink) << "command for tag" << cmd.tagId << "not applied";
    }
}

bool DriverLink::deliverValue(int tagId, const QVariant &value, Source source)
{
    return d->updateRecord(
        tagId, [&value, source](pEtiketItem_t &item) { return encodeInto(item, value, source); });
}

bool DriverLink::deliverValues(
    const QVector<DriverValue> &values, Source source, QVector<bool> *delivered)
{
    // delivered is sized to values and reset to false first, so each entry reports its own value
    // even when the segment cannot be reached.
    if (delivered)
        delivered->fill(false, values.size());
    if (values.isEmpty())
        return true;
    return d->updateRecords([&](uchar *data) {
        for (int i = 0; i < values.size(); ++i) {
            const DriverValue &v = values.at(i);
            // Invalid ids and values that do not encode are skipped without failing the batch; the
            // return value only tells whether the segment was reached.
            if (!isTagId(v.tagId))
                continue;
            // Encoded into a copy: a value that does not fit leaves the record as it was.
            pEtiketItem_t item;
            std::memcpy(&item, recordAt(data, v.tagId), sizeof item);
            if (!encodeInto(item, v.value, source))
                continue;
            std::memcpy(recordAt(data, v.tagId), &item, sizeof item);
            if (delivered)
                (*delivered)[i] = true;
        }
    });
}

bool DriverLink::deliverRaw(int tagId, const unsigned char *value, Source source)
{
    return d->updateRecord(tagId, [value, source](pEtiketItem_t &item) {
        // The bytes are taken as already encoded for the record's type; no conversion or range
        // check happens here.
        std::memcpy(item.value, value, sizeof item.value);
        stamp(item);
        item.typeFlags |= TagFlagValid;
        if (source == Source::FromDevice)
            item.typeFlags &= ~TagFlagCommFail;
        return true;
    });
}

bool DriverLink::setCommFail(int tagId, bool failed)
{
    return d->updateRecord(
        tagId, [failed](pEtiketItem_t &item) { return markCommFail(item, failed); });
}

bool DriverLink::setCommFail(const QVector<int> &tagIds, bool failed)
{
    if (tagIds.isEmpty())
        return true;
    return d->updateRecords([&](uchar *data) {
        for (int tagId : tagIds) {
            if (!isTagId(tagId))
                continue;
            pEtiketItem_t item;
            std::memcpy(&item, recordAt(data, tagId), sizeof item);
            markCommFail(item, failed);
            std::memcpy(recordAt(data, tagId), &item, sizeof item);
        }
    });
}

int DriverLink::recordType(int tagId)
{
    pEtiketItem_t item;
    return readRecord(tagId, &item) ? item.variableType() : -1;
}

bool DriverLink::readRecord(int tagId, pEtiketItem_t *out)
{
    if (tagId < 0 || tagId >= Shm::NumberOfTags)
        return false;
    const auto result = d->tagData.access([tagId, out](uchar *data) {
        std::memcpy(out, data + qsizetype(tagId) * sizeof(pEtiketItem_t), sizeof *out);
    });
    // An unlock failure still returns true, because the copy was made under the lock.
    return result == ShmSegment::Access::Ok || result == ShmSegment::Access::UnlockFailed;
}

bool DriverLink::readRecords(const QVector<int> &tagIds, QVector<pEtiketItem_t> *items)
{
    // Each requested id gets one entry in the same order; an invalid id yields a blank record with
    // tagId -1 so callers can tell it apart.
    items->resize(tagIds.size());
    const auto result = d->tagData.access([&](uchar *data) {
        for (int i = 0; i < tagIds.size(); ++i) {
            pEtiketItem_t &out = (*items)[i];
            if (isTagId(tagIds.at(i))) {
                std::memcpy(&out, recordAt(data, tagIds.at(i)), sizeof out);
            } else {
                out = pEtiketItem_t();
                out.tagId = -1;
            }
        }
    });
    return result == ShmSegment::Access::Ok || result == ShmSegment::Access::UnlockFailed;
}

bool DriverLink::placeCommand(int tagId, uint32_t typeWord, const void *value, int length)
{
    // Values longer than Shm::ValueSize are cut to that size and sent anyway, after a warning.
    if (length > Shm::ValueSize) {
        qCWarning(lcDriverLink).noquote() << "MACROO ERROR ...  if ( len > 8 ) " << tagId;
        length = Shm::ValueSize;
    }
    bool placed = false;
    const auto result = d->command.access([&](uchar *data) {
        placed = Shm::placeCommandRecord(data, tagId, typeWord, value, length) >= 0;
    });
    // An unreachable segment returns false without the full-table warning below; a full table
    // returns false with it.
    if (result == ShmSegment::Access::NotAttached || result == ShmSegment::Access::LockFailed)
        return false;
    if (!placed)
        qCWarning(lcDriverLink).noquote()
            << "\n!!!!!!!!!  COMMAND BUFFER FULL !!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!";
    return placed;
}

bool DriverLink::placeHistorical(int tagId, int type, const QVariant &value, qint64 timeMs)
{
    pHistoricalItem_t item;
    item.marker = Shm::RecordMarker;
    item.tagId = tagId;
    item.typeWord = uint32_t(type) & TagFlagTypeMask;
    item.time = timeMs;
    // Encoding happens before the segment is touched, so a value the type cannot hold never takes
    // a slot.
    if (!ValueCodec::encode(value, type, item.value))
        return false;
    bool placed = false;
    d->historical.access([&](uchar *data) {
        // The first slot without the record marker is taken and the item records its own slot
        // index; a full table returns false without a warning.
        for (int i = 0; i < Shm::NumberOfHistorical; ++i) {
            uchar *rec = data + qsizetype(i) * sizeof(pHistoricalItem_t);
            uint32_t marker;
            std::memcpy(&marker, rec, sizeof marker);
            if (marker == Shm::RecordMarker)
                continue;
            item.slot = i;
            std::memcpy(rec, &item, sizeof item);
            placed = true;
            return;
        }
    });
    return placed;
}
