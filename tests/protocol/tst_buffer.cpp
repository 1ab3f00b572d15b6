/*
 * Tests the byte buffers and the CRC-16 helpers. A buffer keeps a reader and a writer index over
 * storage of bufferSize bytes. Writes move the writer index and grow the storage, reads move the
 * reader index, and get/set work at absolute offsets without moving either index. A failed read or
 * write logs an "assert(...)" debug message, which each test expects with ignoreMessage, and
 * returns a false or sentinel result. Failed reads leave the reader index and the output
 * untouched. Strings, blocks and arrays carry a 16-bit count before their contents.
 */
#include "protocol/buffer/crc16.h"
#include "protocol/buffer/databuffer.h"

#include <QtTest>

#include <cmath>
#include <cstring>

using namespace qorv::core::buffer;

namespace {

// Returns only the unread region, from readerIndex for readableBytes bytes, not the whole storage.
QByteArray bytesOf(const AbstractDataBuffer &b)
{
    return QByteArray(b.data() + b.readerIndex(), b.readableBytes());
}

std::unique_ptr<AbstractDataBuffer> makeBuffer(bool littleEndian, int capacity = 16)
{
    // Picks the byte order explicitly; newDataBuffer always gives a little-endian buffer.
    if (littleEndian)
        return std::make_unique<LittleEndianDataBuffer>(capacity);
    return std::make_unique<BigEndianDataBuffer>(capacity);
}

// A buffer holding exactly the given bytes.
std::unique_ptr<AbstractDataBuffer> bufferWith(const QByteArray &bytes)
{
    // Writing is skipped for empty input because a zero-length raw write fails and logs an assert.
    auto b = newDataBuffer(bytes.size());
    if (!bytes.isEmpty())
        b->writeRawBytes(bytes.constData(), bytes.size());
    return b;
}

} // namespace

class tst_Buffer : public QObject {
    Q_OBJECT

private slots:
    void crc16MatchesQChecksum_data();
    void crc16MatchesQChecksum();
    void factorySize_data();
    void factorySize();
    void growth();
    void byteOrder_data();
    void byteOrder();
    void primitivesRoundTrip_data();
    void primitivesRoundTrip();
    void stringsAndBooleans();
    void underflow_data();
    void underflow();
    void indexChecks();
    void discardReadBytes();
    void negativeLengths_data();
    void negativeLengths();
    void shortPayload();
    void arrays();
    void arrayElementUnderflow();
    void overlongWritesStayDecodable();
    void blocks();
    void copyAndClone();
};

// Requests below 32, including zero and negative ones, give the 16-byte minimum. Larger requests
// are used as given; 31 gives 16, not 32.
void tst_Buffer::factorySize_data()
{
    QTest::addColumn<int>("requested");
    QTest::addColumn<int>("size");
    QTest::newRow("5") << 5 << 16;
    QTest::newRow("0") << 0 << 16;
    QTest::newRow("negative") << -4 << 16;
    QTest::newRow("31") << 31 << 16;
    QTest::newRow("32") << 32 << 32;
    QTest::newRow("1MiB") << 0x100000 << 0x100000;
}

void tst_Buffer::factorySize()
{
    QFETCH(int, requested);
    QFETCH(int, size);
    auto b = newDataBuffer(requested);
    QVERIFY(b->isLittleEndian());
    QCOMPARE(b->bufferSize(), size);
    QCOMPARE(b->readerIndex(), 0);
    QCOMPARE(b->writerIndex(), 0);
    // Samples every 97th byte to check that fresh storage starts zeroed without reading all of a 1
    // MiB buffer.
    for (int i = 0; i < size; i += 97)
        QCOMPARE(b->getByte(i), char(0));
}

