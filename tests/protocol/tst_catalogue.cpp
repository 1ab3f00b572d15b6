/*
 * Tests a message catalogue that turns frames into typed messages and back. Each typed message is
 * encoded to a frame, read back from bytes, rebuilt as its class from the message id, and
 * re-encoded; the new frame must match the first one byte for byte. The helpers in the first
 * anonymous namespace build frames by hand: a fixed 31-byte header, the parameter bytes, one
 * trailing byte, and a rewritten length field. This lets tests feed exact, truncated, malformed or
 * random parameters. samples() provides one filled message of each type, shared by the round-trip,
 * stream and truncation tests. Hex rows fix the wire layout of selected types, and the last tests
 * cover catalogue lookup by id, copies, and fields that are never sent.
 */
#include "protocol/msg/alarmmessages.h"
#include "protocol/msg/authmessages.h"
#include "protocol/msg/connectionmessages.h"
#include "protocol/msg/federationmessages.h"
#include "protocol/msg/filemessages.h"
#include "protocol/msg/jsondatamessage.h"
#include "protocol/msg/legacymessages.h"
#include "protocol/msg/messagecatalogue.h"
#include "protocol/msg/messageparser.h"
#include "protocol/msg/querymessages.h"
#include "protocol/msg/tagmessages.h"
#include "protocol/user/clientinfomessagedata.h"

#include <QRandomGenerator>
#include <QSharedPointer>
#include <QtTest>

#include <cstring>

using namespace qorv::qRti::user;
using qorv::qRti::msg::Message;

using MessagePtr = QSharedPointer<CatalogueMessage>;
// Registers the shared-pointer type with Qt's meta-type system so that QTest::addColumn and QFETCH
// can carry messages as data-row values.
Q_DECLARE_METATYPE(MessagePtr)

namespace {

// Size of the fixed header in front of the parameters. clockUpdateFrame adds it up: 1 leading
// byte, 4 length bytes, three 16-bit ids (2+2+2), a 32-bit node id, then 64-bit time and 64-bit
// transaction id, giving 31.
constexpr int HeaderBytes = 31;

// Returns only the parameter bytes of an encoded message by dropping the 31-byte header and the
// single trailing byte. For the 40-byte clock update frame this leaves 8 bytes, the 64-bit project
// version.
QByteArray paramsOf(Message &m)
{
    const QByteArray frame = m.toFrame();
    // The extra -1 removes the trailing frame byte. Without it, every parameter comparison would
    // include that byte.
    return frame.mid(HeaderBytes, frame.size() - HeaderBytes - 1);
}

// A whole frame around the given parameter bytes.
QByteArray frameWith(int msgId, const QByteArray &params)
{
    // A plain Message with fixed header values. Only the id and the parameters change between the
    // frames built here.
    Message header;
    header.setMsgId(msgId);
    header.setSenderId(3);
    header.setReceiverId(0);
    header.setNodeId(1);
    header.setTime(1000);
    header.setTransactionId(77);
    // The header-only frame still has its trailing byte. Inserting at HeaderBytes therefore places
    // the parameters in front of that byte, not after it.
    QByteArray frame = header.toFrame();
    frame.insert(HeaderBytes, params);
    // The length field must be rewritten because the inserted parameters made the frame longer.
    // With this formula, a 40-byte frame gets length 34, the same value ClockUpdateMessage writes
    // itself in clockUpdateFrame.
    const qint32 length = frame.size() - Message::SizeOfMsgFrame;
    // Writes the 32-bit length little-endian into bytes 1 to 4, lowest byte first, matching the
    // "22000000" layout in clockUpdateFrame.
    for (int i = 0; i < 4; ++i)
        frame[1 + i] = char((length >> (8 * i)) & 0xff);
    return frame;
}

// The frame as a receiver sees it: cut from a stream, behind some noise and
// arriving in two pieces.
Message parsed(const QByteArray &frame)
{
    qorv::qRti::msg::MessageParser parser;
    // Three stray bytes are placed in front of the frame, so the parser must skip what is not a
    // frame start before finding one.
    const QByteArray stream = QByteArray("\x01\xec\x7f", 3) + frame;
    // The stream is split in the middle so that the frame always arrives in two pieces.
    const int half = stream.size() / 2;
    Message m;
    parser.addData(stream.constData(), half);
    // A message from the first half alone would mean the parser produced a frame before all its
    // bytes had arrived. A default Message is returned instead, so the caller's id comparison
    // fails.
    if (parser.nextMessage(m))
        return Message(); // a frame before all of it arrived
    parser.addData(stream.constData() + half, stream.size() - half);
    // After the second half, exactly one message must come out. Returning a default Message on
    // failure makes the caller's id check fail, with no separate flag needed.
    if (!parser.nextMessage(m))
        return Message();
    Message extra;
    // A second message would mean the noise or the split produced a phantom frame, so that case
    // also yields the default Message.
    return parser.nextMessage(extra) ? Message() : m;
}

// Hands the bytes straight to a Message, with no parser. Tests use this to present frames whose
// parameters are truncated or malformed, which a stream parser might reject before decoding.
Message received(const QByteArray &frame)
{
    Message m;
    m.setBuffer(frame.constData(), frame.size());
    return m;
}

// Fills every header field with fixed values and takes ownership of the raw pointer. The 64-bit
// time and transaction id need more than 32 bits, so a frame that narrowed them would fail the
// transaction-id check in roundTrip.
template<typename T> MessagePtr stamped(T *m)
{
    m->setSenderId(4);
    m->setReceiverId(0);
    m->setNodeId(12);
    m->setTime(1700000000123LL);
    m->setTransactionId(987654321012LL);
    return MessagePtr(m);
}

// Builds one tag record for TagStateMessage. The value is copied as exactly 8 raw bytes, so value8
// must point to at least 8 bytes; the literals used here contain embedded zero bytes for that
// reason.
pEtiketItem_t tagRecord(int id, quint32 flags, int counter, quint32 stamp, const char *value8)
{
    pEtiketItem_t item;
    item.tagId = id;
    item.typeFlags = flags;
    item.counter = counter;
    item.timestamp = stamp;
    // memcpy is used rather than a string copy, so embedded zero bytes in the value are kept and
    // do not end the copy early.
    std::memcpy(item.value, value8, 8);
    return item;
}

// Builds an active-alarm log entry whose numbers are derived from aalmId. For aalmId 2 the alarm
// id is 102. The timestamps are milliseconds 1000 apart, and recovtime is -1.
AlarmLog alarmLog(int aalmId, const QString &user)
{
    AlarmLog log;
    log.aalmId = aalmId;
    log.alarmId = aalmId + 100;
    log.dataVal = 12.625;
    log.actType = 3;
    log.trigertime = 1700000000000LL;
    log.acktime = 1700000001000LL;
    log.recovtime = -1;
    log.user_name = user;
    // A non-ASCII acknowledgement text, so the string encoding must round-trip multi-byte UTF-8.
    log.ackmessage = QStringLiteral("görüldü");
    return log;
}

// A registered-alarm definition with values near the edges: alarm_level 200 needs the full
// unsigned byte, checkVal1 is negative, and checkVal2 1e300 is far outside float range, so the
// doubles must keep all 64 bits.
pAlarmItem_t alarmItem(int id)
{
    pAlarmItem_t a;
    a.alarm_id = id;
    a.alarm_name = QStringLiteral("HighLevel");
    a.alarm_desc = QStringLiteral("Tank level high");
    a.alarm_class = QStringLiteral("Process");
    a.enabled = true;
    a.ackrequired = false;
    a.islogging = true;
    a.tag_id = 42;
    a.alarm_type = 2;
    a.alarm_level = 200;
    a.comp_type = 1;
    a.limitVal = 95.5;
    a.checkVal1 = -1.25;
    a.checkVal2 = 1e300;
    return a;
}

// A report query shared by the trend and report request rows, by queryEmbedding and by
// longQueryStaysJson. Comparing decoded queries with a fresh call works because each call builds
// equal data.
ReportQueryData sampleQuery()
{
    ReportQueryData q;
    q.queryname = QStringLiteral("daily");
    q.contentType = ContentAggregatedTagValues;
    q.reptypedef.periodTip = PeriodHour;
    q.reptypedef.repTip = ReportAverages;
    q.reptypedef.timeFactor = 2;
    q.timeinterval.intervaltip = IntervalAbsolute;
    q.timeinterval.startTime = 1700000000000LL;
    q.timeinterval.endTime = 1700086400000LL;
    q.tagfilter.itemIdList = {1, 2, 3};
    q.datarange.ftip = ValueFilterInside;
    q.datarange.lowerBound = 1.5f;
    q.datarange.higherBound = 99.25f;
    q.limitRowCount = 1000;
    return q;
}

} // namespace

