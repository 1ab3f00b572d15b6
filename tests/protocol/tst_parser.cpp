/*
 * Unit tests for MessageParser, which gathers bytes from addData() or readFrom(), hands out whole
 * frames through nextMessage(), counts the bytes it drops while looking for the next start cell,
 * and stops with FrameTooLarge once a frame announces more than its limit. The helpers build
 * frames by hand: start cell, 4-byte little-endian length, 2-byte msgId, 16 zero bytes, 8-byte
 * transaction id, parameters and end cell, so an empty frame is 32 bytes. drain() collects every
 * ready frame, and feed() replays one stream in fixed-size pieces to show that where the reads are
 * cut changes nothing.
 */
#include "protocol/msg/messageparser.h"

#include <QtTest>

using qorv::qRti::msg::Message;
using qorv::qRti::msg::MessageParser;

namespace {

// n little-endian bytes of v.
QByteArray le(qint64 v, int n)
{
    // Each pass shifts the value down by one more byte and keeps the low 8 bits, so negative
    // values come out in two's complement; for v = 258 and n = 2 the bytes are 02 01.
    QByteArray bytes;
    for (int i = 0; i < n; ++i)
        bytes += char(quint64(v) >> (8 * i));
    return bytes;
}

// A frame with the given msgId, transactionId and parameter bytes.
QByteArray frame(int msgId, qint64 transactionId, const QByteArray &params = QByteArray())
{
    // The length counts msgId, the 16 zero bytes, the transaction id and the parameters (26 +
    // params), so the whole frame is length + 6; with 8 parameter bytes the length is 34 and the
    // frame 40 bytes.
    return QByteArray::fromHex("13") + le(26 + params.size(), 4) + le(msgId, 2) + QByteArray(16, 0)
        + le(transactionId, 8) + params + QByteArray::fromHex("ec");
}

// A start cell announcing length, then filler up to 32 bytes.
QByteArray fakeStart(qint32 length)
{
    // 32 bytes in all, the size of an empty frame, so the parser has a full header to judge; the
    // 0x11 filler is neither a start cell nor an end cell.
    return QByteArray::fromHex("13") + le(length, 4) + QByteArray(27, 0x11);
}

QList<qint64> drain(MessageParser &parser)
{
    QList<qint64> ids;
    // One Message is reused for every frame, and the loop stops at the first false, so a single
    // call empties everything that is complete so far.
    Message m;
    while (parser.nextMessage(m))
        ids << m.getTransactionId();
    return ids;
}

// Feeds the stream in chunks, as addData() calls or, with throughDevice, as
// reads from a device (the way connections feed their parser).
QList<qint64> feed(
    MessageParser &parser, const QByteArray &stream, int chunk, bool throughDevice = false)
{
    QList<qint64> ids;
    for (int pos = 0; pos < stream.size(); pos += chunk) {
        // The last piece may be shorter than chunk; n clips it to what is left of the stream.
        const int n = qMin(chunk, stream.size() - pos);
        if (throughDevice) {
            // A fresh QBuffer per piece holds only that piece, so readFrom() has to take exactly n
            // bytes; a shorter read ends the feed early and the caller's comparison then fails.
            QBuffer device;
            device.setData(stream.constData() + pos, n);
            device.open(QIODevice::ReadOnly);
            if (parser.readFrom(device) != n)
                return ids;
        } else {
            parser.addData(stream.constData() + pos, n);
        }
        // Draining after each piece checks that a frame comes out as soon as its last byte
        // arrives, not only at the end of the stream.
        ids += drain(parser);
    }
    return ids;
}

} // namespace

class tst_Parser : public QObject {
    Q_OBJECT

private slots:
    void oneByteAtATime();
    void framesAreCopiedWhole();
    void streams_data();
    void streams();
    void chunking_data();
    void chunking();
    void shortBufferWaits();
    void oversizedFrames_data();
    void oversizedFrames();
    void frameAtTheLimit();
    void bigFrameAndCompaction();
};

void tst_Parser::oneByteAtATime()
{
    const QByteArray f = frame(2, 5, QByteArray::fromHex("0900000000000000"));
    MessageParser parser;
    Message m;
    // Every proper prefix is incomplete, so nextMessage() must refuse each time; the index in the
    // failure text shows which byte broke it.
    for (int i = 0; i < f.size() - 1; ++i) {
        parser.addData(f.constData() + i, 1);
        QVERIFY2(!parser.nextMessage(m), qPrintable(QString::number(i)));
    }
    parser.addData(f.constData() + f.size() - 1, 1);
    QVERIFY(parser.nextMessage(m));
    QVERIFY(!parser.nextMessage(m));
    QCOMPARE(m.getMsgId(), 2);
    QCOMPARE(m.getTransactionId(), qint64(5));
    // Zero buffered bytes shows that the frame was taken out whole and nothing is left behind.
    QCOMPARE(parser.bufferedBytes(), 0);
}

