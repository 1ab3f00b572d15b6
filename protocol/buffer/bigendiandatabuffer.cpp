/*
 * Reads and writes 16-, 32- and 64-bit integers at a byte offset into the base buffer's storage,
 * most significant byte first, through Qt's endian helpers. The caller must keep pos plus the
 * value's width within the buffer.
 */
#include "protocol/buffer/bigendiandatabuffer.h"

#include <QtEndian>

namespace qorv {
namespace core {
namespace buffer {

BigEndianDataBuffer::BigEndianDataBuffer(int capacity)
    : AbstractDataBuffer(capacity)
{
}

qint16 BigEndianDataBuffer::getShort(int pos) const
{
    return qFromBigEndian<qint16>(data() + pos);
}

qint32 BigEndianDataBuffer::getInt(int pos) const
{
    return qFromBigEndian<qint32>(data() + pos);
}

qint64 BigEndianDataBuffer::getLong(int pos) const
{
    return qFromBigEndian<qint64>(data() + pos);
}

void BigEndianDataBuffer::setShort(int pos, int v)
{
    // Only the low 16 bits of v are stored, so 0x12345 becomes the bytes 0x23 0x45.
    qToBigEndian<qint16>(qint16(v), data() + pos);
}

void BigEndianDataBuffer::setInt(int pos, qint32 v)
{
    qToBigEndian<qint32>(v, data() + pos);
}

void BigEndianDataBuffer::setLong(int pos, qint64 v)
{
    qToBigEndian<qint64>(v, data() + pos);
}

} // namespace buffer
} // namespace core
} // namespace qorv