// Each private slot is one QtTest test function. A slot ending in _data supplies the rows for the
// slot with the same name without the suffix.
class tst_Catalogue : public QObject {
    Q_OBJECT

private slots:
    void roundTrip_data();
    void roundTrip();
    void everyTypeInOneStream();
    void truncatedFrames_data();
    void truncatedFrames();
    void parameterBytes_data();
    void parameterBytes();
    void malformedParameters_data();
    void malformedParameters();

    void randomParameters();

    void clockUpdateFrame();
    void tagStateDecodes();
    void userAuthAcceptReservedFields();
    void queryEmbedding();
    void longQueryStaysJson();
    void pageResponseKeepsData();
    void copiesKeepFields();
    void catalogueNames();
};

namespace {

// One row of the shared sample table: the row name is also the class name expected from getName
// and messageClassName, and text is the expected toString output.
struct Sample {
    const char *name;
    MessagePtr message;
    QString text; // toString()
    int ignoredTail; // bytes at the end that readers do not interpret
};

// One filled message of every type, in id order.
QVector<Sample> samples()
{
    QVector<Sample> rows;
    // Appends a row. tail defaults to 0, which means every parameter byte is interpreted by the
    // reader.
    auto row = [&rows](const char *name, MessagePtr m, const QString &text, int tail = 0) {
        rows.append({name, m, text, tail});
    };

    {
        auto *m = new FirstMessage;
        m->setFedIP(QStringLiteral("10.0.0.7"));
        row("FirstMessage", stamped(m), "FedIP: 10.0.0.7");
    }
    {
        auto *m = new ClockUpdateMessage;
        // All 64 bits are set with distinct nibbles, so any byte-order or width mistake in the
        // project version shows up in the round trip.
        m->setProjectVersion(Q_UINT64_C(0xfedcba9876543210));
        row("ClockUpdateMessage", stamped(m), "");
    }
    {
        auto *m = new ConnectionRequestMessage;
        m->setFedTypeId(-3);
        m->setFedKitId(513);
        row("ConnectionRequestMessage", stamped(m), "FedTypeId: -3, FedKitId: 513");
    }
    {
        auto *m = new ConnectionAcceptedMessage;
        m->setFedId(17);
        m->setQorvApiVersion(3);
        m->setServerVersion(150);
        m->setProjectName(QStringLiteral("santral"));
        row("ConnectionAcceptedMessage", stamped(m), "FedId: 17");
    }
    {
        auto *m = new ErrorInfoMessage;
        m->setErrorTypeID(4);
        m->setErrorInfoID(-128);
        row("ErrorInfoMessage", stamped(m), "ErrorTypeID: 4, ErrorInfoID: -128");
    }
    {
        auto *m = new FederateConnectedMessage;
        m->setFedNodeId(70000);
        m->setFedTypeId(2);
        m->setFedId(9);
        m->setFedKitId(-1);
        m->setFedIP(QStringLiteral("::1"));
        row("FederateConnectedMessage", stamped(m),
            "FedNodeId: 70000, FedTypeId: 2, FedId: 9, FedKitId: -1, FedIP: ::1");
    }
    {
        auto *m = new FederateDisconnectedMessage;
        m->setFedNodeId(5);
        m->setFedId(6);
        m->setFedTypeId(7);
        m->setFedKitId(8);
        row("FederateDisconnectedMessage", stamped(m),
            "FedNodeId: 5, FedId: 6, FedTypeId: 7, FedKitId: 8");
    }
    // Some types carry no parameters. For these the frame is header plus trailing byte, and
    // toString is empty.
    row("FederationInfoRequestMessage", stamped(new FederationInfoRequestMessage), "");
    {
        auto *m = new FederationInfoResponseMessage;
        // The counts are set before the elements. Elements that are counted but never set read
        // back as defaults, as in FedId {0,0,300}, and a count of 0 prints as {}.
        m->setFedNodeIdCount(2);
        m->setFedNodeId(0, 11);
        m->setFedNodeId(1, -12);
        m->setFedTypeIdCount(1);
        m->setFedTypeId(0, 5);
        m->setFedIdCount(3);
        m->setFedId(2, 300);
        m->setFedKitIdCount(0);
        m->setFedIPCount(2);
        m->setFedIP(0, QStringLiteral("127.0.0.1"));
        m->setFedIP(1, QStringLiteral("127.0.0.2"));
        row("FederationInfoResponseMessage", stamped(m),
            "FedNodeId: {11,-12}, FedTypeId: {5}, FedId: {0,0,300}, FedKitId: {}, "
            "FedIP: {127.0.0.1,127.0.0.2}");
    }
    {
        // Exercises every scalar and array parameter kind. Only some array elements are set, so
        // defaults also round-trip: IntArrayParam becomes {0,-5}, BooleanArrayParam {0,1,0} and
        // StringArrayParam {a,}. toString prints DoubleParam 3.14159265 with six significant
        // digits, as 3.14159.
        auto *m = new TestMessage;
        m->setByteParam(-7);
        m->setShortParam(-300);
        m->setIntParam(123456);
        m->setLongParam(-9000000000LL);
        m->setFloatParam(1.5f);
        m->setDoubleParam(3.14159265);
        m->setBooleanParam(true);
        m->setStringParam(QStringLiteral("şğü"));
        m->setByteArrayParamCount(2);
        m->setByteArrayParam(0, 1);
        m->setByteArrayParam(1, -1);
        m->setShortArrayParamCount(1);
        m->setShortArrayParam(0, 32767);
        m->setIntArrayParamCount(2);
        m->setIntArrayParam(1, -5);
        m->setLongArrayParamCount(1);
        m->setLongArrayParam(0, 1LL << 40);
        m->setFloatArrayParamCount(1);
        m->setFloatArrayParam(0, 0.25f);
        m->setDoubleArrayParamCount(2);
        m->setDoubleArrayParam(0, 2.5);
        m->setDoubleArrayParam(1, 1e-3);
        m->setBooleanArrayParamCount(3);
        m->setBooleanArrayParam(1, true);
        m->setStringArrayParamCount(2);
        m->setStringArrayParam(0, QStringLiteral("a"));
        row("TestMessage", stamped(m),
            "ByteParam: -7, ShortParam: -300, IntParam: 123456, LongParam: -9000000000, "
            "FloatParam: 1.5, DoubleParam: 3.14159, BooleanParam: 1, StringParam: şğü, "
            "ByteArrayParam: {1,-1}, ShortArrayParam: {32767}, IntArrayParam: {0,-5}, "
            "LongArrayParam: {1099511627776}, FloatArrayParam: {0.25}, "
            "DoubleArrayParam: {2.5,0.001}, BooleanArrayParam: {0,1,0}, "
            "StringArrayParam: {a,}");
    }
    {
        auto *m = new GenelDurumMessage;
        m->setZoneID(1);
        m->setKonumX(2);
        m->setKonumY(3);
        m->setAktifSilahTipi(4);
        m->setAktifMermiSayisi(5);
        m->setPilDurumu(6);
        m->setNabizDurumu(7);
        m->setSaglikDurumu(8);
        m->setVuranKitTipi(9);
        m->setVuranKitlID(1000);
        m->setVurulanPanelID(11);
        row("GenelDurumMessage", stamped(m),
            "ZoneID: 1, KonumX: 2, KonumY: 3, AktifSilahTipi: 4, AktifMermiSayisi: 5, "
            "PilDurumu: 6, NabizDurumu: 7, SaglikDurumu: 8, VuranKitTipi: 9, "
            "VuranKitlID: 1000, VurulanPanelID: 11");
    }
    {
        auto *m = new DepoDurumuMessage;
        m->setDepoID(4);
        m->setSeviye(-250);
        row("DepoDurumuMessage", stamped(m), "DepoID: 4, Seviye: -250");
    }
    {
        auto *m = new TagStateMessage;
        m->setTagData(
            {tagRecord(3, TagFlagValid | Float64, 17, 1700000000u, "\x40\x39\0\0\0\0\0\0"),
                tagRecord(70000, 0xffffffffu, 0, 0, "\0\0\0\0\0\0\0\0")});
        row("TagStateMessage", stamped(m), "Tags Count: 2");
    }
    {
        auto *m = new TagRequestMessage;
        // 63999 is the last id; the expected text reports only the count, 3.
        m->setTagIds({5, 7, 63999});
        row("TagRequestMessage", stamped(m), "Tags Count: 3");
    }
    {
        auto *m = new UserAuthRequestMessage;
        m->setProjectID(QStringLiteral("943"));
        m->setUserName(QStringLiteral("operatör"));
        m->setPassWord(QStringLiteral("s3cret"));
        row("UserAuthRequestMessage", stamped(m),
            "ProjectID: 943, UserName: operatör, PassWord: s3cret");
    }
    {
        auto *m = new UserAuthAcceptMessage;
        m->setAuthState(true);
        m->setSessionID(QStringLiteral("4711"));
        m->setProjectVersion(42);
        m->setRights(-1);
        m->setRights2(0x100000000LL);
        m->setRoles(2);
        m->setClientCfaultTimeout(30);
        m->setClientCfaultBgColor(QStringLiteral("#FF0000"));
        m->setClientCfaultTxtColor(QStringLiteral("#000000"));
        m->setClientAccDenBgColor(QStringLiteral("#000080"));
        m->setClientAccDenTxtColor(QStringLiteral("#FFFFFF"));
        m->setClientAlarmsIcon(QStringLiteral("a.png"));
        m->setClientReportsIcon(QStringLiteral("r.png"));
        m->setClientWebviewIcon(QStringLiteral("w.png"));
        m->setClientAlarmsText(QStringLiteral("Alarmlar"));
        m->setClientReportsText(QStringLiteral("{\n    \"autoLogOffTout\": 10\n}\n"));
        m->setClientWebviewText(QStringLiteral("Web"));
        // The expected tail is 5 + 5*4 + 5*(2+3) = 50 bytes. Truncation inside those last 50 bytes
        // must still decode, and truncation before them must fail.
        m->setDisablePageSelector(true);
        // 5 bools, 5 i32 and 5 copies of "Web".
        row("UserAuthAcceptMessage", stamped(m), "AuthState: 1, SessionID: 4711",
            5 + 5 * 4 + 5 * (2 + 3));
    }
    row("ActiveAlarmsRequestMessage", stamped(new ActiveAlarmsRequestMessage), "");
    {
        auto *m = new ActiveAlarmsMessage;
        m->setAlarmData(
            QList<AlarmLog> {alarmLog(1, QStringLiteral("op")), alarmLog(2, QString())});
        // 65535 is the largest unsigned 16-bit value.
        m->setAlarmLevel(65535);
        row("ActiveAlarmsMessage", stamped(m), "Alarms Count: 2");
    }
    {
        auto *m = new DataWriteRequestMessage;
        m->setTagID(12);
        // The explicit length 8 is needed because the literal starts with zero bytes; without it,
        // the QByteArray would stop at the first zero.
        m->setData("\0\0\0\0\0\0\xf0\x3f", 8);
        row("DataWriteRequestMessage", stamped(m), "TagID: 12");
    }
    // The expected text ends after the label because no value is printed for this type.
    row("DataWriteAckMessage", stamped(new DataWriteAckMessage), "TransNumber: ");
    {
        auto *m = new TagTrendRequestMessage;
        m->setQueryData(sampleQuery());
        row("TagTrendRequestMessage", stamped(m),
            QStringLiteral("JsonData: ") + sampleQuery().toJsonString());
    }
    {
        auto *m = new TagTrendResponseMessage;
        TagLog a;
        a.tagId = 1;
        a.logtime = 1700000000000LL;
        a.value = 2.5;
        TagLog b = a;
        b.tagId = 2;
        b.value = -0.0;
        // b has value -0.0, and a is listed twice, so duplicates and a negative zero must come
        // back unchanged. The exact-frame comparison in roundTrip would catch a lost sign bit.
        m->setTrendData({a, b, a});
        row("TagTrendResponseMessage", stamped(m), "mDataSize: 3");
    }
    row("RegisteredAlarmsRequestMessage", stamped(new RegisteredAlarmsRequestMessage), "");
    {
        auto *m = new RegisteredAlarmsMessage;
        pAlarmItem_t a = alarmItem(1);
        pAlarmItem_t b = alarmItem(2);
        b.enabled = false;
        // This overload takes pointers to the stack items a and b; the other rows use the value
        // overloads.
        m->setAlarmData(QList<pAlarmItem_t *> {&a, &b});
        row("RegisteredAlarmsMessage", stamped(m), "Alarms Count: 2");
    }
    {
        auto *m = new AcknowledgeAlarmMessage;
        m->setAlarmID(77);
        m->setAckMessage(QStringLiteral("checked on site"));
        // As with DataWriteAckMessage, the expected text is the label alone.
        row("AcknowledgeAlarmMessage", stamped(m), "Alarms ID: ");
    }
    {
        auto *m = new ReporterAuthRequestMessage;
        m->setProjectID(QStringLiteral("105"));
        row("ReporterAuthRequestMessage", stamped(m), "ProjectID: 105");
    }
    {
        auto *m = new ReporterAuthAcceptMessage;
        m->setAuthState(false);
        m->setSessionID(QStringLiteral("x"));
        row("ReporterAuthAcceptMessage", stamped(m), "AuthState: 0, SessionID: x");
    }
    {
        auto *m = new ReportRequestMessage;
        m->setQueryData(sampleQuery());
        row("ReportRequestMessage", stamped(m), "ContentType: 3");
    }
    {
        auto *m = new ReportResponseMessage;
        // Highest-level zlib compression of 5000 identical bytes gives a short, non-text payload
        // that must come back byte for byte.
        m->setReportData(qCompress(QByteArray(5000, 'r'), 9));
        row("ReportResponseMessage", stamped(m), "");
    }
    row("ProdatRequestMessage", stamped(new ProdatRequestMessage), "");
    {
        auto *m = new ProdatResponseMessage;
        // 70000 bytes is more than 65535, the largest 16-bit length. The round trip therefore only
        // passes if this payload's length is carried in a wider field.
        m->setProjectData(QByteArray(70000, '\x5a'));
        row("ProdatResponseMessage", stamped(m), "");
    }
    {
        auto *m = new FileTransferMessage;
        m->setResponseType(FileProjectData);
        m->setChecksum(0x906e);
        m->setTotalPartCount(3);
        m->setCurrentPartNo(1);
        // 65535 bytes is exactly the largest 16-bit value, an edge case for the file data length.
        m->setFileData(QByteArray(65535, '\x01'));
        m->setFileName(QStringLiteral("project.zip"));
        row("FileTransferMessage", stamped(m),
            "FileTransferMessage: mTotalPartCount: 3mCurrentPartNo: 1");
    }
    {
        auto *m = new DbqTextRequestMessage;
        pQueryValueRequest_t request;
        request.reportType = 2;
        request.reportUnit = 1;
        request.reportTag = 4242;
        request.timeFactor = 6;
        m->setRequest(request);
        row("DbqTextRequestMessage", stamped(m), "reportTag4242");
    }
    {
        auto *m = new DbqTextResponseMessage;
        m->setResponseData(21.456789);
        // toString prints the double with six significant digits, so 21.456789 shows as 21.4568.
        row("DbqTextResponseMessage", stamped(m), "DataValue 21.4568");
    }
    row("PageRequestMessage", stamped(new PageRequestMessage), "");
    {
        auto *m = new PageResponseMessage;
        m->setPageData(QByteArray("<page/>"));
        row("PageResponseMessage", stamped(m), "");
    }
    {
        auto *m = new FileRequestMessage;
        m->setResponseType(FileComponent);
        m->setFileName(QStringLiteral("valve.cmp"));
        row("FileRequestMessage", stamped(m), "FileRequestMessage: ");
    }
    {
        ClientInfoMessageData notice;
        notice.messageTitle = QStringLiteral("Write Failed!");
        auto *m = new JsonDataMessage;
        m->setJsonMsgId(JsonClientNotice);
        m->setJsonData(notice.toJsonString());
        // The expected text gives 943 as the JSON message id of JsonClientNotice, followed by the
        // notice's own JSON string.
        row("JsonDataMessage", stamped(m),
            QStringLiteral("mJsonMsgId: 943, mJsonData: ") + notice.toJsonString());
    }
    // 38 rows; everyTypeInOneStream and catalogueNames both check this count.
    return rows;
}

} // namespace

