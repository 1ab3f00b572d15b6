#pragma once

// Factories of the buffer family.

#include "protocol/buffer/bigendiandatabuffer.h"
#include "protocol/buffer/littleendiandatabuffer.h"

#include <memory>

namespace qorv {
namespace core {
namespace buffer {

// A little-endian buffer of size bytes, or 16 when size is below 32.
std::unique_ptr<LittleEndianDataBuffer> newDataBuffer(int size);
// A deep copy of the same byte order as source.
std::unique_ptr<AbstractDataBuffer> cloneDataBuffer(const AbstractDataBuffer &source);

} // namespace buffer
} // namespace core
} // namespace qorv
