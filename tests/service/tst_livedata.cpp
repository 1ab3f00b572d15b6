// Live data over real TLS connections and real segments: values after the
// formula as big-endian Float64, ids without a record, the 1024 cap, the
// read and write rights with the special roles, binary and JSON writes into
// the command segment, and a write that reaches a Modbus device through the
// real ModbusLink driver.

#include "servicefixture.h"

#include "live/shm/valuecodec.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSettings>

using namespace zdtest;

namespace {

// Sets only the fields these tests use; masks of 0 need no rights, as tag 5 shows in readRights.
pEtiketDef_t tagDef(int id, int type, qint64 readright1 = 0, qint64 writeright1 = 0,
    const QString &formula = QString())
{
    pEtiketDef_t t;
    t.tag_id = id;
    t.variabletype = type;
    t.readright1 = readright1;
    t.writeright1 = writeright1;
    t.formula = formula;
    return t;
}

// Wraps n raw bytes, by default the 8 of a value field, so buffers compare as QByteArray and print
// as hex.
QByteArray bytes(const unsigned char *b, int n = 8)
{
    return QByteArray(reinterpret_cast<const char *>(b), n);
}

} // namespace

// init and cleanup run around every test, so each test gets a fresh fixture, fresh segments and a
// fresh driver.
class tst_LiveData : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void valuesAfterFormula();
    void readCap();
    void pipelinedReadsAnsweredInOrder();
    void readRights_data();
    void readRights();
    void writeRights_data();
    void writeRights();
    void shortWriteIsZeroFilled();
    void jsonWrite();
    void writeReachesModbusRegister();

private:
    // Logs in a user with these rights on a fresh fixture with the tags.
    bool loginAs(qint64 rights, int specialroles);
    // Runs the driver's pending commands through the handler and returns what was collected.
    QList<DriverCommand> takeCommands();

    QTemporaryDir m_root;
    std::unique_ptr<ServiceFixture> f;
    std::unique_ptr<DriverLink> driver;
    std::unique_ptr<TestClient> client;
    QList<DriverCommand> commands;
};

void tst_LiveData::initTestCase()
{
    QVERIFY(m_root.isValid());
    usePrivateDirectories(m_root);
    Records::registerMetaTypes();
    qRegisterMetaType<EventLog>();
}

void tst_LiveData::init()
{
    f = std::make_unique<ServiceFixture>();
    QVERIFY2(f->dbOk, qPrintable(f->db->lastError()));
    // Tag 3 is Int16 with formula a/10, tag 4 Float64 guarded by read and write masks 6, tag 5
    // UInt16 without masks or formula, tag 6 UInt64 with formula a, tag 7 Int32 with formula a*2.
    const QList<pEtiketDef_t> tags {tagDef(3, Int16, 0, 0, QStringLiteral("a/10")),
        tagDef(4, Float64, 6, 6), tagDef(5, UInt16), tagDef(6, UInt64, 0, 0, QStringLiteral("a")),
        tagDef(7, Int32, 0, 0, QStringLiteral("a*2"))};
    QVERIFY(f->createSegments(tags));
    // An in-process driver that owns the tags of this project.
    driver = std::make_unique<DriverLink>();
    // The driver joins the tag data and command segments createSegments made; both must be
    // attached before the service starts.
    driver->attach();
    QVERIFY(driver->isTagDataAttached() && driver->isCommandAttached());
    driver->setOwnTags({3, 4, 5, 6, 7});
    commands.clear();
    // Commands arrive only through this handler, filled into the member list when pollCommands
    // runs.
    driver->setCommandHandler([this](const DriverCommand &c) { commands.append(c); });
    QVERIFY(f->start());
}

void tst_LiveData::cleanup()
{
    // The client goes first, then the driver, then the fixture, so connection and segment users
    // are gone before the service and its segments.
    client.reset();
    driver.reset();
    f.reset();
}

bool tst_LiveData::loginAs(qint64 rights, int specialroles)
{
    if (!f->addUser(
            storedUser(QStringLiteral("op"), QStringLiteral("pw"), rights, 0, specialroles)))
        return false;
    client = std::make_unique<TestClient>();
    return client->connectTo(f->port())
        && client->login(QStringLiteral("op"), QStringLiteral("pw")) == 1;
}