void tst_Buffer::growth()
{
    QByteArray payload;
    for (int i = 0; i < 40; ++i)
        payload += char(i + 1);

    auto b = newDataBuffer(5);
    // Sixteen bytes fill the 16-byte minimum exactly; the seventeenth doubles it to 32.
    for (int i = 0; i < 16; ++i)
        b->writeByte(payload.at(i));
    QCOMPARE(b->bufferSize(), 16); // full, but the sixteenth byte still fit
    b->writeByte(payload.at(16));
    QCOMPARE(b->bufferSize(), 32);

    auto c = newDataBuffer(5);
    // A single 40-byte write into 16 bytes keeps doubling until it fits: 16, 32, 64.
    c->writeRawBytes(payload.constData(), 40);
    QCOMPARE(c->bufferSize(), 64);
    QCOMPARE(bytesOf(*c), payload);

    // Appends after the growth keep what was there.
    c->writeInt(-1);
    QCOMPARE(bytesOf(*c).left(40), payload);
    QCOMPARE(c->writerIndex(), 44);
}

void tst_Buffer::byteOrder_data()
{
    QTest::addColumn<bool>("littleEndian");
    QTest::addColumn<QByteArray>("expected");
    // Rows show int 0x01020304, short 0x0102 and long 0x0102030405060708 written one after
    // another, byte-reversed in the little-endian row.
    QTest::newRow("little") << true
                            << QByteArray::fromHex("04030201"
                                                   "0201"
                                                   "0807060504030201");
    QTest::newRow("big") << false
                         << QByteArray::fromHex("01020304"
                                                "0102"
                                                "0102030405060708");
}

void tst_Buffer::byteOrder()
{
    QFETCH(bool, littleEndian);
    QFETCH(QByteArray, expected);
    auto b = makeBuffer(littleEndian);
    QCOMPARE(b->isLittleEndian(), littleEndian);
    b->writeInt(0x01020304);
    b->writeShort(0x0102);
    b->writeLong(Q_INT64_C(0x0102030405060708));
    QCOMPARE(bytesOf(*b), expected);
    // Absolute getters at offsets 0, 4 and 6 read the same values back without moving the reader
    // index.
    QCOMPARE(b->getInt(0), 0x01020304);
    QCOMPARE(b->getShort(4), qint16(0x0102));
    QCOMPARE(b->getLong(6), Q_INT64_C(0x0102030405060708));
}

void tst_Buffer::primitivesRoundTrip_data()
{
    QTest::addColumn<bool>("littleEndian");
    QTest::newRow("little") << true;
    QTest::newRow("big") << false;
}

void tst_Buffer::primitivesRoundTrip()
{
    QFETCH(bool, littleEndian);
    // A capacity of 0 becomes 16; the 37 bytes written below force growth in either byte order.
    auto b = makeBuffer(littleEndian, 0);
    b->writeByte(char(-7));
    b->writeShort(-1);
    b->writeShort(0x12345); // only the low 16 bits travel
    b->writeInt(std::numeric_limits<qint32>::min());
    b->writeLong(std::numeric_limits<qint64>::min() + 3);
    b->writeFloat(-1.5f);
    b->writeDouble(3.141592653589793);
    b->writeDouble(std::numeric_limits<double>::infinity());

    QCOMPARE(b->readByte(), char(-7));
    QCOMPARE(b->readShort(), qint16(-1));
    // writeShort(0x12345) kept only the low 16 bits.
    QCOMPARE(b->readShort(), qint16(0x2345));
    QCOMPARE(b->readInt(), std::numeric_limits<qint32>::min());
    QCOMPARE(b->readLong(), std::numeric_limits<qint64>::min() + 3);
    QCOMPARE(b->readFloat(), -1.5f);
    QCOMPARE(b->readDouble(), 3.141592653589793);
    QCOMPARE(b->readDouble(), std::numeric_limits<double>::infinity());
    QCOMPARE(b->readableBytes(), 0);
}

