#pragma once

#include "live/update/tagdatasource.h"

class SharedMemoryAccessor;

// The tag data segment as the update cycle reads it: the whole used part is
// copied under one hold of the segment lock (one lock per tick instead of one
// per tag), and values are decoded by the shared value codec.
//
// It reads through the server's own attachment (the accessor's), not one of
// its own: a second attachment made later would need the segment's key file
// in TMPDIR again, and a cycle that could not attach would stop logging
// while drivers and clients still used the segment.
class ShmTagDataSource : public TagDataSource {
public:
    explicit ShmTagDataSource(SharedMemoryAccessor *segments);

    bool readRecords(pEtiketItem_t *dest, int count) override;
    QVariant decodeValue(const unsigned char *bytes, int variableType) const override;

private:
    SharedMemoryAccessor *m_segments; // not owned; outlives the source
};