void tst_Parser::framesAreCopiedWhole()
{
    // A start cell and an end cell inside the parameters change nothing.
    const QByteArray params = QByteArray::fromHex("13ec13") + QByteArray(40, char(0xEC));
    // The length field decides where the frame ends, so start and end cells inside the parameters
    // are not treated as frame borders, and the buffer compares equal to the whole input frame,
    // cells included.
    const QByteArray f = frame(777, 1, params);
    MessageParser parser;
    parser.addData(f.constData(), f.size());
    Message m;
    QVERIFY(parser.nextMessage(m));
    QCOMPARE(QByteArray(m.getBuffer(), m.getBufferSize()), f);
    QCOMPARE(m.getMsgId(), 777);
}

void tst_Parser::streams_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QList<qint64>>("expected");
    // Bytes the parser dropped while resynchronising; each row checks the exact count.
    QTest::addColumn<qint64>("skipped");

    const QByteArray a = frame(2, 1, QByteArray(8, 0));
    const QByteArray b = frame(15, 2, QByteArray(100, 'x'));
    const QByteArray c = frame(25, 3);
    QTest::newRow("two in one read") << a + b << QList<qint64> {1, 2} << qint64(0);
    QTest::newRow("three garbage bytes")
        << QByteArray("\x01\x02\x03") + a << QList<qint64> {1} << qint64(3);
    QTest::newRow("garbage between")
        << a + QByteArray(50, 'g') + c << QList<qint64> {1, 3} << qint64(50);
    // All 32 bytes of the fake start are dropped, then frame b is found right behind them.
    QTest::newRow("negative length") << fakeStart(-5) + b << QList<qint64> {2} << qint64(32);
    // Lengths 10 and 0 are below the 26 an empty frame announces; each 32-byte fake is dropped
    // whole, 64 bytes in all.
    QTest::newRow("length too short for a header")
        << fakeStart(10) + fakeStart(0) + c << QList<qint64> {3} << qint64(64);
    QByteArray wrongEnd = b;
    wrongEnd[wrongEnd.size() - 1] = 0x00;
    // Once the byte at the announced end is not the end cell, the whole of b counts as skipped and
    // a still parses.
    QTest::newRow("wrong end cell") << wrongEnd + a << QList<qint64> {1} << qint64(wrongEnd.size());
    // A frame that lost its end cell: the next frame's start cell sits where
    // the end cell should be, and that frame must still come out.
    QByteArray truncated = b;
    truncated.chop(1);
    // Only the truncated bytes count as skipped, so a's start cell, sitting where b's end cell
    // should be, is not swallowed.
    QTest::newRow("lost end cell")
        << truncated + a + c << QList<qint64> {1, 3} << qint64(truncated.size());
    // No start cell anywhere, so all 100 bytes are dropped and nothing is returned.
    QTest::newRow("only garbage") << QByteArray(100, 0x55) << QList<qint64> {} << qint64(100);
}

void tst_Parser::streams()
{
    QFETCH(QByteArray, stream);
    QFETCH(QList<qint64>, expected);
    QFETCH(qint64, skipped);
    MessageParser parser;
    // addData() returns true here because none of these streams sets an error.
    QVERIFY(parser.addData(stream.constData(), stream.size()));
    QCOMPARE(drain(parser), expected);
    QCOMPARE(parser.skippedBytes(), skipped);
    QCOMPARE(parser.error(), MessageParser::NoError);
}

void tst_Parser::chunking_data()
{
    QTest::addColumn<int>("chunk");
    QTest::addColumn<bool>("throughDevice");
    // Sizes around 32, the size of an empty frame, cut headers in every possible place; 1 << 20 is
    // larger than the whole stream, so it arrives in one read.
    for (int chunk : {1, 2, 5, 31, 32, 33, 64, 1000, 1 << 20}) {
        QTest::newRow(qPrintable(QString::number(chunk))) << chunk << false;
        QTest::newRow(qPrintable(QStringLiteral("%1 from a device").arg(chunk))) << chunk << true;
    }
}

// However the stream is cut into reads, the same frames come out in order.
void tst_Parser::chunking()
{
    QFETCH(int, chunk);
    QFETCH(bool, throughDevice);
    QByteArray stream;
    QList<qint64> expected;
    for (int i = 0; i < 200; ++i) {
        // Before every 17th frame come 1 to 5 garbage bytes, so resynchronisation happens in the
        // middle of the chunked stream.
        if (i % 17 == 0)
            stream += QByteArray(i % 5 + 1, char(i));
        // Parameters full of 0x13 put false start cells in every body, and i * 7 % 300 gives
        // bodies of 0 to 299 bytes.
        stream += frame(i % 40, i, QByteArray(i * 7 % 300, char(0x13)));
        expected << i;
    }
    MessageParser parser;
    QCOMPARE(feed(parser, stream, chunk, throughDevice), expected);
}