void tst_Buffer::stringsAndBooleans()
{
    auto b = newDataBuffer(32);
    b->writeString(QByteArray("abc"));
    // A two-byte little-endian length of 3, then the raw bytes "abc".
    QCOMPARE(bytesOf(*b), QByteArray::fromHex("0300616263"));

    auto e = newDataBuffer(32);
    e->writeString(QByteArray());
    QCOMPARE(bytesOf(*e), QByteArray::fromHex("0000"));
    QByteArray s("stale");
    // An empty string encodes as length 0, reads back successfully and replaces the old contents.
    QVERIFY(e->readString(s));
    QVERIFY(s.isEmpty());

    auto u = newDataBuffer(32);
    u->writeUtf8String(QStringLiteral("Ölçü"));
    QString text;
    QVERIFY(u->readUtf8String(text));
    QCOMPARE(text, QStringLiteral("Ölçü"));

    auto f = newDataBuffer(32);
    f->writeBoolean(true);
    f->writeBoolean(false);
    f->writeByte(2);
    QCOMPARE(bytesOf(*f), QByteArray::fromHex("010002"));
    QCOMPARE(f->readBoolean(), true);
    QCOMPARE(f->readBoolean(), false);
    // The byte 2 reads as false because only the value 1 counts as true.
    QCOMPARE(f->readBoolean(), false); // only 1 is true
}

void tst_Buffer::underflow_data()
{
    // Each row leaves one byte fewer than the read needs; text is the exact debug message the
    // failing check logs.
    QTest::addColumn<QString>("read");
    QTest::addColumn<int>("available");
    QTest::addColumn<QString>("text");
    QTest::newRow("byte") << "byte" << 0 << "assert( hasReadableBytes(1) )";
    QTest::newRow("boolean") << "boolean" << 0 << "assert( hasReadableBytes(1) )";
    QTest::newRow("short") << "short" << 1 << "assert( hasReadableBytes(2) )";
    QTest::newRow("int") << "int" << 3 << "assert( hasReadableBytes(4) )";
    QTest::newRow("long") << "long" << 7 << "assert( hasReadableBytes(8) )";
    QTest::newRow("float") << "float" << 2 << "assert( hasReadableBytes(4) )";
    QTest::newRow("double") << "double" << 0 << "assert( hasReadableBytes(8) )";
    QTest::newRow("string length") << "string" << 1 << "assert( hasReadableBytes(2) )";
    QTest::newRow("array count") << "intArray" << 1 << "assert( hasReadableBytes(2) )";
    QTest::newRow("raw") << "raw" << 3 << "assert(hasReadableBytes(length)";
}

void tst_Buffer::underflow()
{
    QFETCH(QString, read);
    QFETCH(int, available);
    QFETCH(QString, text);

    // The 2 skipped bytes are valid data, so a failed read that moved back or forward would show
    // up in the readerIndex check at the end.
    auto b = bufferWith(QByteArray(available + 2, char(1)));
    b->skipBytes(2); // failures must not fall back to an earlier position
    QTest::ignoreMessage(QtDebugMsg, qPrintable(text));
    if (read == "byte") {
        QCOMPARE(b->readByte(), char(120));
    } else if (read == "boolean") {
        QCOMPARE(b->readBoolean(), false);
    } else if (read == "short") {
        QCOMPARE(b->readShort(), qint16(-1));
    } else if (read == "int") {
        QCOMPARE(b->readInt(), -1);
    } else if (read == "long") {
        QCOMPARE(b->readLong(), qint64(-1));
    } else if (read == "float") {
        // Failed float and double reads give all bits set; they are compared bit by bit because
        // that pattern is a NaN, and NaN never compares equal.
        const float f = b->readFloat();
        quint32 bits;
        std::memcpy(&bits, &f, sizeof bits);
        QCOMPARE(bits, 0xFFFFFFFFu);
    } else if (read == "double") {
        const double d = b->readDouble();
        quint64 bits;
        std::memcpy(&bits, &d, sizeof bits);
        QCOMPARE(bits, ~quint64(0));
    } else if (read == "string") {
        QByteArray s("kept");
        QVERIFY(!b->readString(s));
        QCOMPARE(s, QByteArray("kept"));
    } else if (read == "intArray") {
        qint32 dst[1] = {42};
        QCOMPARE(b->readIntArray(dst), -1);
        QCOMPARE(dst[0], 42);
    } else if (read == "raw") {
        char dst[4] = {9, 9, 9, 9};
        QVERIFY(!b->readRawBytes(dst, 4));
        QCOMPARE(QByteArray(dst, 4), QByteArray(4, char(9)));
    }
    QCOMPARE(b->readerIndex(), 2);
}

