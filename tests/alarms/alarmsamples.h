#pragma once

// Tag samples as the update cycle hands them to the alarm evaluator.

#include "core/records/records.h"
#include "live/shm/valuecodec.h"

namespace zdtest {

// A valid Float64 sample of the tag.
inline pEtiketItem_t sample(int tagId, double value)
{
    pEtiketItem_t item;
    item.tagId = tagId;
    item.typeFlags = uint32_t(Float64) | TagFlagValid;
    item.counter = 1;
    ValueCodec::encodeFloat64(value, item.value);
    return item;
}

} // namespace zdtest