void tst_Parser::shortBufferWaits()
{
    const QByteArray f = frame(2, 9);
    MessageParser parser;
    // 31 of the 32 bytes: one short of a whole empty frame, so the parser must wait and keep
    // everything rather than skip.
    parser.addData(f.constData(), 31);
    Message m;
    QVERIFY(!parser.nextMessage(m));
    QCOMPARE(parser.bufferedBytes(), 31);
    QCOMPARE(parser.skippedBytes(), qint64(0));
    parser.addData(f.constData() + 31, 1);
    QVERIFY(parser.nextMessage(m));
    QCOMPARE(m.getTransactionId(), qint64(9));
}

void tst_Parser::oversizedFrames_data()
{
    QTest::addColumn<int>("limit");
    QTest::addColumn<qint32>("length");
    // 0x7fffffff + 6 does not fit in a qint32, which is why rejectedFrameSize() is read as qint64.
    QTest::newRow("2 GiB announced") << int(Message::MaxMessageSize) << qint32(0x7fffffff);
    QTest::newRow("just over 2 GiB") << int(Message::MaxMessageSize) << qint32(0x7ffffffa);
    QTest::newRow("client limit") << MessageParser::ClientFrameLimit << qint32(20 * 1024 * 1024);
    QTest::newRow("client limit, 2 GiB") << MessageParser::ClientFrameLimit << qint32(0x7fffffff);
}

void tst_Parser::oversizedFrames()
{
    QFETCH(int, limit);
    QFETCH(qint32, length);
    MessageParser parser(limit);
    const QByteArray start = fakeStart(length);
    parser.addData(start.constData(), start.size());
    Message m;
    QVERIFY(!parser.nextMessage(m));
    QCOMPARE(parser.error(), MessageParser::FrameTooLarge);
    // The reported size is the whole frame, length + 6, not just the announced length.
    QCOMPARE(parser.rejectedFrameSize(), qint64(length) + 6);
    // Nothing was reserved for what was only announced, and the parser stays
    // stopped until its owner clears it.
    const QByteArray next = frame(2, 1);
    // While the error stands, addData() refuses new bytes and buffering stays at the 32 bytes of
    // the fake start.
    QVERIFY(!parser.addData(next.constData(), next.size()));
    QVERIFY(!parser.nextMessage(m));
    QCOMPARE(parser.bufferedBytes(), 32);

    // clear() both resets the error and empties the buffer, after which a normal frame parses
    // again.
    parser.clear();
    QCOMPARE(parser.error(), MessageParser::NoError);
    QVERIFY(parser.addData(next.constData(), next.size()));
    QVERIFY(parser.nextMessage(m));
}

void tst_Parser::frameAtTheLimit()
{
    const QByteArray f = frame(31, 4, QByteArray(1000, 'r'));
    // A limit equal to the frame size still accepts the frame, so the limit is inclusive.
    MessageParser exact(f.size());
    exact.addData(f.constData(), f.size());
    Message m;
    QVERIFY(exact.nextMessage(m));
    QCOMPARE(m.getBufferSize(), f.size());

    MessageParser under(f.size() - 1);
    // Only 40 bytes are given, yet the error comes at once: the announced length is checked
    // against the limit before the body arrives.
    under.addData(f.constData(), 40);
    QVERIFY(!under.nextMessage(m));
    QCOMPARE(under.error(), MessageParser::FrameTooLarge);
}

void tst_Parser::bigFrameAndCompaction()
{
    // A 3 MiB report grows the stream buffer; a long run of small frames
    // afterwards does not.
    const QByteArray big = frame(31, 1, QByteArray(3 * 1024 * 1024, 'R'));
    QByteArray stream = big;
    QList<qint64> expected {1};
    for (int i = 0; i < 20000; ++i) {
        stream += frame(2, i + 2, QByteArray(8, char(i)));
        expected << i + 2;
    }
    MessageParser parser;
    QList<qint64> got;
    Message m;
    // 4096-byte reads, so the 3 MiB frame builds up over many calls before it comes out.
    for (int pos = 0; pos < stream.size(); pos += 4096) {
        parser.addData(stream.constData() + pos, qMin(4096, stream.size() - pos));
        while (parser.nextMessage(m)) {
            if (got.isEmpty())
                QCOMPARE(QByteArray(m.getBuffer(), m.getBufferSize()), big);
            got << m.getTransactionId();
        }
    }
    QCOMPARE(got, expected);
    // After 20000 small frames nothing is left, so the space used by the big frame was given back.
    QCOMPARE(parser.bufferedBytes(), 0);
}

QTEST_APPLESS_MAIN(tst_Parser)
#include "tst_parser.moc"