// After two int writes and one int read, the reader is at 4 and the writer at 8 in 16 bytes. Each
// call below breaks one bound, fails and leaves both indices as they were.
void tst_Buffer::indexChecks()
{
    auto b = newDataBuffer(16);
    b->writeInt(1);
    b->writeInt(2);
    b->readInt();

    QTest::ignoreMessage(QtDebugMsg, "assert((pos >= 0 && pos <= mWriterIndex )");
    QVERIFY(!b->setReaderIndex(b->writerIndex() + 1));
    QTest::ignoreMessage(QtDebugMsg, "assert((pos >= 0 && pos <= mWriterIndex )");
    // From reader 4, skipping 5 lands on 9, past writer 8; skipping -5 lands on -1.
    QVERIFY(!b->skipBytes(5));
    QTest::ignoreMessage(QtDebugMsg, "assert((pos >= 0 && pos <= mWriterIndex )");
    QVERIFY(!b->skipBytes(-5));
    QTest::ignoreMessage(QtDebugMsg, "assert( pos >= mReaderIndex && pos <= mBufferSize )");
    // 3 is below the reader at 4; advancing by 9 would reach 17, past the size of 16.
    QVERIFY(!b->setWriterIndex(3));
    QTest::ignoreMessage(QtDebugMsg, "assert( pos >= mReaderIndex && pos <= mBufferSize )");
    QVERIFY(!b->advanceWriterIndex(9));
    QTest::ignoreMessage(QtDebugMsg,
        "assert( readerPos >= 0 && readerPos <= writerPos && writerPos <= mBufferSize )");
    QVERIFY(!b->setIndex(5, 4));
    QTest::ignoreMessage(QtDebugMsg,
        "assert( readerPos >= 0 && readerPos <= writerPos && writerPos <= mBufferSize )");
    QVERIFY(!b->setIndex(0, 17));
    QCOMPARE(b->readerIndex(), 4);
    QCOMPARE(b->writerIndex(), 8);

    QVERIFY(b->setReaderIndex(8));
    // Reaching exactly the buffer size (8 + 8 = 16) is allowed.
    QVERIFY(b->advanceWriterIndex(8));
    QCOMPARE(b->writerIndex(), 16);
    QVERIFY(b->setIndex(0, 0));
    QCOMPARE(b->getInt(4), 2); // bytes stay behind a reset
}

void tst_Buffer::discardReadBytes()
{
    auto b = newDataBuffer(32);
    QByteArray payload;
    for (int i = 0; i < 30; ++i)
        payload += char('A' + i);
    b->writeRawBytes(payload.constData(), payload.size());
    char skipped[10];
    QVERIFY(b->readRawBytes(skipped, 10));
    // The 20 unread bytes move to offset 0 and the indices shift by 10, while the storage size
    // stays at 32.
    b->discardReadBytes();
    QCOMPARE(b->readerIndex(), 0);
    QCOMPARE(b->writerIndex(), 20);
    QCOMPARE(QByteArray(b->data(), 20), payload.mid(10));
    QCOMPARE(b->bufferSize(), 32);
}

void tst_Buffer::negativeLengths_data()
{
    QTest::addColumn<QString>("read");
    QTest::addColumn<QByteArray>("prefix");
    for (const char *read :
        {"string", "bytes", "bytesVector", "shortArray", "stringArray", "doubleVector"}) {
        QTest::newRow(qPrintable(QString::fromLatin1(read) + " 0x8000"))
            << QString::fromLatin1(read) << QByteArray::fromHex("0080");
        QTest::newRow(qPrintable(QString::fromLatin1(read) + " 0xffff"))
            << QString::fromLatin1(read) << QByteArray::fromHex("ffff");
    }
}

