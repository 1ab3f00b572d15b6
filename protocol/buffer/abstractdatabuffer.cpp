/*
 * Implements the buffer's position checks, its growth, and its sequential writes and reads of
 * primitives, length-prefixed strings and blocks, and arrays. All of this rests on the subclass's
 * getShort/setShort-style primitives. Every index setter keeps 0 <= readerIndex <= writerIndex <=
 * bufferSize. Each write first calls ensureWritable, which grows the storage by doubling. Each
 * read first checks hasReadableBytes and returns a sentinel on failure. Strings, blocks and arrays
 * carry a 16-bit prefix that is written with setShort and read back signed with getShort.
 */
#include "protocol/buffer/abstractdatabuffer.h"
#include "protocol/buffer/bufferlog_p.h"

#include <QByteArray>
#include <QString>
#include <QVector>

#include <cstring>
#include <limits>
#include <new>

Q_LOGGING_CATEGORY(lcBuffer, "zd.protocol.buffer")

namespace qorv {
namespace core {
namespace buffer {

namespace {

// Failures log one of these fixed texts. Only logUnderflow formats the byte count.
const char TextIndex[]
    = "assert( readerPos >= 0 && readerPos <= writerPos && writerPos <= mBufferSize )";
const char TextReaderIndex[] = "assert((pos >= 0 && pos <= mWriterIndex )";
const char TextWriterIndex[] = "assert( pos >= mReaderIndex && pos <= mBufferSize )";
const char TextLength[] = "assert(length > 0)";
const char TextReadableLength[] = "assert(hasReadableBytes(length)";
const char TextTooLong[] = "assert(length <= 32767)";
const char TextCannotGrow[] = "assert(ensureWritable(length))";

void logAssert(const char *text)
{
    qCDebug(lcBuffer, "%s", text);
}

void logUnderflow(int n)
{
    // The count is formatted only when debug output of this category is enabled.
    if (lcBuffer().isDebugEnabled())
        qCDebug(lcBuffer, "assert( hasReadableBytes(%d) )", n);
}

} // namespace

AbstractDataBuffer::AbstractDataBuffer(int capacity)
{
    // A negative capacity is logged and treated as zero.
    if (capacity < 0) {
        logAssert(TextIndex);
        capacity = 0;
    }
    // At least one byte is allocated, zero-filled, so mData is never null. bufferSize stays 0, so
    // the first write grows the buffer.
    mData = new char[capacity > 0 ? capacity : 1]();
    mBufferSize = capacity;
}

AbstractDataBuffer::AbstractDataBuffer(const AbstractDataBuffer &other)
    : mReaderIndex(other.mReaderIndex)
    , mWriterIndex(other.mWriterIndex)
    , mBufferSize(other.mBufferSize)
    , mData(new char[other.mBufferSize > 0 ? other.mBufferSize : 1])
{
    // The whole storage is copied, including bytes past writerIndex.
    std::memcpy(mData, other.mData, size_t(mBufferSize));
}

AbstractDataBuffer &AbstractDataBuffer::operator=(const AbstractDataBuffer &other)
{
    if (this == &other)
        return *this;
    // The new storage is filled before the old one is freed, so a throwing new leaves this buffer
    // unchanged.
    char *copy = new char[other.mBufferSize > 0 ? other.mBufferSize : 1];
    std::memcpy(copy, other.mData, size_t(other.mBufferSize));
    delete[] mData;
    mData = copy;
    mBufferSize = other.mBufferSize;
    mReaderIndex = other.mReaderIndex;
    mWriterIndex = other.mWriterIndex;
    return *this;
}

AbstractDataBuffer::~AbstractDataBuffer()
{
    delete[] mData;
}

bool AbstractDataBuffer::setIndex(int readerPos, int writerPos)
{
    if (readerPos < 0 || readerPos > writerPos || writerPos > mBufferSize) {
        logAssert(TextIndex);
        return false;
    }
    mReaderIndex = readerPos;
    mWriterIndex = writerPos;
    return true;
}

bool AbstractDataBuffer::setReaderIndex(int pos)
{
    if (pos < 0 || pos > mWriterIndex) {
        logAssert(TextReaderIndex);
        return false;
    }
    mReaderIndex = pos;
    return true;
}

bool AbstractDataBuffer::skipBytes(int n)
{
    // The sum is taken in 64 bits so that a large n cannot overflow before the check. A negative n
    // moves back: reader 10 and n = -4 give 6.
    const qint64 pos = qint64(mReaderIndex) + n;
    if (pos < 0 || pos > mWriterIndex) {
        logAssert(TextReaderIndex);
        return false;
    }
    mReaderIndex = int(pos);
    return true;
}

bool AbstractDataBuffer::setWriterIndex(int pos)
{
    if (pos < mReaderIndex || pos > mBufferSize) {
        logAssert(TextWriterIndex);
        return false;
    }
    mWriterIndex = pos;
    return true;
}

bool AbstractDataBuffer::advanceWriterIndex(int n)
{
    const qint64 pos = qint64(mWriterIndex) + n;
    if (pos < mReaderIndex || pos > mBufferSize) {
        logAssert(TextWriterIndex);
        return false;
    }
    mWriterIndex = int(pos);
    return true;
}

void AbstractDataBuffer::discardReadBytes()
{
    if (mReaderIndex <= 0)
        return;
    const int readable = mWriterIndex - mReaderIndex;
    // The regions can overlap, hence memmove. With reader 3 and writer 10, seven bytes move to 0
    // and the writer becomes 7.
    if (readable > 0)
        std::memmove(mData, mData + mReaderIndex, size_t(readable));
    mWriterIndex = readable;
    mReaderIndex = 0;
}

bool AbstractDataBuffer::grow(int n)
{
    // Need is counted from writerIndex; bytes past it are not kept.
    const qint64 needed = qint64(mWriterIndex) + n;
    const qint64 limit = std::numeric_limits<int>::max();
    if (needed > limit) {
        logAssert(TextCannotGrow);
        return false;
    }
    // Doubling starts at 16 for an empty buffer. With size 16, writer 10 and n = 20, needed is 30
    // and the new capacity is 32. The cap keeps the result within int, since needed has already
    // been checked against it.
    qint64 capacity = mBufferSize > 0 ? mBufferSize : 16;
    while (capacity < needed)
        capacity *= 2;
    if (capacity > limit)
        capacity = limit;
    // nothrow turns an allocation failure into a false return instead of an exception.
    char *grown = new (std::nothrow) char[size_t(capacity)];
    if (!grown) {
        logAssert(TextCannotGrow);
        return false;
    }
    // Only the bytes before writerIndex are copied; both indexes keep their values.
    if (mWriterIndex > 0)
        std::memcpy(grown, mData, size_t(mWriterIndex));
    delete[] mData;
    mData = grown;
    mBufferSize = int(capacity);
    return true;
}

bool AbstractDataBuffer::writeByte(char c)
{
    if (!ensureWritable(1))
        return false;
    mData[mWriterIndex++] = c;
    return true;
}

bool AbstractDataBuffer::writeBoolean(bool b)
{
    return writeByte(b ? 1 : 0);
}

bool AbstractDataBuffer::writeShort(int v)
{
    if (!ensureWritable(2))
        return false;
    setShort(mWriterIndex, v);
    mWriterIndex += 2;
    return true;
}

bool AbstractDataBuffer::writeInt(qint32 v)
{
    if (!ensureWritable(4))
        return false;
    setInt(mWriterIndex, v);
    mWriterIndex += 4;
    return true;
}

bool AbstractDataBuffer::writeLong(qint64 v)
{
    if (!ensureWritable(8))
        return false;
    setLong(mWriterIndex, v);
    mWriterIndex += 8;
    return true;
}

bool AbstractDataBuffer::writeFloat(float f)
{
    // The bit pattern is copied unchanged and written in writeInt's byte order.
    qint32 bits;
    std::memcpy(&bits, &f, sizeof bits);
    return writeInt(bits);
}

bool AbstractDataBuffer::writeDouble(double d)
{
    qint64 bits;
    std::memcpy(&bits, &d, sizeof bits);
    return writeLong(bits);
}

// A longer length would read back negative and desynchronise the decoder.
int AbstractDataBuffer::clampLength(int n)
{
    if (n > MaxShortLength) {
        logAssert(TextTooLong);
        // A length of 40000 becomes 32767.
        return MaxShortLength;
    }
    return n;
}

bool AbstractDataBuffer::writeString(const char *s, int length)
{
    // A negative length is written as an empty string.
    if (length < 0)
        length = 0;
    const int n = clampLength(length);
    // When the space cannot be had, nothing is written, not even the prefix.
    if (!ensureWritable(2 + n))
        return false;
    setShort(mWriterIndex, n);
    if (n > 0)
        std::memcpy(mData + mWriterIndex + 2, s, size_t(n));
    mWriterIndex += 2 + n;
    // A cut string is still written in full up to 32767 bytes: length 40000 writes 2 + 32767 bytes
    // and returns false.
    return n == length;
}

bool AbstractDataBuffer::writeString(const QByteArray &s)
{
    return writeString(s.constData(), s.size());
}

bool AbstractDataBuffer::writeUtf8String(const QString &s)
{
    const QByteArray utf8 = s.toUtf8();
    if (utf8.size() <= MaxShortLength)
        return writeString(utf8);
    int cut = MaxShortLength;
    // Do not split a multi-byte sequence: back up over continuation bytes.
    while (cut > 0 && (uchar(utf8.at(cut)) & 0xC0) == 0x80)
        --cut;
    logAssert(TextTooLong);
    // The shortened string is written, but the call still reports failure.
    writeString(utf8.constData(), cut);
    return false;
}

bool AbstractDataBuffer::writeBytes(const char *p, int n)
{
    if (n <= 0) {
        logAssert(TextLength);
        // Zero writes an empty prefix and returns true. A negative n writes the same prefix but
        // returns false.
        return writeShort(0) && n == 0;
    }
    return writeString(p, n);
}

bool AbstractDataBuffer::writeRawBytes(const char *p, int n)
{
    if (n <= 0) {
        logAssert(TextLength);
        return false;
    }
    if (!ensureWritable(n))
        return false;
    std::memcpy(mData + mWriterIndex, p, size_t(n));
    mWriterIndex += n;
    return true;
}

template<typename T, typename Write>
bool AbstractDataBuffer::writeArray(const T *items, int count, Write write)
{
    // A negative count is written as 0. Above 32767, only the first 32767 elements are written.
    const int n = clampLength(qMax(count, 0));
    if (!writeShort(n))
        return false;
    bool ok = n == qMax(count, 0);
    for (int i = 0; i < n; ++i)
        ok = write(items[i]) && ok;
    return ok;
}

bool AbstractDataBuffer::writeShortArray(const qint16 *items, int count)
{
    return writeArray(items, count, [this](qint16 v) { return writeShort(v); });
}

bool AbstractDataBuffer::writeIntArray(const qint32 *items, int count)
{
    return writeArray(items, count, [this](qint32 v) { return writeInt(v); });
}

bool AbstractDataBuffer::writeLongArray(const qint64 *items, int count)
{
    return writeArray(items, count, [this](qint64 v) { return writeLong(v); });
}

bool AbstractDataBuffer::writeFloatArray(const float *items, int count)
{
    return writeArray(items, count, [this](float v) { return writeFloat(v); });
}

bool AbstractDataBuffer::writeDoubleArray(const double *items, int count)
{
    return writeArray(items, count, [this](double v) { return writeDouble(v); });
}

bool AbstractDataBuffer::writeBooleanArray(const bool *items, int count)
{
    return writeArray(items, count, [this](bool v) { return writeBoolean(v); });
}

bool AbstractDataBuffer::writeStringArray(const QByteArray *items, int count)
{
    return writeArray(items, count, [this](const QByteArray &v) { return writeString(v); });
}

bool AbstractDataBuffer::writeShortArray(const QVector<qint16> &items)
{
    return writeShortArray(items.constData(), items.size());
}

bool AbstractDataBuffer::writeIntArray(const QVector<qint32> &items)
{
    return writeIntArray(items.constData(), items.size());
}

bool AbstractDataBuffer::writeLongArray(const QVector<qint64> &items)
{
    return writeLongArray(items.constData(), items.size());
}

bool AbstractDataBuffer::writeFloatArray(const QVector<float> &items)
{
    return writeFloatArray(items.constData(), items.size());
}

bool AbstractDataBuffer::writeDoubleArray(const QVector<double> &items)
{
    return writeDoubleArray(items.constData(), items.size());
}

bool AbstractDataBuffer::writeBooleanArray(const QVector<bool> &items)
{
    return writeBooleanArray(items.constData(), items.size());
}

bool AbstractDataBuffer::writeStringArray(const QVector<QByteArray> &items)
{
    return writeStringArray(items.constData(), items.size());
}

char AbstractDataBuffer::readByte()
{
    if (!hasReadableBytes(1)) {
        logUnderflow(1);
        return 120;
    }
    return mData[mReaderIndex++];
}

bool AbstractDataBuffer::readBoolean()
{
    if (!hasReadableBytes(1)) {
        logUnderflow(1);
        return false;
    }
    // Only the byte 1 reads as true; any other non-zero byte reads as false.
    return mData[mReaderIndex++] == 1;
}

qint16 AbstractDataBuffer::readShort()
{
    if (!hasReadableBytes(2)) {
        logUnderflow(2);
        return -1;
    }
    const qint16 v = getShort(mReaderIndex);
    mReaderIndex += 2;
    return v;
}

qint32 AbstractDataBuffer::readInt()
{
    if (!hasReadableBytes(4)) {
        logUnderflow(4);
        return -1;
    }
    const qint32 v = getInt(mReaderIndex);
    mReaderIndex += 4;
    return v;
}

qint64 AbstractDataBuffer::readLong()
{
    if (!hasReadableBytes(8)) {
        logUnderflow(8);
        return -1;
    }
    const qint64 v = getLong(mReaderIndex);
    mReaderIndex += 8;
    return v;
}

float AbstractDataBuffer::readFloat()
{
    // On underflow readInt gives -1, so the float has all bits set, which is a NaN.
    const qint32 bits = readInt();
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

double AbstractDataBuffer::readDouble()
{
    const qint64 bits = readLong();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

// The 16-bit length at readerIndex, not consumed; -1 when it is not there.
int AbstractDataBuffer::peekCount()
{
    if (!hasReadableBytes(2)) {
        logUnderflow(2);
        return -1;
    }
    return getShort(mReaderIndex);
}

// Consumes a 16-bit length whose bytes all follow; otherwise logs, consumes
// nothing and returns -1. A negative length fails like an underflow.
int AbstractDataBuffer::readLength()
{
    const int pos = mReaderIndex;
    if (!hasReadableBytes(2)) {
        logUnderflow(2);
        return -1;
    }
    const int n = getShort(pos);
    // getShort is signed, so a prefix above 32767 reads as negative. hasReadableBytes(2 + n)
    // counts the prefix too, since readerIndex has not moved yet.
    if (n < 0 || !hasReadableBytes(2 + n)) {
        logAssert(TextReadableLength);
        return -1;
    }
    // readerIndex moves only after both checks pass, so a failure consumes nothing.
    mReaderIndex = pos + 2;
    return n;
}

bool AbstractDataBuffer::readString(QByteArray &s)
{
    const int n = readLength();
    if (n < 0)
        return false;
    s = QByteArray(mData + mReaderIndex, n);
    mReaderIndex += n;
    return true;
}

bool AbstractDataBuffer::readUtf8String(QString &s)
{
    const int n = readLength();
    if (n < 0)
        return false;
    // Invalid UTF-8 becomes replacement characters instead of failing.
    s = QString::fromUtf8(mData + mReaderIndex, n);
    mReaderIndex += n;
    return true;
}

int AbstractDataBuffer::readBytes(char *dst)
{
    return readBytes(dst, std::numeric_limits<int>::max());
}

int AbstractDataBuffer::readBytes(char *dst, int capacity)
{
    // Zero and negative prefixes are handled before readLength. Zero consumes the prefix and
    // returns 0. A negative prefix consumes nothing and returns -1.
    if (hasReadableBytes(2) && getShort(mReaderIndex) <= 0) {
        logAssert(TextLength);
        if (getShort(mReaderIndex) < 0)
            return -1;
        mReaderIndex += 2;
        return 0;
    }
    const int n = readLength();
    if (n < 0)
        return -1;
    // At most capacity bytes are copied. readerIndex still moves past all n, and n is returned
    // even when fewer bytes were copied.
    const int copied = qMin(n, qMax(capacity, 0));
    if (copied > 0)
        std::memcpy(dst, mData + mReaderIndex, size_t(copied));
    mReaderIndex += n;
    return n;
}

int AbstractDataBuffer::readBytes(QByteArray &dst)
{
    dst.clear();
    if (hasReadableBytes(2)) {
        const int n = getShort(mReaderIndex);
        // dst is sized only when the whole block is readable; otherwise the inner call fails and
        // returns -1.
        if (n > 0 && hasReadableBytes(2 + n))
            dst.resize(n);
    }
    const int read = readBytes(dst.data(), dst.size());
    if (read <= 0)
        dst.clear();
    return read;
}

bool AbstractDataBuffer::readRawBytes(char *dst, int n)
{
    if (n <= 0) {
        logAssert(TextLength);
        return false;
    }
    if (!hasReadableBytes(n)) {
        logAssert(TextReadableLength);
        return false;
    }
    std::memcpy(dst, mData + mReaderIndex, size_t(n));
    mReaderIndex += n;
    return true;
}

template<typename T, typename Read> int AbstractDataBuffer::readArray(T *dst, Read read)
{
    // Only the count is checked here. Each element then goes through its own read, which returns
    // its sentinel on underflow.
    const int count = peekCount();
    if (count < 0) {
        // With two readable bytes the count itself is negative; the underflow case was already
        // logged by peekCount. In both cases the prefix stays unconsumed.
        if (hasReadableBytes(2))
            logAssert(TextReadableLength);
        return -1;
    }
    mReaderIndex += 2;
    for (int i = 0; i < count; ++i)
        dst[i] = read();
    return count;
}

template<typename T, typename Read> int AbstractDataBuffer::readArray(QVector<T> &dst, Read read)
{
    const int count = peekCount();
    // The vector is sized from the peeked count before the inner call peeks it again. On failure
    // it is left empty.
    dst.resize(qMax(count, 0));
    if (count < 0) {
        if (hasReadableBytes(2))
            logAssert(TextReadableLength);
        return -1;
    }
    return readArray(dst.data(), read);
}

int AbstractDataBuffer::readShortArray(qint16 *dst)
{
    return readArray(dst, [this] { return readShort(); });
}

int AbstractDataBuffer::readIntArray(qint32 *dst)
{
    return readArray(dst, [this] { return readInt(); });
}

int AbstractDataBuffer::readLongArray(qint64 *dst)
{
    return readArray(dst, [this] { return readLong(); });
}

int AbstractDataBuffer::readFloatArray(float *dst)
{
    return readArray(dst, [this] { return readFloat(); });
}

int AbstractDataBuffer::readDoubleArray(double *dst)
{
    return readArray(dst, [this] { return readDouble(); });
}

int AbstractDataBuffer::readBooleanArray(bool *dst)
{
    return readArray(dst, [this] { return readBoolean(); });
}

int AbstractDataBuffer::readStringArray(QByteArray *dst)
{
    return readArray(dst, [this] {
        QByteArray s;
        // A string that fails to read leaves an empty element.
        readString(s);
        return s;
    });
}

int AbstractDataBuffer::readShortArray(QVector<qint16> &dst)
{
    return readArray(dst, [this] { return readShort(); });
}

int AbstractDataBuffer::readIntArray(QVector<qint32> &dst)
{
    return readArray(dst, [this] { return readInt(); });
}

int AbstractDataBuffer::readLongArray(QVector<qint64> &dst)
{
    return readArray(dst, [this] { return readLong(); });
}

int AbstractDataBuffer::readFloatArray(QVector<float> &dst)
{
    return readArray(dst, [this] { return readFloat(); });
}

int AbstractDataBuffer::readDoubleArray(QVector<double> &dst)
{
    return readArray(dst, [this] { return readDouble(); });
}

int AbstractDataBuffer::readBooleanArray(QVector<bool> &dst)
{
    return readArray(dst, [this] { return readBoolean(); });
}

int AbstractDataBuffer::readStringArray(QVector<QByteArray> &dst)
{
    return readArray(dst, [this] {
        QByteArray s;
        readString(s);
        return s;
    });
}

} // namespace buffer
} // namespace core
} // namespace qorv
