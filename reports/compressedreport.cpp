/*
 * Compresses a report with zlib as its bytes arrive and produces the qCompress layout: four bytes
 * reserved up front for the big-endian plain length, then the zlib stream. write feeds input
 * through deflateSome, which appends output chunk by chunk, and finish flushes and ends the
 * stream, then fills in the length.
 */
#include "reports/compressedreport.h"

#include <zlib.h>

#include <QtEndian>

struct CompressedReport::Stream {
    z_stream z {};
};

CompressedReport::CompressedReport(int level)
    : m_stream(std::make_unique<Stream>())
{
    m_out.resize(4); // the plain length, filled in at the end
    m_failed = deflateInit(&m_stream->z, level) != Z_OK;
}

CompressedReport::~CompressedReport()
{
    if (!m_finished)
        deflateEnd(&m_stream->z);
}

// Grows m_out by one chunk, lets deflate fill it, then shrinks m_out back to the bytes actually
// written. A full chunk means more output may be pending, and with Z_FINISH the loop runs until
// Z_STREAM_END.
bool CompressedReport::deflateSome(int flush)
{
    z_stream &z = m_stream->z;
    constexpr int Chunk = 64 * 1024;
    int result = Z_OK;
    do {
        const qint64 used = m_out.size();
        m_out.resize(used + Chunk);
        z.next_out = reinterpret_cast<Bytef *>(m_out.data() + used);
        z.avail_out = Chunk;
        result = deflate(&z, flush);
        m_out.resize(used + Chunk - z.avail_out);
        if (result == Z_STREAM_ERROR)
            return false;
    } while (z.avail_out == 0 || (flush == Z_FINISH && result != Z_STREAM_END));
    return true;
}

bool CompressedReport::write(const char *data, qint64 size)
{
    if (m_failed || m_finished)
        return false;
    z_stream &z = m_stream->z;
    while (size > 0) {
        // avail_in is a uInt, so input is fed in pieces of at most 2^30 bytes.
        const uInt part = uInt(qMin<qint64>(size, 1 << 30));
        z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data));
        z.avail_in = part;
        if (!deflateSome(Z_NO_FLUSH)) {
            m_failed = true;
            return false;
        }
        data += part;
        size -= part;
        m_plainSize += part;
    }
    return true;
}

QByteArray CompressedReport::finish()
{
    if (m_finished)
        return m_failed ? QByteArray() : m_out;
    z_stream &z = m_stream->z;
    z.next_in = nullptr;
    z.avail_in = 0;
    if (!m_failed && !deflateSome(Z_FINISH))
        m_failed = true;
    deflateEnd(&z);
    m_finished = true;
    // The length field holds 32 bits; a larger report is refused by the caller.
    if (m_failed || m_plainSize > 0xffffffffLL)
        return QByteArray();
    qToBigEndian(quint32(m_plainSize), m_out.data());
    m_out.squeeze();
    return m_out;
}
