/*
 * Implements the base message: a header of ids and times plus a parameter section, framed between
 * a start cell and an end cell in one data buffer. Setters mark the message as not encoded, and
 * every accessor that hands out bytes first calls writeMessage, which rebuilds the frame only when
 * needed. setBuffer takes in a received frame and reads just the header, while readMessage reads
 * the header and then calls the virtual readParameters. The default writeParameters keeps the
 * parameter bytes of the frame the buffer last held.
 */
#include "protocol/msg/message.h"
#include "protocol/buffer/databuffer.h"

#include <limits>

namespace qorv {
namespace qRti {
namespace msg {

using core::buffer::cloneDataBuffer;
using core::buffer::newDataBuffer;

const char Message::StartOfMessageCell = char(0x13);
const char Message::EndOfMessageCell = char(0xEC);

Message::Message()
    : mName(QByteArrayLiteral("AbstractMessage"))
    , mBuffer(newDataBuffer(32))
{
}

// Takes its own buffer from cloneDataBuffer. mEncoded is copied along, so an encoded copy hands
// out the cloned bytes without re-encoding.
Message::Message(const Message &other)
    : mMsgId(other.mMsgId)
    , mSenderId(other.mSenderId)
    , mReceiverId(other.mReceiverId)
    , mNodeId(other.mNodeId)
    , mTime(other.mTime)
    , mTransactionId(other.mTransactionId)
    , mName(other.mName)
    , mPeriodic(other.mPeriodic)
    , mEncoded(other.mEncoded)
    , mBuffer(cloneDataBuffer(*other.mBuffer))
{
}

// Assigns into this message's own buffer object instead of replacing it, so the buffer owned here
// stays the same object.
Message &Message::operator=(const Message &other)
{
    if (this == &other)
        return *this;
    mMsgId = other.mMsgId;
    mSenderId = other.mSenderId;
    mReceiverId = other.mReceiverId;
    mNodeId = other.mNodeId;
    mTime = other.mTime;
    mTransactionId = other.mTransactionId;
    mName = other.mName;
    mPeriodic = other.mPeriodic;
    mEncoded = other.mEncoded;
    *mBuffer = *other.mBuffer;
    return *this;
}

Message::~Message() = default;

QString Message::toString() const
{
    return QString();
}

void Message::setMsgId(int msgId)
{
    mMsgId = msgId;
    // Clearing mEncoded makes the next getBuffer, getBufferSize, toFrame or toBytes call re-encode
    // with the new value; every header setter does the same.
    mEncoded = false;
}

void Message::setSenderId(int senderId)
{
    mSenderId = senderId;
    mEncoded = false;
}

void Message::setReceiverId(int receiverId)
{
    mReceiverId = receiverId;
    mEncoded = false;
}

void Message::setNodeId(int nodeId)
{
    mNodeId = nodeId;
    mEncoded = false;
}

void Message::setTime(qint64 time)
{
    mTime = time;
    mEncoded = false;
}

void Message::setTransactionId(qint64 transactionId)
{
    mTransactionId = transactionId;
    mEncoded = false;
}

const char *Message::getBuffer()
{
    writeMessage();
    return mBuffer->data();
}

int Message::getBufferSize()
{
    writeMessage();
    // The writer index after writeMessage covers the whole frame, end cell included.
    return mBuffer->writerIndex();
}

QByteArray Message::toFrame()
{
    writeMessage();
    return QByteArray(mBuffer->data(), mBuffer->writerIndex());
}

void Message::setBuffer(const char *bytes, int length)
{
    // Resetting both indices puts the received bytes at 0. A length of 0 or less leaves the buffer
    // empty, and readHeader then yields the read sentinels.
    mBuffer->setIndex(0, 0);
    if (length > 0)
        mBuffer->writeRawBytes(bytes, length);
    readHeader();
    // Marks the received bytes as the current encoding, so writeMessage hands them out unchanged
    // until a setter runs. Parameters are not decoded here; readMessage does that.
    mEncoded = true;
}

QString Message::toBytes()
{
    writeMessage();
    QString text = QStringLiteral("Bytes{");
    const int end = mBuffer->writerIndex();
    // Starts at 1, skipping the start cell. Bytes print as unpadded lowercase hex, so 0x0A
    // followed by 0x00 prints as a,0.
    for (int i = 1; i < end; ++i) {
        if (i > 1)
            text += QLatin1Char(',');
        text += QString::number(uchar(mBuffer->getByte(i)), 16);
    }
    text += QLatin1Char('}');
    return text;
}

void Message::readHeader()
{
    // A buffer shorter than a header yields the read sentinels, not bytes
    // from before the header.
    core::buffer::AbstractDataBuffer &b = *mBuffer;
    b.setReaderIndex(qMin<int>(HeaderOffset, b.writerIndex()));
    // Three shorts for the message, sender and receiver ids, an int node id, then two longs, in
    // the sequence writeMessage writes them.
    mMsgId = b.readShort();
    mSenderId = b.readShort();
    mReceiverId = b.readShort();
    mNodeId = b.readInt();
    mTime = b.readLong();
    mTransactionId = b.readLong();
}

void Message::readMessage()
{
    readHeader();
    readParameters();
}

void Message::writeMessage()
{
    // Returns early while mEncoded is set, so the bytes from setBuffer or from the last encoding
    // are reused.
    if (mEncoded)
        return;
    core::buffer::AbstractDataBuffer &b = *mBuffer;
    b.setIndex(0, 0);
    b.writeByte(StartOfMessageCell);
    // Leaves four bytes for the length, which is filled in once the end of the frame is known.
    b.advanceWriterIndex(4);
    b.writeShort(mMsgId);
    b.writeShort(mSenderId);
    b.writeShort(mReceiverId);
    b.writeInt(mNodeId);
    b.writeLong(mTime);
    b.writeLong(mTransactionId);
    // Runs before the length slot is rewritten, so the default writeParameters still reads the
    // previous frame's length there.
    writeParameters();
    b.writeByte(EndOfMessageCell);
    const int end = b.writerIndex();
    // Writes end - SizeOfMsgFrame into the slot, then restores the writer index so the size and
    // the data cover the whole frame.
    b.setWriterIndex(LengthOffset);
    b.writeInt(end - SizeOfMsgFrame);
    b.setWriterIndex(end);
    mEncoded = true;
}

void Message::writeParameters()
{
    core::buffer::AbstractDataBuffer &b = *mBuffer;
    const qint32 length = b.getInt(LengthOffset);
    // A length below SizeOfMsgDataFrame means the old frame had no parameter bytes, so the section
    // starts and ends at ParametersOffset.
    if (length < SizeOfMsgDataFrame) {
        b.setWriterIndex(ParametersOffset);
        return;
    }
    // Parameter bytes of the frame this buffer was filled with; they end just
    // before the old end cell. An old length beyond the storage means there
    // are no such bytes.
    const qint64 end = qint64(length) + HeaderOffset;
    // The sum is computed in qint64, so a stored length near the int maximum cannot overflow
    // before the size check.
    if (end <= b.bufferSize())
        b.setWriterIndex(int(end));
    else
        b.setWriterIndex(ParametersOffset);
}

// Decodes nothing by default; every type with parameters overrides it.
void Message::readParameters() { }

} // namespace msg
} // namespace qRti
} // namespace qorv