QList<DriverCommand> tst_LiveData::takeCommands()
{
    driver->pollCommands();
    // exchange hands back the collected list and leaves it empty, so the next call sees only new
    // commands.
    return std::exchange(commands, {});
}

void tst_LiveData::valuesAfterFormula()
{
    // The raw bytes 00 FA are Int16 250 in big-endian order; the formula a/10 gives 25.
    const unsigned char raw250[8] = {0x00, 0xFA};
    QVERIFY(driver->deliverRaw(3, raw250));
    // 21 through a*2 gives the 42 checked below.
    QVERIFY(driver->deliverValue(7, 21));
    QVERIFY(loginAs(0, 0));

    // Answers keep the request order, and id 70000 without a record still gets an entry.
    const QVector<pEtiketItem_t> records = client->readTags({3, 70000, 7});
    QCOMPARE(records.size(), 3);
    QCOMPARE(records[0].tagId, 3);
    QCOMPARE(records[0].variableType(), int(Int16));
    QVERIFY(records[0].isValid());
    QVERIFY(records[0].counter > 0);
    // 25.0 as a big-endian double
    QCOMPARE(bytes(records[0].value).toHex(), QByteArray("4039000000000000"));
    QCOMPARE(records[1].tagId, 70000);
    // A missing record is marked by type flags of all ones and counter 0.
    QCOMPARE(records[1].typeFlags, 0xffffffffu);
    QCOMPARE(records[1].counter, 0);
    // Tag 7 is Int32, yet its value is decoded as Float64 because values leave the server in that
    // form.
    QCOMPARE(ValueCodec::decodeToDouble(records[2].value, Float64), 42.0);
}

void tst_LiveData::readCap()
{
    QVERIFY(loginAs(0, 0));
    QVector<qint32> ids;
    for (int i = 0; i < 1500; ++i)
        ids.append(i);
    // Of 1500 requested ids only 1024 are answered, ids 0 to 1023, the first in request order.
    const QVector<pEtiketItem_t> records = client->readTags(ids);
    QCOMPARE(records.size(), 1024);
    QCOMPARE(records.last().tagId, 1023);
}

// A client that sends many requests without waiting gets every answer, in
// order, while the server hands its answers out as it goes.
void tst_LiveData::pipelinedReadsAnsweredInOrder()
{
    QVERIFY(loginAs(0, 0));
    const int before = client->tagStates.size();
    constexpr int Requests = 300;
    const QVector<qint32> ids {3, 4, 5, 6, 7};
    // ids.mid(i % 5) sends the last 5 - i % 5 ids, e.g. i = 7 sends {5, 6, 7}; size and first id
    // then match each answer to its request.
    for (int i = 0; i < Requests; ++i)
        client->requestTags(ids.mid(i % 5));
    QTRY_COMPARE_WITH_TIMEOUT(client->tagStates.size() - before, Requests, 60000);
    for (int i = 0; i < Requests; ++i) {
        const QVector<pEtiketItem_t> records = client->tagStates.at(before + i).getTagData();
        QCOMPARE(records.size(), 5 - i % 5);
        QCOMPARE(records.first().tagId, 3 + i % 5);
    }
}

void tst_LiveData::readRights_data()
{
    // Rights must cover every bit of the mask: 7 & 6 is 6 and passes, 5 & 6 is 4 and fails;
    // special role 2 skips the mask, role 4 with rights 6 still passes by it.
    QTest::addColumn<qint64>("rights");
    QTest::addColumn<int>("specialroles");
    QTest::addColumn<bool>("visible"); // tag 4, readright1 6
    QTest::newRow("rights 7 covers mask 6") << qint64(7) << 0 << true;
    QTest::newRow("rights 5 misses a bit of 6") << qint64(5) << 0 << false;
    QTest::newRow("no rights") << qint64(0) << 0 << false;
    QTest::newRow("special role 2 reads everything") << qint64(0) << 2 << true;
    QTest::newRow("special role 4 still reads by mask") << qint64(6) << 4 << true;
}