// Turns each sample into a data row named after its class; roundTrip uses that row name as the
// expected class name.
void tst_Catalogue::roundTrip_data()
{
    QTest::addColumn<MessagePtr>("message");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("ignoredTail");
    for (const Sample &sample : samples())
        QTest::newRow(sample.name) << sample.message << sample.text << sample.ignoredTail;
}

// Built, encoded, received as bytes, converted back to its class: every field
// read back re-encodes to the same frame.
void tst_Catalogue::roundTrip()
{
    QFETCH(MessagePtr, message);
    QFETCH(QString, text);

    // The data tag is the row name, which samples() sets equal to the class name.
    const QString className = QString::fromLatin1(QTest::currentDataTag());
    QCOMPARE(QString::fromLatin1(message->getName()), className);
    // The class name is also looked up from the id alone, so the catalogue's id-to-name table must
    // agree with each class's own getName.
    QCOMPARE(qorv::qRti::msg::messageClassName(message->getMsgId()), className);
    QCOMPARE(message->toString(), text);

    const QByteArray frame = message->toFrame();
    // Goes through MessageParser with noise and a split, not through received. The frame must
    // therefore also be found in a stream.
    const Message generic = parsed(frame);
    QCOMPARE(generic.getMsgId(), message->getMsgId());

    // Builds the concrete class chosen by the message id from the generic message. A null pointer
    // means the id is unknown.
    const std::unique_ptr<CatalogueMessage> typed = qorv::qRti::msg::typedMessage(generic);
    QVERIFY(typed);
    QVERIFY(typed->isDecoded());
    QCOMPARE(QString::fromLatin1(typed->getName()), className);
    // The fixed value from stamped; it needs more than 32 bits, so this catches a narrowed
    // transaction id.
    QCOMPARE(typed->getTransactionId(), 987654321012LL);
    QCOMPARE(typed->toString(), text);

    // Force an encoding from the decoded fields rather than the received bytes.
    typed->setTime(typed->getTime());
    // Confirms the setter dropped the received bytes, so the toFrame call below must rebuild every
    // parameter from the decoded fields.
    QVERIFY(!typed->isEncoded());
    // Hex strings are compared so that a failure shows where the bytes differ. Because the frame
    // is rebuilt from fields, any field the decoder misread changes the bytes.
    QCOMPARE(typed->toFrame().toHex(), frame.toHex());

    bool ok = false;
    // typedDescription decodes straight from the generic message and must produce the same text as
    // toString on the typed object.
    QCOMPARE(qorv::qRti::msg::typedDescription(generic, &ok), text);
    QVERIFY(ok);
}

