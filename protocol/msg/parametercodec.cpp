/*
 * ParameterWriter appends the parameter encodings to a data buffer, cutting strings, blocks and
 * 16-bit-counted arrays to MaxShort. ParameterReader reads them back from a buffer that holds the
 * frame from index 0, with its reader index at the parameters. It bounds every field by mEnd, the
 * end cell position derived from the frame's length field, and take() is the single check: the
 * first field that does not fit clears mOk, and later reads return sentinels without moving the
 * reader. The free functions format values for the messages' toString().
 */
#include "protocol/msg/parametercodec.h"

#include "protocol/buffer/abstractdatabuffer.h"
#include "protocol/msg/message.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace qorv {
namespace qRti {
namespace msg {

// Decoding failures of single messages are debug chatter; switch on with
// QT_LOGGING_RULES="zd.protocol.catalogue.debug=true".
Q_LOGGING_CATEGORY(lcCatalogue, "zd.protocol.catalogue", QtInfoMsg)

using core::buffer::AbstractDataBuffer;

namespace {

constexpr int MaxShort = AbstractDataBuffer::MaxShortLength;

// The sentinels the buffer returns for a read that does not fit.
constexpr qint8 ByteSentinel = 120;

// All 32 bits set, a NaN, so a failed f32 compares unequal even to itself; memcpy copies the bits
// without type punning.
float floatSentinel()
{
    const quint32 bits = 0xffffffffu;
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

double doubleSentinel()
{
    const quint64 bits = ~quint64(0);
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

// Cuts UTF-8 to at most max bytes without splitting a character.
QByteArray utf8Cut(const QString &s, int max)
{
    QByteArray bytes = s.toUtf8();
    if (bytes.size() <= max)
        return bytes;
    // Index max is the first dropped byte; stepping back over continuation bytes (10xxxxxx) moves
    // the cut before a lead byte. For max 5 with a three-byte character at 4..6, at(5) is a
    // continuation byte, so n becomes 4 and the whole character goes.
    int n = max;
    while (n > 0 && (uchar(bytes.at(n)) & 0xc0) == 0x80)
        --n;
    qCWarning(lcCatalogue) << "string of" << bytes.size() << "bytes cut to" << n
                           << "bytes to fit its 16-bit length";
    bytes.truncate(n);
    return bytes;
}

} // namespace

void ParameterWriter::i8(int v)
{
    mBuffer.writeByte(char(v));
}

void ParameterWriter::boolean(bool v)
{
    mBuffer.writeBoolean(v);
}

void ParameterWriter::i16(int v)
{
    mBuffer.writeShort(v);
}

void ParameterWriter::i32(qint32 v)
{
    mBuffer.writeInt(v);
}

void ParameterWriter::i64(qint64 v)
{
    mBuffer.writeLong(v);
}

void ParameterWriter::f32(float v)
{
    mBuffer.writeFloat(v);
}

void ParameterWriter::f64(double v)
{
    mBuffer.writeDouble(v);
}

void ParameterWriter::str(const QString &s)
{
    // The length written is the UTF-8 byte count, not the character count; an empty string writes
    // only a zero length.
    const QByteArray bytes = utf8Cut(s, MaxShort);
    mBuffer.writeShort(bytes.size());
    if (!bytes.isEmpty())
        mBuffer.writeRawBytes(bytes.constData(), bytes.size());
}

void ParameterWriter::block(const QByteArray &bytes)
{
    block(bytes.constData(), bytes.size());
}

void ParameterWriter::block(const char *bytes, int n)
{
    if (n > MaxShort) {
        qCWarning(lcCatalogue) << "block of" << n << "bytes cut to" << MaxShort;
        n = MaxShort;
    }
    mBuffer.writeShort(n);
    if (n > 0)
        mBuffer.writeRawBytes(bytes, n);
}

void ParameterWriter::reserve(qint64 n)
{
    // A hint only: nonpositive or very large n is ignored, and the result of ensureWritable is not
    // checked.
    if (n > 0 && n <= std::numeric_limits<int>::max() / 2)
        mBuffer.ensureWritable(int(n));
}

// The returned bytes already count as written, so the caller must fill all n of them; a later
// write that grows the buffer may move them.
char *ParameterWriter::claim(int n)
{
    if (n < 0 || !mBuffer.ensureWritable(n))
        return nullptr;
    char *at = mBuffer.data() + mBuffer.writerIndex();
    mBuffer.advanceWriterIndex(n);
    return at;
}

bool ParameterWriter::isLittleEndian() const
{
    return mBuffer.isLittleEndian();
}

// The 32-bit length is never cut, unlike block().
void ParameterWriter::raw32(const QByteArray &bytes)
{
    mBuffer.writeInt(bytes.size());
    if (!bytes.isEmpty())
        mBuffer.writeRawBytes(bytes.constData(), bytes.size());
}

// For 40000 items this returns 32767, and the array writers then write only the first 32767.
int ParameterWriter::arrayCount(int size)
{
    if (size <= MaxShort)
        return size;
    qCWarning(lcCatalogue) << "array of" << size << "elements cut to" << MaxShort;
    return MaxShort;
}

void ParameterWriter::i16Array(const QVector<qint16> &items)
{
    const int n = arrayCount(items.size());
    mBuffer.writeShort(n);
    for (int i = 0; i < n; ++i)
        mBuffer.writeShort(items.at(i));
}

void ParameterWriter::i32Array(const QVector<qint32> &items)
{
    const int n = arrayCount(items.size());
    mBuffer.writeShort(n);
    for (int i = 0; i < n; ++i)
        mBuffer.writeInt(items.at(i));
}

void ParameterWriter::i64Array(const QVector<qint64> &items)
{
    const int n = arrayCount(items.size());
    mBuffer.writeShort(n);
    for (int i = 0; i < n; ++i)
        mBuffer.writeLong(items.at(i));
}

void ParameterWriter::f32Array(const QVector<float> &items)
{
    const int n = arrayCount(items.size());
    mBuffer.writeShort(n);
    for (int i = 0; i < n; ++i)
        mBuffer.writeFloat(items.at(i));
}

void ParameterWriter::f64Array(const QVector<double> &items)
{
    const int n = arrayCount(items.size());
    mBuffer.writeShort(n);
    for (int i = 0; i < n; ++i)
        mBuffer.writeDouble(items.at(i));
}

void ParameterWriter::boolArray(const QVector<bool> &items)
{
    const int n = arrayCount(items.size());
    mBuffer.writeShort(n);
    for (int i = 0; i < n; ++i)
        mBuffer.writeBoolean(items.at(i));
}

void ParameterWriter::strArray(const QStringList &items)
{
    const int n = arrayCount(items.size());
    mBuffer.writeShort(n);
    for (int i = 0; i < n; ++i)
        str(items.at(i));
}

ParameterReader::ParameterReader(AbstractDataBuffer &buffer)
    : mBuffer(buffer)
{
    // The parameters end where the frame's length field says the end cell is.
    // A buffer too short for the header has no parameters at all.
    const int begin = buffer.readerIndex();
    const int writer = buffer.writerIndex();
    // Reader not past the header: mEnd equals begin, so remaining() is 0 and every read fails.
    if (begin < Message::ParametersOffset) {
        mEnd = begin;
        return;
    }
    // getInt is absolute, so the buffer must hold the frame from index 0. The end cell sits at 5 +
    // length: length 26 gives 31, the parameters offset, so there are no parameters.
    qint64 end = qint64(buffer.getInt(Message::LengthOffset)) + Message::HeaderOffset;
    // A length pointing before the reader or past the written bytes falls back to taking the last
    // written byte as the end cell.
    if (end < begin || end > writer)
        end = writer > begin ? writer - 1 : begin;
    mEnd = int(end);
}

int ParameterReader::remaining() const
{
    return mEnd - mBuffer.readerIndex();
}

// A short peek returns null but, unlike skip, leaves ok() true.
const char *ParameterReader::peek(int n) const
{
    if (!mOk || n < 0 || n > remaining())
        return nullptr;
    return mBuffer.data() + mBuffer.readerIndex();
}

void ParameterReader::skip(int n)
{
    if (take(n, "bytes"))
        mBuffer.skipBytes(n);
}

bool ParameterReader::isLittleEndian() const
{
    return mBuffer.isLittleEndian();
}

// Checks without consuming; a negative n never fits, which callers use to force a failure with a
// log line. Once mOk is false this returns false without logging again.
bool ParameterReader::take(int n, const char *what)
{
    if (!mOk)
        return false;
    if (n >= 0 && n <= remaining())
        return true;
    qCDebug(lcCatalogue) << "message too short for" << what << "of" << n << "bytes at"
                         << mBuffer.readerIndex();
    mOk = false;
    return false;
}

qint8 ParameterReader::i8()
{
    // Each fixed-size read returns its sentinel when its bytes are missing, and the reader does
    // not move.
    return take(1, "i8") ? qint8(mBuffer.readByte()) : ByteSentinel;
}

bool ParameterReader::boolean()
{
    return take(1, "bool") ? mBuffer.readBoolean() : false;
}

qint16 ParameterReader::i16()
{
    return take(2, "i16") ? mBuffer.readShort() : qint16(-1);
}

qint32 ParameterReader::i32()
{
    return take(4, "i32") ? mBuffer.readInt() : -1;
}

qint64 ParameterReader::i64()
{
    return take(8, "i64") ? mBuffer.readLong() : -1;
}

float ParameterReader::f32()
{
    return take(4, "f32") ? mBuffer.readFloat() : floatSentinel();
}

double ParameterReader::f64()
{
    return take(8, "f64") ? mBuffer.readDouble() : doubleSentinel();
}

QString ParameterReader::str()
{
    const QByteArray bytes = block();
    return QString::fromUtf8(bytes);
}

QByteArray ParameterReader::block(int maxBytes)
{
    if (!take(2, "length"))
        return QByteArray();
    // The length is peeked, not consumed, so a failing block leaves the reader at its length
    // field.
    const int n = mBuffer.getShort(mBuffer.readerIndex());
    // The two length bytes and the payload must both fit: with 10 bytes left, a length of 9 needs
    // 11 and fails. take() is then called only to log and clear ok().
    if (n < 0 || n > remaining() - 2) {
        take(n < 0 ? -1 : n + 2, "block");
        return QByteArray();
    }
    mBuffer.skipBytes(2);
    // The whole block is consumed even when only maxBytes are kept.
    const int kept = maxBytes >= 0 && maxBytes < n ? maxBytes : n;
    QByteArray bytes(mBuffer.data() + mBuffer.readerIndex(), kept);
    mBuffer.skipBytes(n);
    return bytes;
}

int ParameterReader::block(char *dst, int capacity)
{
    if (!take(2, "length"))
        return -1;
    const int n = mBuffer.getShort(mBuffer.readerIndex());
    if (n < 0 || n > remaining() - 2) {
        take(n < 0 ? -1 : n + 2, "block");
        return -1;
    }
    mBuffer.skipBytes(2);
    // A negative capacity copies nothing; the return can be below the block length, and the rest
    // of the block is skipped.
    const int kept = std::min(n, std::max(capacity, 0));
    if (kept > 0)
        std::memcpy(dst, mBuffer.data() + mBuffer.readerIndex(), size_t(kept));
    mBuffer.skipBytes(n);
    return kept;
}

QByteArray ParameterReader::raw32()
{
    const qint32 n = i32();
    // A zero length gives an empty array with ok() still true; a negative one is forced to fail.
    if (!mOk || n <= 0) {
        if (n < 0)
            take(-1, "raw32");
        return QByteArray();
    }
    if (!take(n, "raw32"))
        return QByteArray();
    QByteArray bytes(mBuffer.data() + mBuffer.readerIndex(), n);
    mBuffer.skipBytes(n);
    return bytes;
}

int ParameterReader::arrayCount(int elementBytes)
{
    if (!take(2, "count"))
        return -1;
    const int n = mBuffer.getShort(mBuffer.readerIndex());
    // For 100 i64 elements the count needs 800 bytes after its own 2.
    if (n < 0 || qint64(n) * elementBytes > remaining() - 2) {
        take(n < 0 ? -1 : n * elementBytes + 2, "array");
        return -1;
    }
    mBuffer.skipBytes(2);
    return n;
}

// Unlike arrayCount, the i32 count is consumed even when rejected. The minimum element size lets a
// count fail before anything is allocated: 1000000 with minElementBytes 4 needs 4000000 bytes
// left.
int ParameterReader::listCount(int minElementBytes)
{
    const qint32 n = i32();
    if (!mOk)
        return -1;
    if (n < 0 || qint64(n) * minElementBytes > remaining()) {
        qCDebug(lcCatalogue) << "list count" << n << "does not fit the" << remaining()
                             << "bytes left";
        mOk = false;
        return -1;
    }
    return n;
}

// A failed count (-1) gives an empty vector; reserve only sees a count already checked against the
// remaining bytes.
template<typename T, typename Read> static QVector<T> readArray(int count, Read read)
{
    QVector<T> items;
    if (count <= 0)
        return items;
    items.reserve(count);
    for (int i = 0; i < count; ++i)
        items.append(read());
    return items;
}

QVector<qint16> ParameterReader::i16Array()
{
    return readArray<qint16>(arrayCount(2), [this] { return i16(); });
}

QVector<qint32> ParameterReader::i32Array()
{
    return readArray<qint32>(arrayCount(4), [this] { return i32(); });
}

QVector<qint64> ParameterReader::i64Array()
{
    return readArray<qint64>(arrayCount(8), [this] { return i64(); });
}

QVector<float> ParameterReader::f32Array()
{
    return readArray<float>(arrayCount(4), [this] { return f32(); });
}

QVector<double> ParameterReader::f64Array()
{
    return readArray<double>(arrayCount(8), [this] { return f64(); });
}

QVector<bool> ParameterReader::boolArray()
{
    return readArray<bool>(arrayCount(1), [this] { return boolean(); });
}

QStringList ParameterReader::strArray()
{
    // Each string takes at least its 2 length bytes.
    const QVector<QString> items = readArray<QString>(arrayCount(2), [this] { return str(); });
    return QStringList(items.toList());
}

QString numberText(double v)
{
    return QString::number(v, 'g', 6);
}

QString numberText(float v)
{
    return QString::number(double(v), 'g', 6);
}

// Joined with commas and no spaces, the same separator as the generic template.
template<> QString joinedNumbers(const QVector<float> &items)
{
    QStringList parts;
    for (float item : items)
        parts.append(numberText(item));
    return parts.join(QLatin1Char(','));
}

template<> QString joinedNumbers(const QVector<double> &items)
{
    QStringList parts;
    for (double item : items)
        parts.append(numberText(item));
    return parts.join(QLatin1Char(','));
}

template<> QString joinedNumbers(const QVector<bool> &items)
{
    QStringList parts;
    for (bool item : items)
        parts.append(item ? QStringLiteral("1") : QStringLiteral("0"));
    return parts.join(QLatin1Char(','));
}

QString joinedBytes(const QByteArray &bytes)
{
    QStringList parts;
    // Bytes are read as signed, so 0xff prints as -1.
    for (char c : bytes)
        parts.append(QString::number(int(qint8(c))));
    return parts.join(QLatin1Char(','));
}

QString braced(const QString &items)
{
    return QLatin1Char('{') + items + QLatin1Char('}');
}

} // namespace msg
} // namespace qRti
} // namespace qorv
