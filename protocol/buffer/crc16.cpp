/*
 * Computes the CRC-16 declared in the header eight input bytes per step, using eight lookup tables
 * built once on first use. crc16Iso3309 runs the update from Crc16Start and complements the
 * result; the update alone can be chained over pieces.
 */
#include "protocol/buffer/crc16.h"

namespace qorv {
namespace core {
namespace buffer {

namespace {

struct Tables {
    quint16 t[8][256];
    Tables()
    {
        for (int i = 0; i < 256; ++i) {
            quint16 crc = quint16(i);
            for (int b = 0; b < 8; ++b)
                crc = (crc & 1) ? quint16((crc >> 1) ^ 0x8408) : quint16(crc >> 1);
            t[0][i] = crc;
        }
        // Row k gives the effect of a byte followed by k zero bytes, so one lookup per input byte
        // covers a whole eight-byte block.
        for (int k = 1; k < 8; ++k) {
            for (int i = 0; i < 256; ++i)
                t[k][i] = quint16((t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xff]);
        }
    }
};

const Tables &tables()
{
    static const Tables instance;
    return instance;
}

} // namespace

quint16 crc16Iso3309Update(quint16 crc, const char *data, qint64 size)
{
    const Tables &tb = tables();
    const auto *p = reinterpret_cast<const uchar *>(data);
    while (size >= 8) {
        const quint16 x = crc ^ quint16(p[0] | (p[1] << 8));
        crc = tb.t[7][x & 0xff] ^ tb.t[6][x >> 8] ^ tb.t[5][p[2]] ^ tb.t[4][p[3]] ^ tb.t[3][p[4]]
            ^ tb.t[2][p[5]] ^ tb.t[1][p[6]] ^ tb.t[0][p[7]];
        p += 8;
        size -= 8;
    }
    // Handles the up to seven trailing bytes one at a time. A size of zero or below leaves crc
    // unchanged, so crc16Iso3309 of no data is ~0xFFFF = 0.
    while (size-- > 0)
        crc = quint16((crc >> 8) ^ tb.t[0][(crc ^ *p++) & 0xff]);
    return crc;
}

quint16 crc16Iso3309(const char *data, qint64 size)
{
    return crc16Iso3309Finish(crc16Iso3309Update(Crc16Start, data, size));
}

} // namespace buffer
} // namespace core
} // namespace qorv