// All types back to back, arriving in pieces that do not respect frames.
void tst_Catalogue::everyTypeInOneStream()
{
    const QVector<Sample> all = samples();
    // One row per catalogue type; a new type added to the catalogue without a sample fails here
    // and in catalogueNames.
    QCOMPARE(all.size(), 38);
    QByteArray stream;
    for (const Sample &sample : all)
        stream += sample.message->toFrame();

    qorv::qRti::msg::MessageParser parser;
    QStringList names;
    // 997 does not line up with frame boundaries, so frames are split across pieces, and several
    // small frames may arrive in one piece.
    constexpr int Piece = 997;
    for (int pos = 0; pos < stream.size(); pos += Piece) {
        QVERIFY(parser.addData(stream.constData() + pos, qMin(Piece, stream.size() - pos)));
        Message m;
        // After each piece, every complete frame is drained. A frame cut at the end of a piece
        // must wait for the next addData.
        while (parser.nextMessage(m)) {
            const std::unique_ptr<CatalogueMessage> typed = qorv::qRti::msg::typedMessage(m);
            QVERIFY(typed);
            QVERIFY(typed->isDecoded());
            // names.size() is the number of messages decoded so far, so it indexes the sample
            // expected next. Frames must come out in the order they were concatenated.
            QCOMPARE(typed->toString(), all.at(names.size()).text);
            names.append(QString::fromLatin1(typed->getName()));
        }
    }
    // Checks that no frame was lost or duplicated across the piece boundaries.
    QCOMPARE(names.size(), all.size());
    for (int i = 0; i < all.size(); ++i)
        QCOMPARE(names.at(i), QString::fromLatin1(all.at(i).name));
}

