/*
 * Tests the binary message frame: header fields set through setters are encoded on demand into a
 * start byte, a 4-byte length, the header, the parameters and an end byte, all little-endian, and
 * setBuffer decodes such a frame back into the fields. A small subclass adds one 64-bit parameter
 * through writeParameters and readParameters, showing how typed messages build on the generic one.
 * The tests cover the cached encoding and when it is rebuilt, raw parameters of unknown types,
 * deep copies, truncated frames, and the TessarApi facade that creates acceptors and ambassadors
 * through installed factories.
 */
#include "protocol/buffer/abstractdatabuffer.h"
#include "protocol/msg/message.h"
#include "protocol/msg/tessarapi.h"

#include <QtTest>

#include <memory>
#include <vector>

using qorv::qRti::msg::Message;

namespace {

// A type with one parameter, laid out like the clock update (msgId 2).
class ClockLike : public Message {
public:
    ClockLike()
    {
        setMsgId(2);
        setName("ClockLike");
    }
    // Copies the generic message and then decodes its buffer, so readParameters fills version from
    // the bytes after the header.
    explicit ClockLike(const Message &m)
        : Message(m)
    {
        readMessage();
    }
    // Unsigned here but written as a signed long, so 0xFFFFFFFFFFFFFFFF goes out as -1 and the
    // cast back restores it.
    quint64 version = 0;

private:
    void writeParameters() override { buffer()->writeLong(qint64(version)); }
    void readParameters() override { version = quint64(buffer()->readLong()); }
};

// Reading the buffer encodes the message first when the cached frame is stale, and the QByteArray
// copy keeps the bytes apart from any later re-encoding.
QByteArray frameOf(Message &m)
{
    return QByteArray(m.getBuffer(), m.getBufferSize());
}

} // namespace

// Stand-ins for the transport objects: the facade only hands out pointers.
namespace qorv {
namespace qRti {
namespace srvr {
class ClientAcceptor { };
} // namespace srvr
namespace amb {
class Ambassador { };
} // namespace amb
} // namespace qRti
} // namespace qorv

// Each private slot is a test case that QtTest runs in declaration order.
class tst_Message : public QObject {
    Q_OBJECT

private slots:
    void defaults();
    void emptyFrame();
    void clockUpdateBytes();
    void headerSetterReencodes();
    void setBufferDecodesSignedHeader();
    void unknownTypeRoundTrip();
    void typedConversion();
    void copyIsDeep();
    void toBytes();
    void shortFrameGivesSentinels();
    void tessarApi();
};

// -1 is the unset value for all six header fields, and a default message has no encoded frame and
// an empty toString.
void tst_Message::defaults()
{
    Message m;
    QCOMPARE(m.getMsgId(), -1);
    QCOMPARE(m.getSenderId(), -1);
    QCOMPARE(m.getReceiverId(), -1);
    QCOMPARE(m.getNodeId(), -1);
    QCOMPARE(m.getTime(), qint64(-1));
    QCOMPARE(m.getTransactionId(), qint64(-1));
    QCOMPARE(m.getName(), QByteArray("AbstractMessage"));
    QVERIFY(!m.isPeriodic());
    QVERIFY(!m.isEncoded());
    QVERIFY(m.toString().isEmpty());
    QCOMPARE(Message::StartOfMessageCell, char(0x13));
    QCOMPARE(Message::EndOfMessageCell, char(0xEC));
    QCOMPARE(Message::SizeOfMsgFrame + Message::SizeOfMsgDataFrame, Message::SizeOfAllFrame);
}

// Worked layout: start byte 13, length 0x1a = 26 (32 bytes minus the start, length and end bytes),
// msgId 25 = 0x19, then sender, receiver and node in 2, 2 and 4 bytes and time and transaction id
// in 8 bytes each, so node 0x01020304 appears as 04030201.
void tst_Message::emptyFrame()
{
    Message m;
    m.setMsgId(25);
    m.setSenderId(3);
    m.setReceiverId(0);
    m.setNodeId(0x01020304);
    m.setTime(-1);
    m.setTransactionId(Q_INT64_C(0x1122334455667788));
    QCOMPARE(m.getBufferSize(), 32);
    QVERIFY(m.isEncoded());
    QCOMPARE(frameOf(m),
        QByteArray::fromHex("13"
                            "1a000000"
                            "1900"
                            "0300"
                            "0000"
                            "04030201"
                            "ffffffffffffffff"
                            "8877665544332211"
                            "ec"));
}

// The 8-byte parameter raises the frame to 40 bytes and the length to 0x22 = 34, and time 1000
// appears as e803 followed by zeros.
void tst_Message::clockUpdateBytes()
{
    ClockLike m;
    m.setSenderId(0);
    m.setReceiverId(0);
    m.setNodeId(7);
    m.setTime(1000);
    m.setTransactionId(5);
    m.version = 9;
    QCOMPARE(frameOf(m),
        QByteArray::fromHex("13"
                            "22000000"
                            "0200"
                            "0000"
                            "0000"
                            "07000000"
                            "e803000000000000"
                            "0500000000000000"
                            "0900000000000000"
                            "ec"));
}