void tst_LiveData::readRights()
{
    QFETCH(qint64, rights);
    QFETCH(int, specialroles);
    QFETCH(bool, visible);
    QVERIFY(driver->deliverValue(4, 12.5));
    QVERIFY(driver->deliverValue(5, 9));
    QVERIFY(loginAs(rights, specialroles));

    const QVector<pEtiketItem_t> records = client->readTags({4, 5});
    QCOMPARE(records.size(), 2);
    const pEtiketItem_t &guarded = records[0];
    QCOMPARE(guarded.tagId, 4);
    QCOMPARE(guarded.variableType(), int(Float64));
    // A hidden tag still shows id and type, but counter -1, timestamp 0 and eight zero bytes.
    if (visible) {
        QVERIFY(guarded.counter > 0);
        QCOMPARE(ValueCodec::decodeToDouble(guarded.value, Float64), 12.5);
    } else {
        QCOMPARE(guarded.counter, -1);
        QCOMPARE(guarded.timestamp, 0u);
        QCOMPARE(bytes(guarded.value), QByteArray(8, '\0'));
    }
    // A tag without masks is readable by every logged-in user.
    QVERIFY(records[1].counter > 0);
    QCOMPARE(ValueCodec::decodeToDouble(records[1].value, Float64), 9.0);
}

void tst_LiveData::writeRights_data()
{
    QTest::addColumn<qint64>("rights");
    QTest::addColumn<int>("specialroles");
    // Role 4 refuses writes even with rights -1, all bits set; combined with role 2 (roles 6) the
    // write is allowed.
    QTest::addColumn<bool>("allowed"); // tag 4, writeright1 6
    QTest::newRow("rights 7") << qint64(7) << 0 << true;
    QTest::newRow("rights 5") << qint64(5) << 0 << false;
    QTest::newRow("special role 2") << qint64(0) << 2 << true;
    QTest::newRow("special role 4, full masks") << qint64(-1) << 4 << false;
    QTest::newRow("special roles 2 and 4") << qint64(0) << 6 << true;
}

void tst_LiveData::writeRights()
{
    QFETCH(qint64, rights);
    QFETCH(int, specialroles);
    QFETCH(bool, allowed);
    QVERIFY(loginAs(rights, specialroles));
    // The six-argument overload; the checks below use argument 0 as tag id, 1 user, 2 address, 4
    // event and 5 state text.
    QSignalSpy events(f->comm.get(),
        qOverload<int, const QString &, const QString &, qlonglong, const QString &,
            const QString &>(&Comm::logEventData));
    QSignalSpy lines(&f->console, &ConsoleSink::reported);

    unsigned char value[8] = {};
    QVERIFY(ValueCodec::encode(-0.125, Float64, value));
    client->writeTag(4, bytes(value));
    // A read after the write: its answer proves the write was handled.
    QCOMPARE(client->readTags({5}).size(), 1);

    const QList<DriverCommand> got = takeCommands();
    // Allowed or not, exactly one event record and one console line starting "Write Request" are
    // expected.
    QCOMPARE(got.size(), allowed ? 1 : 0);
    QTRY_COMPARE_WITH_TIMEOUT(events.size(), 1, LongWait);
    const QList<QVariant> event = events.first();
    QCOMPARE(event.at(0).toInt(), 4);
    QCOMPARE(event.at(1).toString(), QStringLiteral("op"));
    QCOMPARE(event.at(2).toString(), QStringLiteral("127.0.0.1"));
    int writeLines = 0;
    for (const QList<QVariant> &l : qAsConst(lines))
        writeLines += l.at(0).toString().startsWith(QLatin1String("Write Request")) ? 1 : 0;
    QCOMPARE(writeLines, 1);
    if (allowed) {
        QCOMPARE(got.first().tagId, 4);
        // The low bits under TagFlagTypeMask carry the variable type.
        QCOMPARE(int(got.first().typeWord & TagFlagTypeMask), int(Float64));
        QCOMPARE(bytes(got.first().value.data()), bytes(value));
        QCOMPARE(event.at(4).toString(), QStringLiteral("DataWriteRequest"));
        QCOMPARE(event.at(5).toString(), QStringLiteral("Tag value update request to :-0.125"));
        QVERIFY(client->notices.isEmpty());
    } else {
        QCOMPARE(event.at(4).toString(), QStringLiteral("DataWriteRequest Failed"));
        QTRY_COMPARE_WITH_TIMEOUT(client->notices.size(), 1, LongWait);
        const auto &notice = client->notices.first();
        QCOMPARE(notice.messageTitle, QStringLiteral("Write Failed!"));
        QCOMPARE(notice.messageContent,
            QStringLiteral("Write Request DENIED  from op --> Etiketid: 4 . You don't have write "
                           "access for this data"));
        QCOMPARE(notice.receiverUname, QStringLiteral("op"));
        QCOMPARE(event.at(5).toString(), notice.messageContent);
    }
}