// A 16-bit length of 32768 or more is negative: the read fails as an
// underflow would and touches nothing.
void tst_Buffer::negativeLengths()
{
    QFETCH(QString, read);
    QFETCH(QByteArray, prefix);
    // 64 padding bytes follow the length, so the read can fail only because the length is
    // negative, not because data runs short.
    auto b = bufferWith(QByteArray("xyz") + prefix + QByteArray(64, 'p'));
    b->skipBytes(3);
    const int before = b->readerIndex();
    // A pattern is used because each reader logs its own assert text.
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^assert\\("));

    if (read == "string") {
        QByteArray s("kept");
        QVERIFY(!b->readString(s));
        QCOMPARE(s, QByteArray("kept"));
    } else if (read == "bytes") {
        char dst[4] = {1, 2, 3, 4};
        QCOMPARE(b->readBytes(dst, 4), -1);
        QCOMPARE(QByteArray(dst, 4), QByteArray::fromHex("01020304"));
    } else if (read == "bytesVector") {
        QByteArray dst;
        QCOMPARE(b->readBytes(dst), -1);
        QVERIFY(dst.isEmpty());
    } else if (read == "shortArray") {
        qint16 dst[2] = {5, 6};
        QCOMPARE(b->readShortArray(dst), -1);
        QCOMPARE(dst[0], qint16(5));
    } else if (read == "stringArray") {
        QVector<QByteArray> dst(3);
        QCOMPARE(b->readStringArray(dst), -1);
        QVERIFY(dst.isEmpty());
    } else if (read == "doubleVector") {
        QVector<double> dst;
        QCOMPARE(b->readDoubleArray(dst), -1);
        QVERIFY(dst.isEmpty());
    }
    QCOMPARE(b->readerIndex(), before);
}

void tst_Buffer::shortPayload()
{
    // The length says 5, but only 2 bytes follow. The read fails without consuming the length
    // prefix, leaving the reader index at 0.
    auto b = bufferWith(QByteArray::fromHex("05006162"));
    QByteArray s("kept");
    QTest::ignoreMessage(QtDebugMsg, "assert(hasReadableBytes(length)");
    QVERIFY(!b->readString(s));
    QCOMPARE(s, QByteArray("kept"));
    QCOMPARE(b->readerIndex(), 0);

    char dst[8] = {};
    QTest::ignoreMessage(QtDebugMsg, "assert(hasReadableBytes(length)");
    QCOMPARE(b->readBytes(dst, 8), -1);
    QCOMPARE(dst[0], char(0));
    QCOMPARE(b->readerIndex(), 0);
}

void tst_Buffer::arrays()
{
    const QVector<qint16> shorts {-1, 0, 32767};
    const QVector<qint32> ints {1, -2, 0x7fffffff};
    const QVector<qint64> longs {Q_INT64_C(-5), Q_INT64_C(1) << 40};
    const QVector<float> floats {0.5f, -2.25f};
    const QVector<double> doubles {1e300, -0.0};
    const QVector<bool> bools {true, false, true};
    const QVector<QByteArray> strings {"a", "", "ccc"};

    auto b = newDataBuffer(0);
    b->writeShortArray(shorts);
    b->writeIntArray(ints);
    b->writeLongArray(longs);
    b->writeFloatArray(floats);
    b->writeDoubleArray(doubles);
    b->writeBooleanArray(bools);
    b->writeStringArray(strings);
    b->writeIntArray(nullptr, 0);
    // 0300 is the count 3, then -1, 0 and 32767 as little-endian shorts.
    QCOMPARE(bytesOf(*b).left(8), QByteArray::fromHex("0300ffff0000ff7f"));

    // The two ways of reading: the caller sizes the storage from the count
    // first, or lets the vector overload do it.
    const int count = b->readShort();
    QCOMPARE(count, 3);
    // Reading the count and stepping back 2 bytes lets the pointer overload read the same array,
    // count included.
    QVERIFY(b->setReaderIndex(b->readerIndex() - 2));
    std::vector<qint16> rawShorts(size_t(count), 0);
    QCOMPARE(b->readShortArray(rawShorts.data()), 3);
    QCOMPARE(QVector<qint16>(rawShorts.begin(), rawShorts.end()), shorts);

    QVector<qint32> i;
    QVector<qint64> l;
    QVector<float> f;
    QVector<double> d;
    QVector<bool> o;
    QVector<QByteArray> s;
    QCOMPARE(b->readIntArray(i), 3);
    QCOMPARE(b->readLongArray(l), 2);
    QCOMPARE(b->readFloatArray(f), 2);
    QCOMPARE(b->readDoubleArray(d), 2);
    QCOMPARE(b->readBooleanArray(o), 3);
    QCOMPARE(b->readStringArray(s), 3);
    QCOMPARE(i, ints);
    QCOMPARE(l, longs);
    QCOMPARE(f, floats);
    QCOMPARE(d, doubles);
    QVERIFY(std::signbit(d.at(1)));
    QCOMPARE(o, bools);
    QCOMPARE(s, strings);
    // The count-only array written with nullptr and 0 reads back as 0 and empties the vector.
    QCOMPARE(b->readIntArray(i), 0);
    QVERIFY(i.isEmpty());
    QCOMPARE(b->readableBytes(), 0);
}

void tst_Buffer::arrayElementUnderflow()
{
    // Count 3, but only one and a half ints follow: the missing elements
    // take the read sentinel.
    auto b = bufferWith(QByteArray::fromHex("030007000000aaaa"));
    QTest::ignoreMessage(QtDebugMsg, "assert( hasReadableBytes(4) )");
    QTest::ignoreMessage(QtDebugMsg, "assert( hasReadableBytes(4) )");
    QVector<qint32> dst;
    QCOMPARE(b->readIntArray(dst), 3);
    QCOMPARE(dst, (QVector<qint32> {7, -1, -1}));
    QCOMPARE(b->readableBytes(), 2);
}

void tst_Buffer::overlongWritesStayDecodable()
{
    auto b = newDataBuffer(0);
    QTest::ignoreMessage(QtDebugMsg, "assert(length <= 32767)");
    // A 40000-byte string fails the length check, yet its first 32767 bytes are still written with
    // a matching length, so later reads stay in step.
    QVERIFY(!b->writeString(QByteArray(40000, 'x')));
    // Two-byte characters: the cut must not split one.
    QTest::ignoreMessage(QtDebugMsg, "assert(length <= 32767)");
    // ç is two bytes in UTF-8, so 20000 of them make 40000 bytes. Cutting to whole characters
    // keeps 16383, which is 32766 bytes, under the 32767 limit.
    QVERIFY(!b->writeUtf8String(QString(20000, QChar(0x00E7))));
    QTest::ignoreMessage(QtDebugMsg, "assert(length <= 32767)");
    QVERIFY(!b->writeIntArray(QVector<qint32>(40000, 3)));
    // The marker must read back last, showing that each cut write left a well-formed record.
    b->writeInt(0x5A5A5A5A);

    QByteArray s;
    QVERIFY(b->readString(s));
    QCOMPARE(s.size(), 32767);
    QString u;
    QVERIFY(b->readUtf8String(u));
    QCOMPARE(u, QString(16383, QChar(0x00E7)));
    QVector<qint32> ints;
    QCOMPARE(b->readIntArray(ints), 32767);
    QCOMPARE(b->readInt(), 0x5A5A5A5A);
}

void tst_Buffer::blocks()
{
    auto b = newDataBuffer(0);
    const char value[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    QVERIFY(b->writeBytes(value, 10));
    QTest::ignoreMessage(QtDebugMsg, "assert(length > 0)");
    QVERIFY(!b->writeBytes(value, -3));
    QTest::ignoreMessage(QtDebugMsg, "assert(length > 0)");
    QVERIFY(!b->writeRawBytes(value, 0));
    // Two bytes of length and 10 of data from the first block, plus 2 more bytes left by the
    // rejected calls.
    QCOMPARE(b->writerIndex(), 2 + 10 + 2);

    // A bounded read copies what fits and steps over the rest.
    char dst[8] = {};
    // The return value is the full block length of 10; only 8 bytes are copied, and the reader
    // still skips all 12.
    QCOMPARE(b->readBytes(dst, 8), 10);
    QCOMPARE(QByteArray(dst, 8), QByteArray(value, 8));
    QCOMPARE(b->readerIndex(), 12);
    QTest::ignoreMessage(QtDebugMsg, "assert(length > 0)");
    // The next read meets the 2 bytes left by the rejected calls, logs the length assert and
    // returns 0.
    QCOMPARE(b->readBytes(dst, 8), 0);
    QCOMPARE(b->readableBytes(), 0);

    b->writeBytes(value, 4);
    QByteArray block;
    QCOMPARE(b->readBytes(block), 4);
    QCOMPARE(block, QByteArray(value, 4));
}

void tst_Buffer::copyAndClone()
{
    auto big = std::make_unique<BigEndianDataBuffer>(16);
    big->writeInt(0x01020304);
    big->readByte();
    // The clone keeps byte order, indices and size but has storage of its own, so later writes to
    // the source do not reach it.
    auto copy = cloneDataBuffer(*big);
    QVERIFY(!copy->isLittleEndian());
    QCOMPARE(copy->readerIndex(), 1);
    QCOMPARE(copy->writerIndex(), 4);
    QCOMPARE(copy->bufferSize(), 16);
    QVERIFY(copy->data() != big->data());
    big->setInt(0, 0);
    QCOMPARE(copy->getInt(0), 0x01020304);

    auto little = newDataBuffer(64);
    little->writeLong(9);
    auto littleCopy = cloneDataBuffer(*little);
    QVERIFY(littleCopy->isLittleEndian());
    QCOMPARE(littleCopy->bufferSize(), 64);
    QCOMPARE(littleCopy->readLong(), qint64(9));
}

void tst_Buffer::crc16MatchesQChecksum_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("123456789") << QByteArray("123456789");
    // A fixed linear congruential generator makes the same pseudo-random bytes on every run.
    QByteArray random(131071, Qt::Uninitialized);
    quint32 x = 12345;
    for (char &c : random) {
        x = x * 1103515245u + 12345u;
        c = char(x >> 16);
    }
    // Sizes on either side of 8, 16, 65536 and 131071 bytes.
    for (int size : {1, 7, 8, 9, 15, 16, 65535, 65536, 131071})
        QTest::newRow(qPrintable(QStringLiteral("%1 bytes").arg(size))) << random.left(size);
}

void tst_Buffer::crc16MatchesQChecksum()
{
    QFETCH(QByteArray, data);
    using namespace qorv::core::buffer;
    // Qt's qChecksum defaults to the ISO 3309 CRC-16, so the two must agree for every input, the
    // empty one included.
    QCOMPARE(crc16Iso3309(data.constData(), data.size()), qChecksum(data.constData(), uint(data.size())));
    // In pieces of uneven length.
    quint16 crc = Crc16Start;
    // Feeding 1001-byte pieces through update and then finish must equal the one-shot result. For
    // empty data the loop never runs, and finish alone must give the empty checksum.
    for (int at = 0; at < data.size(); at += 1001)
        crc = crc16Iso3309Update(crc, data.constData() + at, qMin(1001, data.size() - at));
    QCOMPARE(crc16Iso3309Finish(crc), qChecksum(data.constData(), uint(data.size())));
    // Also pins a fixed value for this input, independent of qChecksum.
    if (data == "123456789")
        QCOMPARE(crc16Iso3309(data.constData(), data.size()), quint16(0x906E));
}

// No QApplication object is needed since these tests use no event loop.
QTEST_APPLESS_MAIN(tst_Buffer)
#include "tst_buffer.moc"
