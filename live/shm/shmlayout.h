#pragma once

// Byte layout of the three shared-memory segments that the server and the
// driver programs share. Separately built programs rely on every offset, so
// the records are checked below against the fixed sizes and offsets.

#include "core/records/records.h"

#include <QtGlobal>

#include <cstddef>
#include <cstdint>

static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "segment records are little-endian host structs");

namespace Shm {

constexpr char TagDataKey[] = "QRV_TAGDATA_BUFFER";
constexpr char CommandKey[] = "Quorvane_Command";
constexpr char HistoricalKey[] = "Quorvane_Historical";

constexpr int NumberOfTags = 64000;
constexpr int NumberOfCommands = 1000;
constexpr int NumberOfHistorical = 1000;

// First word of a command or historical record while it is occupied.
constexpr uint32_t RecordMarker = 0x55667788u;

constexpr int ValueSize = 8;

} // namespace Shm

// Write request for one tag, placed by the server (or a macro driver) for
// the driver that owns the tag.
struct pCommandItem_t {
    uint32_t marker = 0;
    int32_t slot = 0;
    int32_t tagId = 0;
    uint32_t typeWord = 0;
    unsigned char value[8] = {};
};

// One time-stamped sample from a device's own history.
struct pHistoricalItem_t {
    uint32_t marker = 0;
    int32_t slot = 0;
    int32_t tagId = 0;
    uint32_t typeWord = 0;
    unsigned char value[8] = {};
    int64_t time = 0; // ms since 1970 UTC
};

static_assert(sizeof(pCommandItem_t) == 24 && offsetof(pCommandItem_t, tagId) == 8
        && offsetof(pCommandItem_t, typeWord) == 12 && offsetof(pCommandItem_t, value) == 16,
    "command record layout");
static_assert(sizeof(pHistoricalItem_t) == 32 && offsetof(pHistoricalItem_t, value) == 16
        && offsetof(pHistoricalItem_t, time) == 24,
    "historical record layout");
static_assert(offsetof(pEtiketItem_t, typeFlags) == 4 && offsetof(pEtiketItem_t, counter) == 8
        && offsetof(pEtiketItem_t, timestamp) == 12 && offsetof(pEtiketItem_t, value) == 16,
    "tag record layout");

namespace Shm {

constexpr int TagDataSize = NumberOfTags * int(sizeof(pEtiketItem_t)); // 1536000
constexpr int CommandSize = NumberOfCommands * int(sizeof(pCommandItem_t)); // 24000
constexpr int HistoricalSize = NumberOfHistorical * int(sizeof(pHistoricalItem_t)); // 32000

static_assert(
    TagDataSize == 1536000 && CommandSize == 24000 && HistoricalSize == 32000, "segment sizes");

} // namespace Shm

namespace Shm {

// Fills the first free command slot of the command segment's bytes; the
// caller holds the segment lock. Returns the slot, or -1 when all are taken.
int placeCommandRecord(uchar *segment, int tagId, uint32_t typeWord, const void *value, int length);

} // namespace Shm