void tst_Catalogue::truncatedFrames_data()
{
    // Reuses the same rows, including ignoredTail, for the truncation test.
    roundTrip_data();
}

// Every frame cut short inside its parameters decodes as a failure, never
// reads past the parameters, and the fields it could not read are sentinels
// or empty.
void tst_Catalogue::truncatedFrames()
{
    QFETCH(MessagePtr, message);
    QFETCH(int, ignoredTail);

    const QByteArray params = paramsOf(*message);
    // required counts the bytes a reader needs. For UserAuthAcceptMessage that is the parameter
    // size minus its 50 uninterpreted tail bytes; for every other row it is the full parameter
    // size.
    const int required = params.size() - ignoredTail;
    // Large payloads: cutting every byte would only repeat the same path.
    const int step = required > 512 ? required / 97 + 1 : 1;
    for (int cut = 0; cut < required; cut += step) {
        // frameWith rewrites the length field, so each frame is well formed and only its
        // parameters are short. The decoder must notice this itself.
        const Message generic = received(frameWith(message->getMsgId(), params.left(cut)));
        bool ok = true;
        qorv::qRti::msg::typedDescription(generic, &ok);
        QVERIFY2(
            !ok, qPrintable(QStringLiteral("decoded with %1 of %2 bytes").arg(cut).arg(required)));
    }
    // Every cut from required up to the full size, including cuts inside the ignored tail, must
    // decode successfully.
    for (int cut = required; cut <= params.size(); ++cut) {
        const Message generic = received(frameWith(message->getMsgId(), params.left(cut)));
        bool ok = false;
        qorv::qRti::msg::typedDescription(generic, &ok);
        QVERIFY(ok);
    }
}

