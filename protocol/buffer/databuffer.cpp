/*
 * Creates buffers. newDataBuffer always makes a little-endian one: asking for 10 bytes gives 16,
 * asking for 64 gives 64. cloneDataBuffer picks the concrete class matching source's byte order,
 * starts it empty and assigns source to it through the base class.
 */
#include "protocol/buffer/databuffer.h"

namespace qorv {
namespace core {
namespace buffer {

std::unique_ptr<LittleEndianDataBuffer> newDataBuffer(int size)
{
    return std::make_unique<LittleEndianDataBuffer>(size >= 32 ? size : 16);
}

std::unique_ptr<AbstractDataBuffer> cloneDataBuffer(const AbstractDataBuffer &source)
{
    std::unique_ptr<AbstractDataBuffer> copy;
    if (source.isLittleEndian())
        copy = std::make_unique<LittleEndianDataBuffer>(0);
    else
        copy = std::make_unique<BigEndianDataBuffer>(0);
    *copy = source;
    return copy;
}

} // namespace buffer
} // namespace core
} // namespace qorv
