/*
 * Checks ValueCodec, which turns a QVariant into the raw bytes of a numbered value type and back.
 * Each round-trip row encodes into an 8-byte buffer pre-filled with 0xaa and compares the bytes as
 * hex. It derives the type's width from where the filler starts, then decodes and checks the
 * value, meta type, text and double form. Other tables cover unknown type numbers and values the
 * codec cannot store; for those, encode must fail and leave the buffer as it was. A last table
 * covers conversions between kinds, such as text or doubles into integer types.
 */
#include "core/records/records.h"
#include "live/shm/valuecodec.h"

#include <QtTest>

#include <cmath>

// Value bytes as hex text, e.g. "33 44 11 22 aa aa aa aa".
static QString hex(const unsigned char *b)
{
    // Always reads exactly eight bytes, the widest encoding, so callers pass a full value buffer;
    // toHex with a separator gives lowercase pairs joined by spaces.
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(b), 8).toHex(' '));
}

// A data-driven QtTest case: each slot with a _data twin runs once per row added there.
class tst_ValueCodec : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void roundTrip_data();
    void roundTrip();
    void unknownType_data();
    void unknownType();
    void rejectsValuesThatDoNotFit_data();
    void rejectsValuesThatDoNotFit();
    void convertsBetweenKinds_data();
    void convertsBetweenKinds();
};

void tst_ValueCodec::roundTrip_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("bytes"); // untouched bytes stay 0xaa
    QTest::addColumn<int>("metaType");
    QTest::addColumn<int>("width");

    const auto row = [](const char *name, int type, const QVariant &v, const char *bytes) {
        // The width is the position of the first "aa aa" divided by three, since each byte takes
        // three characters. "ff fe aa ..." gives 6 / 3 = 2 and "01 aa ..." gives 3 / 3 = 1; a row
        // not ending in filler uses all 8 bytes. In UInt32WordSwap's "cc dd aa bb aa aa ..." the
        // value byte aa is not matched, because the search needs two pairs in a row, so the result
        // is 12 / 3 = 4.
        const QString b = QString::fromLatin1(bytes);
        // Bytes past the encoding's width keep the 0xaa filler.
        const int width
            = b.endsWith(QLatin1String("aa")) ? b.indexOf(QLatin1String("aa aa")) / 3 : 8;
        // The expected meta type is the input's own, so decode must return the same Qt type that
        // went in, e.g. qint16 for Int16 rather than int.
        QTest::newRow(name) << type << v << b << v.userType() << width;
    };
    // Big-endian is the plain order: -2 as a 16-bit two's complement value is 0xfffe, stored high
    // byte first.
    row("Int16", Int16, QVariant::fromValue(qint16(-2)), "ff fe aa aa aa aa aa aa");
    row("UInt16", UInt16, QVariant::fromValue(quint16(0xabcd)), "ab cd aa aa aa aa aa aa");
    row("Int32", Int32, QVariant(0x11223344), "11 22 33 44 aa aa aa aa");
    // -100000 is 0xfffe7960 in 32-bit two's complement, written high byte first.
    row("Int32 negative", Int32, QVariant(-100000), "ff fe 79 60 aa aa aa aa");
    row("UInt32", UInt32, QVariant(0xfffffffeu), "ff ff ff fe aa aa aa aa");
    row("Int64", Int64, QVariant(qint64(-2)), "ff ff ff ff ff ff ff fe");
    row("UInt64", UInt64, QVariant(quint64(0x0102030405060708ull)), "01 02 03 04 05 06 07 08");
    // 1.5f has the IEEE 754 single-precision bit pattern 0x3fc00000, so Float32 stores the float's
    // bits, not a converted integer.
    row("Float32", Float32, QVariant(1.5f), "3f c0 00 00 aa aa aa aa");
    row("Float64", Float64, QVariant(1.0), "3f f0 00 00 00 00 00 00");
    // The LE types store the low byte first: 0x1234 becomes 34 12.
    row("Int16LE", Int16LE, QVariant::fromValue(qint16(0x1234)), "34 12 aa aa aa aa aa aa");
    row("UInt16LE", UInt16LE, QVariant::fromValue(quint16(0xfffe)), "fe ff aa aa aa aa aa aa");
    // WordSwap types keep each 16-bit word big-endian but put the low word first: 0x11223344
    // becomes 3344 then 1122.
    row("Int32WordSwap", Int32WordSwap, QVariant(0x11223344), "33 44 11 22 aa aa aa aa");
    row("UInt32WordSwap", UInt32WordSwap, QVariant(0xaabbccddu), "cc dd aa bb aa aa aa aa");
    // For 64 bits all four words are reversed: 7788, 5566, 3344, 1122.
    row("Int64WordSwap", Int64WordSwap, QVariant(qint64(0x1122334455667788ll)),
        "77 88 55 66 33 44 11 22");
    row("UInt64WordSwap", UInt64WordSwap, QVariant(quint64(0xf0e0d0c0b0a09080ull)),
        "90 80 b0 a0 d0 c0 f0 e0");
    // -2.5f is 0xc0200000, so the word-swapped float begins with its low word 0000.
    row("Float32WordSwap", Float32WordSwap, QVariant(-2.5f), "00 00 c0 20 aa aa aa aa");
    row("Float64WordSwap", Float64WordSwap, QVariant(1.0), "00 00 00 00 00 00 3f f0");
    // Bool takes one byte, 01 for true and 00 for false.
    row("Bool true", Bool, QVariant(true), "01 aa aa aa aa aa aa aa");
    row("Bool false", Bool, QVariant(false), "00 aa aa aa aa aa aa aa");
}