void tst_Catalogue::parameterBytes_data()
{
    QTest::addColumn<MessagePtr>("message");
    QTest::addColumn<QByteArray>("hex");

    {
        // Shows 32-bit little-endian integers: a count of 2, then ids 5 and 7.
        auto *m = new TagRequestMessage;
        m->setTagIds({5, 7});
        QTest::newRow("tag request 5, 7")
            << MessagePtr(m) << QByteArray("020000000500000007000000");
    }
    {
        // The project id bytes spell "105".
        auto *m = new UserAuthRequestMessage;
        m->setProjectID(QStringLiteral("105"));
        m->setUserName(QStringLiteral("op"));
        // Each string is a 16-bit little-endian byte length followed by its bytes, so "op" becomes
        // 0200 6f70. The unset password is the empty string 0000.
        QTest::newRow("user auth request") << MessagePtr(m)
                                           << QByteArray("0300313035020"
                                                         "06f700000");
    }
    {
        // 4 + 16 + 2 + 8 bytes; the value block length is 08 00.
        auto *m = new TagStateMessage;
        // Flags 7, counter 2 and timestamp 1000 (e8030000) each take four bytes, followed by the
        // 8-byte value block.
        m->setTagData({tagRecord(3, 7, 2, 1000, "\x40\x39\0\0\0\0\0\0")});
        QTest::newRow("tag state, one record") << MessagePtr(m)
                                               << QByteArray("01000000"
                                                             "03000000"
                                                             "07000000"
                                                             "02000000"
                                                             "e8030000"
                                                             "0800"
                                                             "4039000000000000");
    }
    {
        // A tag beyond the segment and a hidden one, as the live data service answers.
        auto *m = new TagStateMessage;
        // Tag 70000 appears on the wire as 70110100. The counter -1 appears as ffffffff.
        m->setTagData({tagRecord(70000, 0xffffffffu, 0, 0, "\0\0\0\0\0\0\0\0"),
            tagRecord(4, TagFlagValid | Float64, -1, 0, "\0\0\0\0\0\0\0\0")});
        QTest::newRow("tag state, unknown and hidden tags") << MessagePtr(m)
                                                            << QByteArray("02000000"
                                                                          "70110100"
                                                                          "ffffffff"
                                                                          "00000000"
                                                                          "00000000"
                                                                          "0800"
                                                                          "0000000000000000"
                                                                          "04000000"
                                                                          "07000040"
                                                                          "ffffffff"
                                                                          "00000000"
                                                                          "0800"
                                                                          "0000000000000000");
    }
    // Count 0, then two more bytes. The one-record row below also ends in a 16-bit field after the
    // list, so this field is always written, even for an empty list.
    QTest::newRow("active alarms, empty")
        << MessagePtr(new ActiveAlarmsMessage) << QByteArray("000000000000");
    {
        auto *m = new ActiveAlarmsMessage;
        AlarmLog log;
        log.aalmId = 1;
        log.alarmId = 2;
        log.dataVal = 1.0;
        log.actType = 3;
        log.trigertime = 4;
        log.acktime = -1;
        log.recovtime = -1;
        log.user_name = QStringLiteral("op");
        log.mailsent = true; // not sent
        log.logtime = 99; // not sent
        m->setAlarmData(QList<AlarmLog *> {&log});
        // Per record: two 32-bit ids; the double 1.0 (000000000000f03f); a 16-bit actType; three
        // 64-bit times, where -1 is all ff; then user_name "op" and an empty acknowledgement, as
        // 16-bit-length strings.
        QTest::newRow("active alarms, one") << MessagePtr(m)
                                            << QByteArray("01000000"
                                                          "01000000"
                                                          "02000000"
                                                          "000000000000f03f"
                                                          "0300"
                                                          "0400000000000000"
                                                          "ffffffffffffffff"
                                                          "ffffffffffffffff"
                                                          "0200"
                                                          "6f70"
                                                          "0000"
                                                          "0000");
    }
    {
        auto *m = new DataWriteRequestMessage;
        m->setTagID(3);
        m->setData(QByteArray::fromHex("000000000000f03f"));
        // A 32-bit tag id, then a 32-bit length of 8, then the raw data bytes.
        QTest::newRow("data write 1.0")
            << MessagePtr(m) << QByteArray("030000000800000000000000f03f");
    }
    {
        auto *m = new RegisteredAlarmsMessage;
        pAlarmItem_t a;
        a.alarm_id = 1;
        a.alarm_name = QStringLiteral("A");
        a.alarm_desc = QString();
        a.alarm_class = QStringLiteral("G");
        a.enabled = true;
        a.ackrequired = false;
        a.islogging = true;
        a.tag_id = 2;
        a.alarm_type = 3;
        a.alarm_level = 4;
        a.comp_type = 5;
        a.limitVal = 1.0;
        a.subscribers = {1, 2}; // not sent
        m->setAlarmData(QList<pAlarmItem_t> {a});
        // Here the boolean flags take two bytes each (0100 or 0000), while alarm_type, alarm_level
        // and comp_type take one byte each (03 04 05). The unset checkVal1 and checkVal2 are zero
        // doubles.
        QTest::newRow("registered alarms, one") << MessagePtr(m)
                                                << QByteArray("01000000"
                                                              "01000000"
                                                              "010041"
                                                              "0000"
                                                              "010047"
                                                              "0100"
                                                              "0000"
                                                              "0100"
                                                              "02000000"
                                                              "03"
                                                              "04"
                                                              "05"
                                                              "000000000000f03f"
                                                              "0000000000000000"
                                                              "0000000000000000"
                                                              "0000");
    }
    {
        auto *m = new FileTransferMessage;
        m->setResponseType(FileWeb);
        m->setChecksum(0x906e);
        m->setTotalPartCount(1);
        m->setCurrentPartNo(0);
        // The checksum 0x906e is written as 6e90, low byte first. The response type, part counts
        // and the empty data length take 32 bits each. The empty file name is the 16-bit length
        // 0000.
        QTest::newRow("file transfer, empty data") << MessagePtr(m)
                                                   << QByteArray("05000000"
                                                                 "6e90"
                                                                 "01000000"
                                                                 "00000000"
                                                                 "00000000"
                                                                 "0000");
    }
    {
        auto *m = new DbqTextRequestMessage;
        pQueryValueRequest_t request;
        request.reportType = 1;
        request.reportUnit = 2;
        request.reportTag = 3;
        request.timeFactor = 4;
        request.startTime = 5; // not sent
        m->setRequest(request);
        // reportType and reportUnit are single bytes, and reportTag and timeFactor are 32-bit
        // values.
        QTest::newRow("dbq text request") << MessagePtr(m) << QByteArray("01020300000004000000");
    }
    {
        auto *m = new JsonDataMessage;
        m->setJsonMsgId(JsonLogout);
        m->setJsonData(QStringLiteral("{}"));
        // The JSON id is a 32-bit value (6b000000), followed by the text as a 16-bit-length
        // string: 0200 7b7d.
        QTest::newRow("json logout") << MessagePtr(m) << QByteArray("6b00000002007b7d");
    }
    {
        auto *m = new ConnectionAcceptedMessage;
        m->setFedId(1);
        m->setQorvApiVersion(2);
        m->setServerVersion(3);
        m->setProjectName(QStringLiteral("p"));
        // Four 16-bit fields (1, 2, 3, then the string length 1), then the byte of "p".
        QTest::newRow("connection accepted") << MessagePtr(m) << QByteArray("010002000300010070");
    }
    // An empty QByteArray's hex is also empty, so these rows require that no parameter bytes are
    // produced at all.
    QTest::newRow("page request carries nothing")
        << MessagePtr(new PageRequestMessage) << QByteArray();
    QTest::newRow("data write ack carries nothing")
        << MessagePtr(new DataWriteAckMessage) << QByteArray();
}

void tst_Catalogue::parameterBytes()
{
    QFETCH(MessagePtr, message);
    QFETCH(QByteArray, hex);
    // Fixes the exact encoded parameter bytes for each row.
    QCOMPARE(paramsOf(*message).toHex(), hex);

    // And back: the same bytes decode to the same fields.
    const std::unique_ptr<CatalogueMessage> typed
        = qorv::qRti::msg::typedMessage(received(message->toFrame()));
    // The message is built from the frame without a parser, so this also checks decoding straight
    // from a buffer.
    QVERIFY(typed->isDecoded());
    // Setting the time to its own value marks the message as changed, so paramsOf re-encodes from
    // the decoded fields and does not echo the received bytes.
    typed->setTime(typed->getTime());
    QCOMPARE(paramsOf(*typed).toHex(), hex);
}