void tst_Message::headerSetterReencodes()
{
    ClockLike m;
    m.setNodeId(1);
    m.version = 4;
    const QByteArray first = frameOf(m);
    // Parameter setters do not invalidate: the cached frame is sent again.
    m.version = 5;
    QCOMPARE(frameOf(m), first);
    // A header setter does, and the new frame carries every current field.
    m.setNodeId(2);
    const QByteArray second = frameOf(m);
    // Byte 11 is the low byte of nodeId and byte 31 the low byte of version, which follows the
    // 8-byte transaction id ending at byte 30.
    QCOMPARE(second.size(), 40);
    QCOMPARE(second.at(11), char(2));
    QCOMPARE(second.at(31), char(5));
}

// Two-byte fields decode as signed, so ffff is -1, feff is -2 and 0080 is -32768; the time bytes
// give 0x8000000000000001, the minimum plus one. The frame read back equals the input, so decoding
// keeps the received bytes as the cached encoding.
void tst_Message::setBufferDecodesSignedHeader()
{
    const QByteArray frame = QByteArray::fromHex("13"
                                                 "1a000000"
                                                 "ffff"
                                                 "feff"
                                                 "0080"
                                                 "ffffffff"
                                                 "0100000000000080"
                                                 "feffffffffffffff"
                                                 "ec");
    Message m;
    m.setBuffer(frame.constData(), frame.size());
    QVERIFY(m.isEncoded());
    QCOMPARE(m.getMsgId(), -1);
    QCOMPARE(m.getSenderId(), -2);
    QCOMPARE(m.getReceiverId(), -32768);
    QCOMPARE(m.getNodeId(), -1);
    QCOMPARE(m.getTime(), std::numeric_limits<qint64>::min() + 1);
    QCOMPARE(m.getTransactionId(), qint64(-2));
    QCOMPARE(frameOf(m), frame);
}

void tst_Message::unknownTypeRoundTrip()
{
    const QByteArray params = QByteArray::fromHex("0102030405060708090a0b");
    QByteArray frame = QByteArray::fromHex("13") + QByteArray(4, 0)
        + QByteArray::fromHex("f401" // msgId 500: no class of its own
                              "0500"
                              "0000"
                              "2a000000"
                              "0000000000000000"
                              "0900000000000000")
        + params + QByteArray::fromHex("ec");
    // The length is the frame size minus 6 for the start, length and end bytes: 43 - 6 = 37, which
    // fits the low byte while the other three stay zero.
    frame[1] = char(frame.size() - 6);

    Message m;
    m.setBuffer(frame.constData(), frame.size());
    QCOMPARE(m.getMsgId(), 500);
    QCOMPARE(frameOf(m), frame);

    // Re-encoded after a header change (as when one message goes to several
    // connections) the parameters are kept byte for byte.
    m.setNodeId(43);
    QVERIFY(!m.isEncoded());
    QByteArray expected = frame;
    expected[11] = char(43);
    QCOMPARE(frameOf(m), expected);
    m.setNodeId(44);
    m.setTransactionId(10);
    expected[11] = char(44);
    // Byte 23 is the low byte of the transaction id.
    expected[23] = char(10);
    QCOMPARE(frameOf(m), expected);
}

// An all-ones version checks that the unsigned-to-signed cast is undone exactly, and the typed
// copy re-encodes to the same frame that was sent.
void tst_Message::typedConversion()
{
    ClockLike sent;
    sent.setTransactionId(77);
    sent.version = Q_UINT64_C(0xFFFFFFFFFFFFFFFF);
    const QByteArray frame = frameOf(sent);

    Message generic;
    generic.setBuffer(frame.constData(), frame.size());
    ClockLike received(generic);
    QCOMPARE(received.getTransactionId(), qint64(77));
    QCOMPARE(received.version, Q_UINT64_C(0xFFFFFFFFFFFFFFFF));
    QCOMPARE(frameOf(received), frame);
}

// Changing the original after copying must not reach copy or assigned, so both copy construction
// and assignment duplicate the frame rather than share it.
void tst_Message::copyIsDeep()
{
    const QByteArray frame = QByteArray::fromHex("13"
                                                 "1c000000"
                                                 "0700"
                                                 "0100"
                                                 "0000"
                                                 "05000000"
                                                 "0000000000000000"
                                                 "0000000000000000"
                                                 "abcd"
                                                 "ec");
    Message original;
    original.setBuffer(frame.constData(), frame.size());
    Message copy(original);
    Message assigned;
    assigned = original;
    original.setNodeId(99);
    QCOMPARE(frameOf(original).at(11), char(99));
    QCOMPARE(frameOf(copy), frame);
    QCOMPARE(frameOf(assigned), frame);
    QCOMPARE(copy.getNodeId(), 5);

    // Messages are queued-signal arguments.
    const QVariant v = QVariant::fromValue(copy);
    // The message must survive storage in a QVariant by value, keeping its decoded msgId.
    QCOMPARE(v.value<Message>().getMsgId(), 7);
}