void tst_ValueCodec::roundTrip()
{
    QFETCH(int, type);
    QFETCH(QVariant, value);
    QFETCH(QString, bytes);
    QFETCH(int, metaType);
    QFETCH(int, width);

    unsigned char b[8];
    // The filler makes any byte the encoder writes past its width show up in the hex comparison.
    std::fill(b, b + 8, 0xaa);
    QVERIFY(ValueCodec::encode(value, type, b));
    QCOMPARE(hex(b), bytes);
    QCOMPARE(ValueCodec::byteCount(type), width);

    // Decoding reads the buffer just written, so this half also proves decode uses the same byte
    // order and width as encode.
    const QVariant decoded = ValueCodec::decode(b, type);
    QCOMPARE(decoded.userType(), metaType);
    QCOMPARE(decoded, value);
    QCOMPARE(decoded.toString(), value.toString());
    QCOMPARE(ValueCodec::decodeToDouble(b, type), value.toDouble());
}

// Type numbers the codec treats as unknown, including a negative one.
void tst_ValueCodec::unknownType_data()
{
    QTest::addColumn<int>("type");
    QTest::newRow("17") << 17;
    QTest::newRow("255") << 255;
    QTest::newRow("-1") << -1;
}

void tst_ValueCodec::unknownType()
{
    QFETCH(int, type);
    // A pattern other than the filler lets the later check see that a failed encode wrote nothing.
    unsigned char b[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    QVERIFY(!ValueCodec::decode(b, type).isValid());
    // An unknown type decodes to an invalid QVariant and to NaN rather than to a number.
    QVERIFY(std::isnan(ValueCodec::decodeToDouble(b, type)));
    QVERIFY(!ValueCodec::encode(QVariant(1), type, b));
    QCOMPARE(hex(b), QStringLiteral("01 02 03 04 05 06 07 08"));
    // byteCount reports 0 for an unknown type.
    QCOMPARE(ValueCodec::byteCount(type), 0);
}

void tst_ValueCodec::rejectsValuesThatDoNotFit_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QVariant>("value");
    // 40000 is above the Int16 maximum of 32767.
    QTest::newRow("Int16 overflow") << int(Int16) << QVariant(40000);
    // Doubles are rounded before the range check: -32768.6 rounds to -32769, one below the Int16
    // minimum, so encode fails even though truncation would fit.
    QTest::newRow("Int16 from large double") << int(Int16LE) << QVariant(-32768.6);
    QTest::newRow("UInt16 negative") << int(UInt16) << QVariant(-1);
    // 2^32 is one more than the largest UInt32, 4294967295.
    QTest::newRow("UInt32 too big") << int(UInt32WordSwap) << QVariant(qint64(1) << 32);
    QTest::newRow("Int32 text") << int(Int32) << QVariant(QStringLiteral("abc"));
    QTest::newRow("UInt64 negative") << int(UInt64) << QVariant(qint64(-1));
    QTest::newRow("Int64 NaN") << int(Int64) << QVariant(std::nan(""));
    // 2^63 is one past the largest qint64, 9223372036854775807, and is exactly representable as a
    // double.
    QTest::newRow("Int64 2^63") << int(Int64WordSwap) << QVariant(9223372036854775808.0);
    // 1e40 exceeds the largest finite float, about 3.4e38, so encode fails and writes nothing.
    QTest::newRow("Float32 beyond range") << int(Float32) << QVariant(1e40);
    // Bool refuses NaN, while the doubles 0 and 7 convert (see convertsBetweenKinds).
    QTest::newRow("Bool NaN") << int(Bool) << QVariant(std::nan(""));
    // A null QVariant fails even for Float64, which does accept NaN.
    QTest::newRow("invalid") << int(Float64) << QVariant();
}