void tst_Catalogue::malformedParameters_data()
{
    QTest::addColumn<int>("msgId");
    QTest::addColumn<QByteArray>("hex");

    // 0080 read as signed 16-bit little-endian is -32768, a negative string length.
    QTest::newRow("string with negative length") << int(UserAuthRequestMessage::Type)
                                                 << QByteArray("0080"
                                                               "31303500000000");
    // ff7f is a length of 32767, but only two bytes follow.
    QTest::newRow("string longer than the frame") << int(FirstMessage::Type)
                                                  << QByteArray("ff7f"
                                                                "3132");
    // 0x7fffffff records announced with four bytes present. Allocating for that count before
    // checking would be huge.
    QTest::newRow("tag list count huge") << int(TagStateMessage::Type)
                                         << QByteArray("ffffff7f"
                                                       "03000000");
    // ffffffff is -1 as a signed 32-bit count.
    QTest::newRow("tag list count negative") << int(TagRequestMessage::Type)
                                             << QByteArray("ffffffff"
                                                           "03000000");
    // Three ids are announced but only two are present.
    QTest::newRow("tag ids fewer than counted") << int(TagRequestMessage::Type)
                                                << QByteArray("03000000"
                                                              "0100000002000000");
    // The value-block length f8ff is -8 as signed 16-bit. The rest of the record is the valid
    // one-record layout from parameterBytes.
    QTest::newRow("value block with negative length") << int(TagStateMessage::Type)
                                                      << QByteArray("01000000"
                                                                    "03000000"
                                                                    "07000000"
                                                                    "02000000"
                                                                    "e8030000"
                                                                    "f8ff"
                                                                    "4039000000000000");
    // Sixteen alarm records are announced, but only two bytes follow.
    QTest::newRow("alarm list count beyond the bytes") << int(ActiveAlarmsMessage::Type)
                                                       << QByteArray("10000000"
                                                                     "0000");
    // feffffff is -2 as a signed 32-bit length.
    QTest::newRow("raw32 negative") << int(ReportResponseMessage::Type)
                                    << QByteArray("feffffff"
                                                  "00");
    // 00000100 is a length of 65536, with only two bytes present.
    QTest::newRow("raw32 longer than the frame") << int(PageResponseMessage::Type)
                                                 << QByteArray("00000100"
                                                               "0102");
    // 00ff is -256 as a signed 16-bit array count, in the first array field.
    QTest::newRow("array count negative") << int(FederationInfoResponseMessage::Type)
                                          << QByteArray("00ff"
                                                        "0000");
    // The first four numeric arrays are empty. The fifth, the string array, announces 32767
    // entries, but only one empty string follows.
    QTest::newRow("string array count beyond the bytes") << int(FederationInfoResponseMessage::Type)
                                                         << QByteArray("0000"
                                                                       "0000"
                                                                       "0000"
                                                                       "0000"
                                                                       "ff7f"
                                                                       "0000");
    // Seven parameter bytes cannot hold a 64-bit double. Only the frame's trailing byte would make
    // eight, so decoding must stop at the parameter end that paramsOf also uses.
    QTest::newRow("end cell is not a parameter")
        << int(DbqTextResponseMessage::Type) << QByteArray("00000000000000");
}

// Malformed lengths and counts fail the decoding without allocating for the
// count or reading beyond the frame (the sanitizer build checks the latter).
void tst_Catalogue::malformedParameters()
{
    QFETCH(int, msgId);
    QFETCH(QByteArray, hex);
    // The frame itself is well formed; only its parameter bytes are bad.
    const Message generic = received(frameWith(msgId, QByteArray::fromHex(hex)));
    bool ok = true;
    qorv::qRti::msg::typedDescription(generic, &ok);
    QVERIFY(!ok);
}

// Noise in place of the parameters, biased towards the values that break
// naive readers (0xff and 0x80 make negative or huge lengths and counts).
// Nothing may crash or read outside the frame; the sanitizer build watches.
void tst_Catalogue::randomParameters()
{
    // A fixed seed makes the sequence the same on every run, so a failure can be reproduced.
    QRandomGenerator random(20261212);
    const char special[] = {'\0', '\x01', '\x7f', '\x80', '\xff'};
    int decoded = 0;
    for (qint32 id : qorv::qRti::msg::messageTypeIds()) {
        for (int round = 0; round < 300; ++round) {
            // Lengths of 0 to 63 bytes; 38 ids with 300 rounds each give 11400 attempts.
            QByteArray params(int(random.bounded(64)), '\0');
            // About one byte in three is picked from the special values, the rest uniformly from 0
            // to 255.
            for (char &byte : params)
                byte = random.bounded(3) == 0 ? special[random.bounded(5)]
                                              : char(random.bounded(256));
            bool ok = false;
            qorv::qRti::msg::typedDescription(received(frameWith(id, params)), &ok);
            decoded += ok ? 1 : 0;
        }
    }
    // Requires at least one random input to decode. Otherwise the loop would only exercise failure
    // paths.
    QVERIFY(decoded > 0);
}

void tst_Catalogue::clockUpdateFrame()
{
    ClockUpdateMessage m;
    m.setSenderId(0);
    m.setReceiverId(0);
    m.setNodeId(7);
    m.setTime(1000);
    m.setTransactionId(5);
    m.setProjectVersion(9);
    // A complete frame: leading byte, length 0x22 = 34 for this 40-byte frame, id 2, sender and
    // receiver 0, node 7, time 1000, transaction 5, then the 64-bit project version 9, then the
    // trailing byte.
    QCOMPARE(m.toFrame().toHex(),
        QByteArray("13"
                   "22000000"
                   "0200"
                   "0000"
                   "0000"
                   "07000000"
                   "e803000000000000"
                   "0500000000000000"
                   "0900000000000000"
                   "ec"));
    // Decoding the same bytes must give back the 64-bit project version.
    QCOMPARE(ClockUpdateMessage(received(m.toFrame())).projectVersion(), quint64(9));
}

void tst_Catalogue::tagStateDecodes()
{
    // A value block of another length than 8: at most 8 bytes are kept and
    // the next record is still found.
    const QByteArray params = QByteArray::fromHex("02000000"
                                                  "03000000"
                                                  "07000000"
                                                  "02000000"
                                                  "e8030000"
                                                  "0a00"
                                                  "01020304050607080910"
                                                  "04000000"
                                                  "00000000"
                                                  "ffffffff"
                                                  "00000000"
                                                  "0200"
                                                  "aabb");
    // The value block of the first record is 10 bytes long (0a00). The second record's block is 2
    // bytes long (0200), holding aabb.
    const TagStateMessage m(received(frameWith(TagStateMessage::Type, params)));
    QVERIFY(m.isDecoded());
    const QVector<pEtiketItem_t> tags = m.getTagData();
    QCOMPARE(tags.size(), 2);
    QCOMPARE(tags[0].tagId, 3);
    QCOMPARE(tags[0].typeFlags, 7u);
    QCOMPARE(tags[0].counter, 2);
    QCOMPARE(tags[0].timestamp, 1000u);
    // Of the ten bytes, only the first eight are kept. The reader still skips all ten, which is
    // why the second record is found at the right offset.
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(tags[0].value), 8).toHex(),
        QByteArray("0102030405060708"));
    QCOMPARE(tags[1].tagId, 4);
    QCOMPARE(tags[1].counter, -1);
    // The short 2-byte block is padded with zeros up to the 8-byte value.
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(tags[1].value), 8).toHex(),
        QByteArray("aabb000000000000"));
}

