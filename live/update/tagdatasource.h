#pragma once

#include "core/records/records.h"

#include <QVariant>

// What the update cycle needs of the tag data segment: a copy of its records
// and the value codec.
class TagDataSource {
public:
    virtual ~TagDataSource() = default;

    // Copies records 0 .. count-1 (record n = tag id n) into dest under one
    // hold of the segment lock, with tagId set to the record number. False
    // when the segment is absent or cannot be locked: the tick skips all tags.
    virtual bool readRecords(pEtiketItem_t *dest, int count) = 0;

    // The 8 value bytes decoded by a VariableType code; empty for an unknown code.
    virtual QVariant decodeValue(const unsigned char *bytes, int variableType) const = 0;
};
