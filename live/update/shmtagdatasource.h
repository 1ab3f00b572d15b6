#pragma once

#include "live/update/tagdatasource.h"

#include <memory>

class ShmSegment;

// The tag data segment as the update cycle reads it: the whole used part is
// copied under one hold of the segment lock (one lock per tick instead of one
// per tag), and values are decoded by the shared value codec. The segment is
// attached on the first read after the server created it.
class ShmTagDataSource : public TagDataSource {
public:
    ShmTagDataSource();
    ~ShmTagDataSource() override;

    bool readRecords(pEtiketItem_t *dest, int count) override;
    QVariant decodeValue(const unsigned char *bytes, int variableType) const override;
    void release() override;

private:
    std::unique_ptr<ShmSegment> m_segment;
};