void tst_Catalogue::userAuthAcceptReservedFields()
{
    UserAuthAcceptMessage m;
    m.setClientWebviewText(QStringLiteral("Web"));
    m.setClientCustomHelpLink(QStringLiteral("http://help")); // not on the wire
    const QByteArray params = paramsOf(m);
    // After disablePageSelector: 5 x 01, 5 x i32 1, 5 x "Web".
    const QByteArray tail = QByteArray::fromHex("0101010101"
                                                "0100000001000000010000000100000001000000"
                                                "0300576562030057656203005765620300576562"
                                                "0300576562");
    QVERIFY(params.endsWith(tail));
    // The byte just before the fixed tail is disablePageSelector, which defaults to false here.
    QCOMPARE(params.at(params.size() - tail.size() - 1), '\0'); // disablePageSelector

    // The help link was set before encoding but must come back empty, which shows it is not
    // written into the parameters.
    const UserAuthAcceptMessage back(received(m.toFrame()));
    QVERIFY(back.isDecoded());
    QCOMPARE(back.getClientWebviewText(), QStringLiteral("Web"));
    QVERIFY(back.getClientCustomHelpLink().isEmpty());
}

void tst_Catalogue::queryEmbedding()
{
    // Text that is not a JSON object decodes to the default query.
    for (const char *text : {"not json", "[1,2]", ""}) {
        const QByteArray utf8(text);
        QByteArray params;
        // A single length byte works because every test text is shorter than 256 bytes; the high
        // byte of the 16-bit length is zero. The empty string gets length 0.
        params.append(char(utf8.size()));
        params.append('\0');
        params.append(utf8);
        const ReportRequestMessage report(received(frameWith(ReportRequestMessage::Type, params)));
        QVERIFY(report.isDecoded());
        // Invalid JSON, a JSON array and empty text all give the default query. A decode that
        // fails on such text would not pass the isDecoded check above.
        QVERIFY(report.getQueryData() == ReportQueryData());
        QCOMPARE(report.toString(), QStringLiteral("ContentType: 0"));
        const TagTrendRequestMessage trend(
            received(frameWith(TagTrendRequestMessage::Type, params)));
        QVERIFY(trend.getQueryData() == ReportQueryData());
    }

    // The embedded text is the indented JSON form without "viewMethod".
    ReportRequestMessage m;
    m.setQueryData(sampleQuery());
    const QByteArray params = paramsOf(m);
    const QByteArray json = params.mid(2);
    // The first two parameter bytes are the little-endian length of the JSON text, and that length
    // must cover the rest of the parameters exactly.
    QCOMPARE(json.size(), int(quint8(params[0]) | quint8(params[1]) << 8));
    // Indented JSON opens with a brace, a newline and four spaces.
    QVERIFY(json.startsWith("{\n    \""));
    QVERIFY(!json.contains("viewMethod"));
    ReportQueryJsonData stored;
    QVERIFY(stored.fromJson(json));
    QVERIFY(stored.toQueryData() == sampleQuery());
    QCOMPARE(stored.viewMethod, 0);
}

void tst_Catalogue::longQueryStaysJson()
{
    // Indented, 4000 ids do not fit a 16-bit string length; compact they do.
    ReportQueryData query = sampleQuery();
    query.tagfilter.itemIdList.clear();
    for (int id = 10000; id < 14000; ++id)
        query.tagfilter.itemIdList.append(id);
    // 32767 is the largest positive signed 16-bit length. The malformedParameters rows show that
    // larger values read as negative lengths.
    QVERIFY(query.toJsonString().toUtf8().size() > 32767);

    TagTrendRequestMessage m;
    m.setQueryData(query);
    // The whole query, all 4000 ids included, must survive the round trip, so the encoder has to
    // fall back to the shorter compact text.
    const TagTrendRequestMessage back(received(m.toFrame()));
    QVERIFY(back.isDecoded());
    QVERIFY(back.getQueryData() == query);
}

void tst_Catalogue::pageResponseKeepsData()
{
    PageResponseMessage m;
    m.setPageID(12);
    m.setPageData(QByteArray("page bytes"));
    PageResponseMessage back(received(m.toFrame()));
    QCOMPARE(back.pageData(), QByteArray("page bytes"));
    // The page id was set to 12 but reads back as 0, so it is not carried in the frame.
    QCOMPARE(back.pageID(), 0);
    // Changing a header field on a received message forces a re-encode. The page data must survive
    // that rebuild, not only a plain echo of the received bytes.
    back.setNodeId(99);
    const PageResponseMessage again(received(back.toFrame()));
    QCOMPARE(again.pageData(), QByteArray("page bytes"));
    QCOMPARE(again.getNodeId(), 99);
}

void tst_Catalogue::copiesKeepFields()
{
    TagRequestMessage m;
    m.setTagIds({1, 2});
    m.setTransactionId(5);
    TagRequestMessage copy(m);
    TagRequestMessage assigned;
    assigned = m;
    // The original is changed after copying, so the checks below show that the copy and the
    // assigned object hold their own tag lists.
    m.setTagIds({9});
    QCOMPARE(copy.getTagIds(), QVector<qint32>({1, 2}));
    QCOMPARE(assigned.getTagIds(), QVector<qint32>({1, 2}));
    // The copy and the assigned object must encode identically, header fields included.
    QCOMPARE(copy.toFrame(), assigned.toFrame());
    QCOMPARE(assigned.getName(), QByteArray("TagRequestMessage"));

    // A copy of a received message still decodes from the received bytes.
    const TagRequestMessage received1(received(copy.toFrame()));
    // The source message was built from received bytes. The copy must give the same fields,
    // including the transaction id from the header.
    const TagRequestMessage copied(received1);
    QCOMPARE(copied.getTagIds(), QVector<qint32>({1, 2}));
    QCOMPARE(copied.getTransactionId(), 5);
}

void tst_Catalogue::catalogueNames()
{
    using namespace qorv::qRti::msg;
    const QVector<qint32> ids = messageTypeIds();
    // 38 ids, running from 1 up to 100, the same count as samples().
    QCOMPARE(ids.size(), 38);
    QCOMPARE(ids.first(), 1);
    QCOMPARE(ids.last(), 100);
    for (qint32 id : ids) {
        // Every known id has a name, and the class built from an empty-parameter frame must match
        // that name, even though decoding such a frame may fail.
        QVERIFY(!messageClassName(id).isEmpty());
        QCOMPARE(
            QString::fromLatin1(typedMessage(received(frameWith(id, QByteArray())))->getName()),
            messageClassName(id));
    }
    QCOMPARE(messageClassName(15), QStringLiteral("TagStateMessage"));
    QCOMPARE(messageClassName(100), QStringLiteral("JsonDataMessage"));
    // Ids outside the catalogue, including 943, which appears earlier only as a JSON message id
    // inside JsonDataMessage.
    for (qint32 id : {-1, 0, 5, 12, 40, 99, 101, 943}) {
        QVERIFY(messageClassName(id).isEmpty());
        bool ok = true;
        QVERIFY(
            typedDescription(received(frameWith(id, QByteArray("\x01\x02", 2))), &ok).isEmpty());
        QVERIFY(!ok);
        // For an unknown id no typed object is created at all.
        QVERIFY(!typedMessage(received(frameWith(id, QByteArray()))));
    }
}

// Creates a test main without a GUI application.
QTEST_GUILESS_MAIN(tst_Catalogue)
#include "tst_catalogue.moc"
