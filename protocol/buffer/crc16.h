#pragma once

// The CRC-16 of ISO 3309 (reflected polynomial 0x8408, initial and final
// value 0xFFFF) that qChecksum computes, eight bytes at a time: the checksum
// of a large file costs a fraction of qChecksum's time.

#include <QtGlobal>

namespace qorv {
namespace core {
namespace buffer {

quint16 crc16Iso3309(const char *data, qint64 size);

// For a checksum over data that comes in pieces: start with Crc16Start,
// feed every piece in order, and finish.
constexpr quint16 Crc16Start = 0xffff;
quint16 crc16Iso3309Update(quint16 crc, const char *data, qint64 size);
inline quint16 crc16Iso3309Finish(quint16 crc)
{
    return quint16(~crc);
}

} // namespace buffer
} // namespace core
} // namespace qorv
