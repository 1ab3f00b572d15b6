/*
 * Places one write request in the command segment by taking the first slot whose first word is not
 * the occupied marker; a full segment gives -1.
 */
#include "live/shm/shmlayout.h"

#include <cstring>

namespace Shm {

int placeCommandRecord(uchar *segment, int tagId, uint32_t typeWord, const void *value, int length)
{
    for (int i = 0; i < NumberOfCommands; ++i) {
        uchar *rec = segment + qsizetype(i) * sizeof(pCommandItem_t);
        uint32_t marker;
        std::memcpy(&marker, rec, sizeof marker);
        if (marker == RecordMarker)
            continue;
        // Marker, slot number, tag id and type word fill offsets 0, 4, 8 and 12; the value starts
        // at 16.
        const uint32_t words[4] = {RecordMarker, uint32_t(i), uint32_t(tagId), typeWord};
        std::memcpy(rec, words, sizeof words);
        if (value && length > 0)
            std::memcpy(
                rec + offsetof(pCommandItem_t, value), value, size_t(qMin(length, ValueSize)));
        return i;
    }
    return -1;
}

} // namespace Shm
