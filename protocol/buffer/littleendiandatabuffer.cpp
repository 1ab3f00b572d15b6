/*
 * The little-endian counterpart of the big-endian buffer: the same accessors at a byte offset,
 * least significant byte first. For example, the bytes 0x34 0x12 at pos read back through getShort
 * as 0x1234. The caller must keep pos plus the value's width within the buffer.
 */
#include "protocol/buffer/littleendiandatabuffer.h"

#include <QtEndian>

namespace qorv {
namespace core {
namespace buffer {

LittleEndianDataBuffer::LittleEndianDataBuffer(int capacity)
    : AbstractDataBuffer(capacity)
{
}

qint16 LittleEndianDataBuffer::getShort(int pos) const
{
    return qFromLittleEndian<qint16>(data() + pos);
}

qint32 LittleEndianDataBuffer::getInt(int pos) const
{
    return qFromLittleEndian<qint32>(data() + pos);
}

qint64 LittleEndianDataBuffer::getLong(int pos) const
{
    return qFromLittleEndian<qint64>(data() + pos);
}

void LittleEndianDataBuffer::setShort(int pos, int v)
{
    // Keeps only the low 16 bits of v, as the big-endian setter does.
    qToLittleEndian<qint16>(qint16(v), data() + pos);
}

void LittleEndianDataBuffer::setInt(int pos, qint32 v)
{
    qToLittleEndian<qint32>(v, data() + pos);
}

void LittleEndianDataBuffer::setLong(int pos, qint64 v)
{
    qToLittleEndian<qint64>(v, data() + pos);
}

} // namespace buffer
} // namespace core
} // namespace qorv