void tst_LiveData::shortWriteIsZeroFilled()
{
    QVERIFY(loginAs(0, 0));
    // Two bytes are zero-filled to eight, 1234 becoming 1234000000000000; ten bytes are cut to
    // eight; id 70000 yields no command.
    client->writeTag(5, QByteArray::fromHex("1234"));
    client->writeTag(5, QByteArray::fromHex("00010203040506070809")); // too long: first 8
    client->writeTag(70000, QByteArray::fromHex("01")); // no record: dropped
    // Its answer shows the three writes before it were handled.
    QCOMPARE(client->readTags({5}).size(), 1);
    const QList<DriverCommand> got = takeCommands();
    QCOMPARE(got.size(), 2);
    QCOMPARE(bytes(got[0].value.data()).toHex(), QByteArray("1234000000000000"));
    QCOMPARE(bytes(got[1].value.data()).toHex(), QByteArray("0001020304050607"));
}

void tst_LiveData::jsonWrite()
{
    QVERIFY(loginAs(1, 0));
    QSignalSpy events(f->comm.get(), qOverload<const EventLog &>(&Comm::logEventData));
    // buffer lists eight decimal bytes separated by semicolons; 0;0;0;0;0;0;240;63 reaches the
    // command as hex 000000000000f03f.
    const QString allowed = QStringLiteral(
        R"({"buf_id":"1","tag_id":"5","data_value":"1.0","username":"x","logtime":"0",)"
        R"("timesource":"0","qualifier":"0","buffer":"0;0;0;0;0;0;240;63"})");
    client->sendJson(qorv::qRti::user::JsonWriteTag, allowed);
    // Tag 4 asks for rights 6; this user has 1. A JSON number reads as 0.
    client->sendJson(
        qorv::qRti::user::JsonWriteTag, QStringLiteral(R"({"tag_id":"4","buffer":"1;2"})"));
    client->sendJson(qorv::qRti::user::JsonWriteTag, QStringLiteral(R"({"tag_id":5})"));
    QCOMPARE(client->readTags({5}).size(), 1);

    const QList<DriverCommand> got = takeCommands();
    QCOMPARE(got.size(), 1);
    QCOMPARE(got.first().tagId, 5);
    QCOMPARE(bytes(got.first().value.data()).toHex(), QByteArray("000000000000f03f"));
    // The one notice comes from the refused write to tag 4.
    QTRY_COMPARE_WITH_TIMEOUT(client->notices.size(), 1, LongWait);
    // A refused JSON write leaves no event record; the write with a JSON
    // number went to tag 0.
    QCOMPARE(events.size(), 2);
    const EventLog log = events.first().at(0).value<EventLog>();
    QCOMPARE(log.tagId, 5);
    QCOMPARE(log.event_desc, QStringLiteral("DataWriteRequest"));
    QCOMPARE(log.state_desc, QStringLiteral("Tag Value Change Request to :0"));
    // The second event is the write whose tag id was a JSON number.
    QCOMPARE(events.last().at(0).value<EventLog>().tagId, 0);
}

