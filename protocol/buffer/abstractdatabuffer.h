#pragma once

// Growable byte buffer with a read position and a write position. Every
// encoded message of the client protocol lives in one. The byte order of the
// multi-byte primitives is chosen by the concrete class; the sequential reads
// and writes here are built on those primitives only.
//
// Nothing throws: a read that cannot be satisfied logs a fixed text to the
// debug log (category "zd.protocol.buffer") and returns a sentinel without
// moving readerIndex; a rejected index change leaves the state unchanged.
// Strings and blocks hold at most 32767 bytes, arrays 32767 elements, since
// their 16-bit length is read as signed.

#include <QtGlobal>

class QByteArray;
class QString;
template<typename T> class QVector;

namespace qorv {
namespace core {
namespace buffer {

class AbstractDataBuffer {
public:
    // Largest length or count a 16-bit prefix can carry.
    static constexpr int MaxShortLength = 32767;

    explicit AbstractDataBuffer(int capacity);
    AbstractDataBuffer(const AbstractDataBuffer &other);
    AbstractDataBuffer &operator=(const AbstractDataBuffer &other);
    virtual ~AbstractDataBuffer();

    virtual bool isLittleEndian() const = 0;
    // Absolute access: unchecked, indexes untouched.
    virtual qint16 getShort(int pos) const = 0;
    virtual qint32 getInt(int pos) const = 0;
    virtual qint64 getLong(int pos) const = 0;
    virtual void setShort(int pos, int v) = 0;
    virtual void setInt(int pos, qint32 v) = 0;
    virtual void setLong(int pos, qint64 v) = 0;

    int readerIndex() const { return mReaderIndex; }
    int writerIndex() const { return mWriterIndex; }
    int bufferSize() const { return mBufferSize; }
    int readableBytes() const { return mWriterIndex - mReaderIndex; }
    bool hasReadableBytes(int n) const { return n >= 0 && n <= mWriterIndex - mReaderIndex; }

    bool setIndex(int readerPos, int writerPos);
    bool setReaderIndex(int pos);
    bool skipBytes(int n);
    bool setWriterIndex(int pos);
    bool advanceWriterIndex(int n);
    void discardReadBytes();
    // False when the buffer cannot grow that far (over 2 GiB, or out of memory).
    bool ensureWritable(int n) { return n <= mBufferSize - mWriterIndex || grow(n); }

    char getByte(int pos) const { return mData[pos]; }
    char *data() { return mData; }
    const char *data() const { return mData; }

    // Sequential writes. They return false when nothing or not everything
    // could be written; an over-long string, block or array is cut to 32767
    // so that the rest of the message stays decodable.
    bool writeByte(char c);
    bool writeBoolean(bool b);
    bool writeShort(int v);
    bool writeInt(qint32 v);
    bool writeLong(qint64 v);
    bool writeFloat(float f);
    bool writeDouble(double d);
    bool writeString(const QByteArray &s);
    bool writeString(const char *s, int length);
    // UTF-8 form of s; cut at a character boundary when over 32767 bytes.
    bool writeUtf8String(const QString &s);
    bool writeBytes(const char *p, int n);
    bool writeRawBytes(const char *p, int n);

    bool writeShortArray(const qint16 *items, int count);
    bool writeIntArray(const qint32 *items, int count);
    bool writeLongArray(const qint64 *items, int count);
    bool writeFloatArray(const float *items, int count);
    bool writeDoubleArray(const double *items, int count);
    bool writeBooleanArray(const bool *items, int count);
    bool writeStringArray(const QByteArray *items, int count);
    bool writeShortArray(const QVector<qint16> &items);
    bool writeIntArray(const QVector<qint32> &items);
    bool writeLongArray(const QVector<qint64> &items);
    bool writeFloatArray(const QVector<float> &items);
    bool writeDoubleArray(const QVector<double> &items);
    bool writeBooleanArray(const QVector<bool> &items);
    bool writeStringArray(const QVector<QByteArray> &items);

    // Sequential reads; sentinels on underflow as documented above.
    char readByte(); // 120
    bool readBoolean(); // false
    qint16 readShort(); // -1
    qint32 readInt(); // -1
    qint64 readLong(); // -1
    float readFloat(); // all bits set
    double readDouble(); // all bits set
    // s is emptied and filled only when the whole string is readable.
    bool readString(QByteArray &s);
    bool readUtf8String(QString &s);
    // Returns the block length n (-1 when unreadable). The one-argument form
    // copies all n bytes: the caller must have sized dst by peeking the
    // length. The bounded form copies at most capacity bytes and skips the rest.
    int readBytes(char *dst);
    int readBytes(char *dst, int capacity);
    int readBytes(QByteArray &dst);
    bool readRawBytes(char *dst, int n);

    // Array reads return the element count, or -1 when the count is
    // unreadable or negative. The pointer forms write count elements into
    // caller storage; the QVector forms size the vector themselves.
    int readShortArray(qint16 *dst);
    int readIntArray(qint32 *dst);
    int readLongArray(qint64 *dst);
    int readFloatArray(float *dst);
    int readDoubleArray(double *dst);
    int readBooleanArray(bool *dst);
    int readStringArray(QByteArray *dst);
    int readShortArray(QVector<qint16> &dst);
    int readIntArray(QVector<qint32> &dst);
    int readLongArray(QVector<qint64> &dst);
    int readFloatArray(QVector<float> &dst);
    int readDoubleArray(QVector<double> &dst);
    int readBooleanArray(QVector<bool> &dst);
    int readStringArray(QVector<QByteArray> &dst);

private:
    bool grow(int n);
    int readLength();
    int peekCount();
    int clampLength(int n);
    template<typename T, typename Read> int readArray(T *dst, Read read);
    template<typename T, typename Read> int readArray(QVector<T> &dst, Read read);
    template<typename T, typename Write> bool writeArray(const T *items, int count, Write write);

    int mReaderIndex = 0;
    int mWriterIndex = 0;
    int mBufferSize = 0;
    char *mData = nullptr;
};

} // namespace buffer
} // namespace core
} // namespace qorv