void tst_ValueCodec::rejectsValuesThatDoNotFit()
{
    QFETCH(int, type);
    QFETCH(QVariant, value);
    unsigned char b[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    QVERIFY(!ValueCodec::encode(value, type, b));
    // A failed encode leaves every byte as it was.
    QCOMPARE(hex(b), QStringLiteral("01 02 03 04 05 06 07 08"));
}

void tst_ValueCodec::convertsBetweenKinds_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QVariant>("decoded");
    // 12.6 rounds to the nearest integer, 13, rather than truncating to 12.
    QTest::newRow("double rounds to Int16")
        << int(Int16) << QVariant(12.6) << QVariant::fromValue(qint16(13));
    // Spaces around a number in text are accepted.
    QTest::newRow("text to Int32")
        << int(Int32) << QVariant(QStringLiteral(" 42 ")) << QVariant(42);
    // The UInt64 maximum, 2^64-1, cannot be held exactly by a double, so the text must be parsed
    // as an integer to round-trip.
    QTest::newRow("text to UInt64 max")
        << int(UInt64) << QVariant(QStringLiteral("18446744073709551615"))
        << QVariant(quint64(~0ull));
    QTest::newRow("Int64 min") << int(Int64) << QVariant(std::numeric_limits<qint64>::min())
                               << QVariant(std::numeric_limits<qint64>::min());
    // An int stored as Float32 decodes as a float (3.0f), not as the int it came from.
    QTest::newRow("int to Float32") << int(Float32) << QVariant(3) << QVariant(3.0f);
    QTest::newRow("double 0 to Bool") << int(Bool) << QVariant(0.0) << QVariant(false);
    // Any nonzero number becomes true.
    QTest::newRow("int 7 to Bool") << int(Bool) << QVariant(7) << QVariant(true);
    // The text false becomes false rather than failing.
    QTest::newRow("text false to Bool")
        << int(Bool) << QVariant(QStringLiteral("false")) << QVariant(false);
    QTest::newRow("bool to UInt16")
        << int(UInt16) << QVariant(true) << QVariant::fromValue(quint16(1));
    // Float64 accepts NaN; the invalid decoded column marks this row for the NaN branch below.
    QTest::newRow("NaN to Float64") << int(Float64) << QVariant(std::nan("")) << QVariant();
}

void tst_ValueCodec::convertsBetweenKinds()
{
    QFETCH(int, type);
    QFETCH(QVariant, value);
    QFETCH(QVariant, decoded);
    unsigned char b[8] = {};
    QVERIFY(ValueCodec::encode(value, type, b));
    const QVariant back = ValueCodec::decode(b, type);
    if (!decoded.isValid()) { // NaN never compares equal
        QVERIFY(std::isnan(back.toDouble()));
        return;
    }
    // The decoded meta type follows the target type, not the input's, e.g. quint16 for a bool
    // given to UInt16.
    QCOMPARE(back.userType(), decoded.userType());
    QCOMPARE(back, decoded);
}

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication, as no GUI types are used.
QTEST_GUILESS_MAIN(tst_ValueCodec)
#include "tst_valuecodec.moc"
