/*
 * Collects stream bytes in one growable buffer, fed by addData or read straight from a device by
 * readFrom, and nextMessage cuts whole frames out of the region between the reader and writer
 * index. makeRoom drops consumed bytes before growing, and compact rewinds or replaces the buffer
 * once bytes are used up. Once mError is set, addData, readFrom and nextMessage all refuse until
 * clear().
 */
#include "protocol/msg/messageparser.h"
#include "protocol/buffer/databuffer.h"

#include <QIODevice>

#include <algorithm>
#include <cstring>

namespace qorv {
namespace qRti {
namespace msg {

using core::buffer::newDataBuffer;

// A limit below the 32-byte minimum would reject every frame, so it is raised to that minimum.
MessageParser::MessageParser(int maxFrameSize)
    : mBuffer(newDataBuffer(InitialBufferSize))
    , mMaxFrameSize(qMax(maxFrameSize, int(Message::MinMessageSize)))
{
}

MessageParser::~MessageParser() = default;

int MessageParser::bufferedBytes() const
{
    return mBuffer->readableBytes();
}

// A buffer grown past four times the initial size is replaced rather than kept; skippedBytes is
// not reset.
void MessageParser::clear()
{
    if (mBuffer->bufferSize() > 4 * InitialBufferSize)
        mBuffer = newDataBuffer(InitialBufferSize);
    else
        mBuffer->setIndex(0, 0);
    mError = NoError;
    mRejectedFrameSize = 0;
}

bool MessageParser::addData(const char *bytes, int length)
{
    if (mError != NoError)
        return false;
    if (length <= 0)
        return true;
    if (!makeRoom(length)) {
        mError = OutOfMemory;
        return false;
    }
    mBuffer->writeRawBytes(bytes, length);
    return true;
}

bool MessageParser::makeRoom(int n)
{
    // Consumed bytes are moved out before the buffer grows for new ones.
    core::buffer::AbstractDataBuffer &b = *mBuffer;
    // Discards only when the tail is too short and some bytes were consumed, so a buffer with room
    // keeps its indexes.
    if (b.bufferSize() - b.writerIndex() < n && b.readerIndex() > 0)
        b.discardReadBytes();
    return b.ensureWritable(n);
}

qint64 MessageParser::readFrom(QIODevice &device)
{
    if (mError != NoError)
        return -1;
    core::buffer::AbstractDataBuffer &b = *mBuffer;
    qint64 total = 0;
    for (;;) {
        const qint64 available = device.bytesAvailable();
        if (available <= 0)
            break;
        // At most 1 MiB per step; the loop ends when the device reports nothing more or a read
        // returns 0 or less, keeping what was read so far.
        const int wanted = int(std::min<qint64>(available, 0x100000));
        if (!makeRoom(wanted)) {
            mError = OutOfMemory;
            return -1;
        }
        // The device writes straight into the space makeRoom reserved; advanceWriterIndex then
        // commits exactly the n bytes delivered.
        const qint64 n = device.read(b.data() + b.writerIndex(), wanted);
        if (n <= 0)
            break;
        b.advanceWriterIndex(int(n));
        total += n;
    }
    return total;
}

void MessageParser::skip(int n)
{
    mBuffer->skipBytes(n);
    mSkippedBytes += n;
}

bool MessageParser::nextMessage(Message &out)
{
    if (mError != NoError)
        return false;
    core::buffer::AbstractDataBuffer &b = *mBuffer;
    for (;;) {
        // A frame is at least 32 bytes, so neither the length field nor the
        // header is ever read from bytes that have not arrived.
        const int readable = b.readableBytes();
        if (readable < Message::MinMessageSize) {
            compact();
            return false;
        }
        const char *start = b.data() + b.readerIndex();
        if (*start != Message::StartOfMessageCell) {
            const void *cell = std::memchr(start, Message::StartOfMessageCell, size_t(readable));
            // The first byte is not a start cell here, so at least one byte is skipped; with no
            // start cell at all every readable byte is dropped.
            skip(cell ? int(static_cast<const char *>(cell) - start) : readable);
            continue;
        }
        const qint32 length = b.getInt(b.readerIndex() + Message::LengthOffset);
        // Also catches negative lengths; only the start byte is dropped, so a start cell inside
        // the rejected bytes can still be found.
        if (length < Message::SizeOfMsgDataFrame) {
            skip(1);
            continue;
        }
        // Computed in 64 bits so a length near the int maximum plus the 6 frame bytes cannot
        // overflow; length 26 gives a 32-byte frame with no parameters.
        const qint64 frameSize = qint64(length) + Message::SizeOfMsgFrame;
        // Nothing is consumed; the parser stays stopped until clear().
        if (frameSize > mMaxFrameSize) {
            mError = FrameTooLarge;
            mRejectedFrameSize = frameSize;
            return false;
        }
        if (readable < frameSize)
            return false;
        if (start[frameSize - 1] != Message::EndOfMessageCell) {
            skip(1);
            continue;
        }
        // The frame is handed out before the reader moves, because compact may replace the buffer
        // and leave start dangling.
        out.setBuffer(start, int(frameSize));
        b.skipBytes(int(frameSize));
        compact();
        return true;
    }
}

void MessageParser::compact()
{
    core::buffer::AbstractDataBuffer &b = *mBuffer;
    const int readable = b.readableBytes();
    if (readable == 0) {
        // A big frame grew the buffer: give the memory back once it is gone.
        if (b.bufferSize() > 4 * InitialBufferSize)
            mBuffer = newDataBuffer(InitialBufferSize);
        else
            b.setIndex(0, 0);
    } else if (b.readerIndex() > CompactThreshold) {
        b.discardReadBytes();
    }
}

} // namespace msg
} // namespace qRti
} // namespace qorv