void tst_LiveData::writeReachesModbusRegister()
{
    // ZD_BIN_DIR is set at build time; both executables must be present.
    const QString sim = QStringLiteral(ZD_BIN_DIR "/zd-modbus-sim");
    const QString link = QStringLiteral(ZD_BIN_DIR "/ModbusLink");
    QVERIFY(QFileInfo(sim).isExecutable() && QFileInfo(link).isExecutable());
    // The in-process driver is dropped so that it no longer owns tag 5.
    driver.reset(); // the real driver owns the tags now

    QProcess simulator;
    simulator.setProcessChannelMode(QProcess::MergedChannels);
    QByteArray simOutput;
    connect(&simulator, &QProcess::readyRead, this, [&] { simOutput += simulator.readAll(); });
    // Port 0 lets the simulator choose; merged channels put all its output into simOutput, where
    // the port line is parsed.
    simulator.start(sim, {"--port", "0", "--size", "100", "--static"});
    const QRegularExpression listening(QStringLiteral("listening on \\S+ port (\\d+)"));
    QTRY_VERIFY_WITH_TIMEOUT(
        listening.match(QString::fromLocal8Bit(simOutput)).hasMatch(), LongWait);
    const int port = listening.match(QString::fromLocal8Bit(simOutput)).captured(1).toInt();

    // Tag 5 (UInt16) is holding register 40002 of a channel on the simulator.
    const QString ini = QDir(f->dir.path()).filePath(QStringLiteral("PLC 1.ini"));
    {
        QSettings s(ini, QSettings::IniFormat);
        s.beginGroup(QStringLiteral("Kanal"));
        s.setValue(QStringLiteral("Name"), QStringLiteral("PLC 1"));
        s.setValue(QStringLiteral("ConnectionTimeout"), 3000u);
        s.setValue(QStringLiteral("ResponseTimeout"), 3000u);
        s.setValue(QStringLiteral("ServerIP"), QStringLiteral("127.0.0.1"));
        s.setValue(QStringLiteral("ServerPORT"), uint(port));
        s.setValue(QStringLiteral("ProtokolType"), 0);
        s.setValue(QStringLiteral("GroupID"), -1);
        s.endGroup();
        s.beginGroup(QStringLiteral("PollItem/1"));
        s.setValue(QStringLiteral("EtiketId"), 5);
        s.setValue(QStringLiteral("PollFrequency"), 100);
        s.setValue(QStringLiteral("DeviceAddress"), QStringLiteral("1"));
        s.setValue(QStringLiteral("VariableAddress"), QStringLiteral("40002"));
        s.setValue(QStringLiteral("VariableSize"), 2);
        s.setValue(QStringLiteral("VariableType"), uint(UInt16));
        s.setValue(QStringLiteral("KanalName"), QStringLiteral("PLC 1"));
        s.setValue(QStringLiteral("TagType"), 0);
        s.endGroup();
    }
    QProcess modbusLink;
    modbusLink.setProcessChannelMode(QProcess::MergedChannels);
    // ModbusLink gets the channel file and "1" as arguments.
    modbusLink.start(link, {QDir::toNativeSeparators(ini), QStringLiteral("1")});
    QVERIFY(modbusLink.waitForStarted(LongWait));
    // Asks the process to end, waits up to 15 s, then kills it and waits again.
    const auto stop = [](QProcess &p) {
        p.terminate();
        if (!p.waitForFinished(15000)) {
            p.kill();
            p.waitForFinished(15000);
        }
    };
    // Stopped also when a check fails half-way.
    const auto stopBoth = qScopeGuard([&] {
        stop(modbusLink);
        stop(simulator);
    });

    QVERIFY(loginAs(0, 0));
    // Retried until the driver's first poll makes tag 5 valid; each retry sends a new read.
    QTRY_VERIFY_WITH_TIMEOUT(client->readTags({5}).value(0).isValid(), 30000);
    unsigned char value[8] = {};
    QVERIFY(ValueCodec::encode(4660, UInt16, value));
    // Only two bytes are sent for the UInt16; the server zero-fills the rest as
    // shortWriteIsZeroFilled shows.
    client->writeTag(5, bytes(value, 2));
    // Either simulator line is accepted; in Modbus numbering holding register 40002 is offset 1.
    QTRY_VERIFY_WITH_TIMEOUT(simOutput.contains("write holding register 1 = 4660")
            || simOutput.contains("write holding registers from 1 = 4660"),
        30000);
    // The driver reads the register back: the client sees the new value.
    QTRY_COMPARE_WITH_TIMEOUT(
        ValueCodec::decodeToDouble(client->readTags({5}).value(0).value, Float64), 4660.0, 30000);
}

// Same test main as the other file, run without a GUI.
QTEST_GUILESS_MAIN(tst_LiveData)
#include "tst_livedata.moc"