// toBytes lists every byte after the start marker as lowercase hex without leading zeros, so 1a is
// the length 26 and ff the low byte of transaction id 255.
void tst_Message::toBytes()
{
    Message m;
    m.setMsgId(1);
    m.setSenderId(0);
    m.setReceiverId(0);
    m.setNodeId(0);
    m.setTime(0);
    m.setTransactionId(255);
    QCOMPARE(m.toBytes(),
        QStringLiteral("Bytes{1a,0,0,0,1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,ff,0,0,0,0,0,0,0,ec}"));
}

// The truncated frame holds the start byte, the length, msgId 2, sender 3 and one byte of
// receiver; fields with no bytes left stay -1, and each failed readable-bytes check is logged as a
// debug message that ignoreMessage expects.
void tst_Message::shortFrameGivesSentinels()
{
    const QByteArray truncated = QByteArray::fromHex("131a0000000200030004");
    Message m;
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^assert\\( hasReadableBytes"));
    m.setBuffer(truncated.constData(), truncated.size());
    QCOMPARE(m.getMsgId(), 2);
    QCOMPARE(m.getSenderId(), 3);
    QCOMPARE(m.getNodeId(), -1);
    QCOMPARE(m.getTransactionId(), qint64(-1));

    const QByteArray tiny = QByteArray::fromHex("1322");
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^assert\\( hasReadableBytes"));
    m.setBuffer(tiny.constData(), tiny.size());
    // Two bytes cannot hold the length, so msgId is -1 although the previous call set it to 2,
    // meaning setBuffer resets the fields before decoding.
    QCOMPARE(m.getMsgId(), -1);
}

void tst_Message::tessarApi()
{
    using qorv::qRti::TessarApi;
    using qorv::qRti::amb::Ambassador;
    using qorv::qRti::srvr::ClientAcceptor;
    // Static vectors own the created objects, so the raw pointers handed out stay valid and the
    // lambdas need no captures.
    static std::vector<std::unique_ptr<ClientAcceptor>> acceptors;
    static std::vector<std::unique_ptr<Ambassador>> ambassadors;
    TessarApi::setAcceptorFactory([]() {
        acceptors.push_back(std::make_unique<ClientAcceptor>());
        return acceptors.back().get();
    });
    TessarApi::setAmbassadorFactory([]() {
        ambassadors.push_back(std::make_unique<Ambassador>());
        return ambassadors.back().get();
    });

    // Before initialize both creators return null without calling the factories.
    QVERIFY(!TessarApi::isInitialized());
    QVERIFY(!TessarApi::newClientAcceptor());
    QVERIFY(!TessarApi::newAmbassador());
    QVERIFY(acceptors.empty());

    QVERIFY(TessarApi::initialize());
    // initialize succeeds only the first time.
    QVERIFY(!TessarApi::initialize());
    ClientAcceptor *acceptor = TessarApi::newClientAcceptor();
    QVERIFY(acceptor);
    // The acceptor is created once and then returned again, while each ambassador call makes a new
    // object that is tracked in creation order until released.
    QCOMPARE(TessarApi::newClientAcceptor(), acceptor);

    Ambassador *first = TessarApi::newAmbassador();
    Ambassador *second = TessarApi::newAmbassador();
    QVERIFY(first && second && first != second);
    QCOMPARE(TessarApi::ambassadors(), (QList<Ambassador *> {first, second}));
    TessarApi::releaseAmbassador(first);
    QCOMPARE(TessarApi::ambassadors(), QList<Ambassador *> {second});

    // After removeAcceptor the old pointer is reported by removedAcceptor and the next request
    // builds a fresh acceptor.
    TessarApi::removeAcceptor();
    QCOMPARE(TessarApi::removedAcceptor(), acceptor);
    ClientAcceptor *fresh = TessarApi::newClientAcceptor();
    QVERIFY(fresh && fresh != acceptor);
    TessarApi::finalize();
    // finalize leaves the facade marked as initialized.
    QVERIFY(TessarApi::isInitialized());
    QCOMPARE(TessarApi::SERVER_ID, 0);
    QCOMPARE(TessarApi::UNKNOWN_RECEIVER_ID, -3);
}

// Runs the tests without creating any application object.
QTEST_APPLESS_MAIN(tst_Message)
#include "tst_message.moc"
