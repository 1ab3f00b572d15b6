/*
 * Runs the MqttLink driver end to end and also calls its parsing pieces directly. The pure helpers
 * (payload parsing and rendering, building tags from poll items, reading the broker file) are
 * tested with table rows. The process tests share one set of shared memory segments, created in
 * initTestCase. Each of them starts a broker and a device peer, writes the channel ini, resets the
 * tag records and launches the driver, then reads tag records back through the same accessor.
 * cleanup runs after every test: it stops each started process, prints its output on failure,
 * removes the broker file and empties the tag records. Most checks poll with timeouts because the
 * driver works on its own schedule.
 */
#include "drivers/link/driverconfig.h"
#include "drivers/manager/channelini.h"
#include "drivers/mqttlink/brokerfile.h"
#include "drivers/mqttlink/mqtttag.h"
#include "live/shm/sharedmemoryaccessor.h"
#include "live/shm/valuecodec.h"
#include "mqtt/mqtttestbroker.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// End to end: the test plays the server (creates the segments, writes the
// channel ini as the driver manager does, starts build/bin/MqttLink with the
// server's command line) against a real mosquitto broker on loopback, and
// plays the devices with its own MQTT client.

namespace {

// One tag for startDriver: id becomes tag_id, topic the variable address, type the variable type
// and its byte size, and field the device address, a dotted path into a JSON payload.
struct TagSpec {
    int id;
    const char *topic;
    int type;
    // Empty by default, which gives an empty path, so the whole payload is the value.
    const char *field = "";
};

// Shared by the channel ini name, the broker file name under mqtt/ and every tag's KanalName, so
// all three agree.
const QString Channel = QStringLiteral("Broker 1");

} // namespace

// Each slot with a _data twin runs once per row that twin adds. m_tmp and m_server live for the
// whole run; cleanup resets every other member after each test.
class tst_MqttLink : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void payloads_data();
    void payloads();
    void writePayloads_data();
    void writePayloads();
    void tagsFromIni();
    void brokerFile_data();
    void brokerFile();
    void startupErrors_data();
    void startupErrors();
    void valuesArrive();
    void badPayloadLeavesValue();
    void writesArriveOnSet();
    void brokerLossAndReturn();
    void reloadGivesValuesBack();
    void tlsAndLogin_data();
    void tlsAndLogin();
    void unusableBrokerFileHeals();

private:
    // initTestCase creates its tmp and mqtt subfolders.
    QString projectDir() const { return m_tmp.filePath(QStringLiteral("project")); }
    QString brokerFilePath() const
    {
        // project/mqtt/Broker 1.ini; brokerFile checks that MqttBrokerFile::pathFor arrives at the
        // same path.
        return QDir(projectDir()).filePath(QStringLiteral("mqtt/") + Channel + ".ini");
    }
    QProcess *startProcess(const QString &program, const QStringList &args);
    void startBroker(const MqttTest::BrokerOptions &options = MqttTest::BrokerOptions());
    void startDriver(int port, const QList<TagSpec> &tags);
    void writeBrokerFile(const QByteArray &contents);
    pEtiketItem_t record(int tagId);
    QVariant value(int tagId);
    // Stdout and stderr merged. Before startDriver m_driver is null, and value() of a missing key
    // gives an empty array.
    QByteArray driverOutput() const { return m_output.value(m_driver); }
    void write(int tagId, int type, const QVariant &v);

    QTemporaryDir m_tmp;
    // Server side of the shared memory, kept across tests and reset through initTagRecords.
    std::unique_ptr<SharedMemoryAccessor> m_server;
    std::unique_ptr<MqttTest::Broker> m_broker;
    std::unique_ptr<MqttTest::Peer> m_device;
    // Owned by m_processes; null when no driver was started.
    QProcess *m_driver = nullptr;
    // Definitions last given to initTagRecords, kept so a test can replay a project reload.
    QList<pEtiketDef_t> m_defs;
    QList<QProcess *> m_processes;
    // Filled by the readyRead handler that startProcess connects.
    QHash<QProcess *, QByteArray> m_output;
};

void tst_MqttLink::initTestCase()
{
    QVERIFY(m_tmp.isValid());
    // The driver inherits TMPDIR and so finds this test's segments only.
    qputenv("TMPDIR", QFile::encodeName(m_tmp.path()));
    // ZD_BIN_DIR is fixed at build time; an unbuilt driver fails here once instead of in every
    // process test.
    QVERIFY(QFileInfo(QStringLiteral(ZD_BIN_DIR "/MqttLink")).isExecutable());
    QVERIFY(QDir().mkpath(QDir(projectDir()).filePath(QStringLiteral("tmp"))));
    QVERIFY(QDir().mkpath(QDir(projectDir()).filePath(QStringLiteral("mqtt"))));
    // Certificates go in the temporary root. The ../../ca.crt paths in tlsAndLogin climb from
    // project/mqtt up to it.
    QVERIFY(MqttTest::makeCertificates(m_tmp.path()));
    m_server.reset(new SharedMemoryAccessor);
    // Created once under the project path; tests only reset the tag records.
    QVERIFY(m_server->createSegments(projectDir()));
}

void tst_MqttLink::cleanup()
{
    // Driver first, so the broker's end is not reported as a failure.
    for (QProcess *p : qAsConst(m_processes)) {
        if (p->state() != QProcess::NotRunning) {
            // terminate asks for a normal stop; kill follows only if the process has not ended
            // within 15 seconds.
            p->terminate();
            if (!p->waitForFinished(15000)) {
                p->kill();
                p->waitForFinished(15000);
            }
        }
        // Output is shown only for a failed test or when ZD_SHOW_OUTPUT is set, so passing runs
        // stay quiet.
        if (QTest::currentTestFailed() || qEnvironmentVariableIsSet("ZD_SHOW_OUTPUT"))
            qWarning().noquote() << p->program() << "printed:\n" << m_output.value(p);
    }
    if (m_broker && (QTest::currentTestFailed() || qEnvironmentVariableIsSet("ZD_SHOW_OUTPUT")))
        qWarning().noquote() << "mosquitto log:\n" << m_broker->log().right(4000);
    // Deleted only after all have been stopped and their output printed.
    qDeleteAll(m_processes);
    m_processes.clear();
    m_output.clear();
    m_driver = nullptr;
    // The device peer goes before the broker it is connected to.
    m_device.reset();
    m_broker.reset();
    // Tests that write no broker file then start without one, as the no-file row of brokerFile and
    // several tlsAndLogin rows need.
    QFile::remove(brokerFilePath());
    // An empty list leaves no tag records from this test for the next one.
    m_server->initTagRecords({});
}

QProcess *tst_MqttLink::startProcess(const QString &program, const QStringList &args)
{
    auto *p = new QProcess;
    // Merged channels let one readAll catch both streams.
    p->setProcessChannelMode(QProcess::MergedChannels);
    // Output is appended as it arrives; tests search this text for the driver's messages.
    connect(p, &QProcess::readyRead, this, [this, p] { m_output[p] += p->readAll(); });
    m_processes << p;
    // Asynchronous; callers follow with waitForStarted or waitForFinished.
    p->start(program, args);
    return p;
}

void tst_MqttLink::startBroker(const MqttTest::BrokerOptions &options)
{
    // Certificates and broker files live in the test's directory.
    m_broker.reset(new MqttTest::Broker);
    // Port 0 lets the broker pick a free port, read back through port(). brokerLossAndReturn
    // passes the old port instead to restart there.
    QVERIFY(m_broker->start(m_tmp.path(), 0, options));
    // The device uses the same user, password and, for TLS, the CA as the broker demands, so it
    // can publish retained values before the driver starts.
    m_device.reset(new MqttTest::Peer(QStringLiteral("device")));
    QVERIFY(m_device->connect(m_broker->port(), options.user, options.password,
        options.tls ? m_broker->caFile() : QString()));
}

void tst_MqttLink::writeBrokerFile(const QByteArray &contents)
{
    QFile f(brokerFilePath());
    // Truncate so a shorter file fully replaces an earlier one.
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(contents);
    f.close();
    // Owner-only rights. The brokerFile rows show that wider read rights give a chmod 600 warning.
    QVERIFY(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
}

// Does what the driver manager does: writes the channel ini through ChannelIni, resets the shared
// tag records to these tags, and launches the driver with the ini path and channel id as its two
// arguments.
void tst_MqttLink::startDriver(int port, const QList<TagSpec> &tags)
{
    // The channel ini written by the driver manager's own writer.
    pKanalDef_t channel;
    channel.kanal_id = 7;
    channel.kanal_name = Channel;
    channel.protocoltype_id = 19;
    channel.serverip = QStringLiteral("127.0.0.1");
    channel.serverport = port;
    channel.connectionto = 3000;
    QList<pEtiketDef_t> defs;
    for (const TagSpec &t : tags) {
        pEtiketDef_t def;
        def.tag_id = t.id;
        def.KanalName = Channel;
        // The field goes to deviceaddress and the topic to variableaddress; mqttTagsFrom reads
        // them back as the tag's path and topic.
        def.deviceaddress = QString::fromLatin1(t.field);
        def.variableaddress = QString::fromUtf8(t.topic);
        def.variabletype = t.type;
        // Size follows from the type through ValueCodec, so the record matches what the driver
        // writes.
        def.variablesize = ValueCodec::byteCount(t.type);
        defs << def;
    }
    // Pointers into defs, which is not changed again while render uses them.
    QVector<const pEtiketDef_t *> pointers;
    for (const pEtiketDef_t &def : qAsConst(defs))
        pointers << &def;
    const QString ini = QDir(projectDir()).filePath(QStringLiteral("tmp/") + Channel + ".ini");
    // Any ini left by an earlier test is removed before writing.
    QFile::remove(ini);
    QVERIFY(ChannelIni::write(ini, ChannelIni::render(channel, pointers)));
    m_defs = defs;
    m_server->initTagRecords(defs); // project load: clears the status bits
    m_driver = startProcess(QStringLiteral(ZD_BIN_DIR "/MqttLink"),
        {QDir::toNativeSeparators(ini), QString::number(channel.kanal_id)});
    // Only the start is awaited; each test polls for the connection and the values.
    QVERIFY(m_driver->waitForStarted(20000));
}

// A missing record aborts the whole run with qFatal, because QVERIFY cannot be used in a function
// that returns a value.
pEtiketItem_t tst_MqttLink::record(int tagId)
{
    pEtiketItem_t item;
    if (!m_server->readTagRecord(tagId, &item))
        qFatal("no tag record %d", tagId);
    return item;
}

QVariant tst_MqttLink::value(int tagId)
{
    const pEtiketItem_t item = record(tagId);
    // Decoded only when the valid bit is set, so an invalid QVariant means no value yet;
    // QTRY_COMPARE polls this until the driver has written one.
    return item.isValid() ? ValueCodec::decode(item.value, item.variableType()) : QVariant();
}

// Encodes v as the given type into the 8-byte value field and queues it as a write command, the
// way a client does. The type word carries TagFlagValid beside the type.
void tst_MqttLink::write(int tagId, int type, const QVariant &v)
{
    // Zeroed, so bytes past the type's size are 0.
    unsigned char bytes[8] = {};
    QVERIFY(ValueCodec::encode(v, type, bytes));
    QVERIFY(m_server->writeCommand(tagId, uint32_t(type) | TagFlagValid, bytes, 8));
}

// Rows for MqttPayload::parse. An invalid expected value means the payload must be refused with a
// reason containing why.
void tst_MqttLink::payloads_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("field");
    QTest::addColumn<int>("type");
    QTest::addColumn<QVariant>("expected"); // invalid: not taken
    QTest::addColumn<QString>("why");

    // why defaults to empty, which every reason contains, so accepted rows need not give one.
    const auto row = [](const char *name, const QByteArray &payload, const QString &field, int type,
                         const QVariant &expected, const QString &why = QString()) {
        QTest::newRow(name) << payload << field << type << expected << why;
    };
    row("plain float", "21.5", "", Float32, 21.5);
    row("blanks around", " \t-3.25\r\n", "", Float64, -3.25);
    // The expected QVariant type follows how the text is written, not the tag type. 42 gives a
    // qlonglong, 1.5e3 into Int16 gives the double 1500.0, and true into UInt16 stays a bool.
    row("whole number", "42", "", Int32, qlonglong(42));
    // Both ends of the 64-bit ranges must come through exactly.
    row("UInt64 top", "18446744073709551615", "", UInt64, qulonglong(18446744073709551615ull));
    row("Int64 bottom", "-9223372036854775808", "", Int64,
        qlonglong(std::numeric_limits<qint64>::min()));
    row("exponent", "1.5e3", "", Int16, 1500.0);
    row("true", "true", "", Bool, true);
    row("FALSE", "FALSE", "", Bool, false);
    row("true into a number", "true", "", UInt16, true);
    // A payload that is not JSON ignores the field path.
    row("plain payload, field ignored", "7", "data.temp", Int16, qlonglong(7));
    row("JSON field", R"({"data":{"temp":19.25,"hum":55}})", "data.temp", Float64, 19.25);
    row("JSON bool", R"({"ok":false})", "ok", Bool, false);
    // Path parts also index arrays: 2.v is element 2, then key v.
    row("JSON array index", R"([1,2,{"v":-7}])", "2.v", Int16, -7.0);
    row("JSON number as text", R"({"v":"12.5"})", "v", Float32, 12.5);
    row("JSON string payload", R"("8")", "", UInt32, qlonglong(8));

    const QVariant none;
    // Refused rows are matched by substring of the reason only.
    row("not a number", "abc", "", Float32, none, "\"abc\" is not a number");
    row("empty", "", "", Float32, none, "empty payload");
    row("nan", "nan", "", Float64, none, "is not a number");
    // Text after a number refuses the whole payload, so 12 is not taken from it.
    row("number and text", "12 kW", "", Float32, none, "is not a number");
    row("too big for Int16", "70000", "", Int16, none, "does not fit the tag's type 0");
    row("negative for UInt16", "-1", "", UInt16, none, "does not fit");
    row("beyond Float32", "1e39", "", Float32, none, "does not fit");
    row("broken JSON", R"({"data":)", "data", Float32, none, "JSON does not parse");
    row("missing field", R"({"data":{}})", "data.temp", Float32, none, "no field data.temp");
    row("index beyond array", R"([1])", "3", Float32, none, "no field 3");
    // An object needs a field, while a bare JSON string such as "8" is taken without one.
    row("JSON without field", R"({"v":1})", "", Float32, none, "names no field");
    row("JSON null", R"({"v":null})", "v", Float32, none, "null");
    row("JSON object value", R"({"v":{"w":1}})", "v", Float32, none, "object or array");
}

void tst_MqttLink::payloads()
{
    QFETCH(QByteArray, payload);
    QFETCH(QString, field);
    QFETCH(int, type);
    QFETCH(QVariant, expected);
    QFETCH(QString, why);
    QVariant value;
    QString reason;
    // An empty field means no path; splitting an empty string would give one empty part.
    const QStringList path = field.isEmpty() ? QStringList() : field.split(QLatin1Char('.'));
    const bool ok
        = MqttPayload::parse(payload.constData(), payload.size(), path, type, &value, &reason);
    // Whether the payload is taken must match whether a value was expected.
    QCOMPARE(ok, expected.isValid());
    if (!ok) {
        QVERIFY2(reason.contains(why), qPrintable(reason));
        return;
    }
    QCOMPARE(value, expected);
}

// Rows for MqttPayload::render. An empty payload means the value is refused and a reason is given.
void tst_MqttLink::writePayloads_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QByteArray>("payload"); // empty: refused

    // Float32 renders in its shortest form, 0.1 rather than the longer double expansion of 0.1f.
    QTest::newRow("Float32 shortest") << QVariant(0.1f) << int(Float32) << "" << QByteArray("0.1");
    QTest::newRow("Float64") << QVariant(-2.5) << int(Float64) << "" << QByteArray("-2.5");
    // 7.6 into Int32 rounds to 8, the same text writesArriveOnSet expects on the wire.
    QTest::newRow("Float64 into Int32 rounds")
        << QVariant(7.6) << int(Int32) << "" << QByteArray("8");
    QTest::newRow("UInt64 keeps every digit")
        << QVariant(qulonglong(18446744073709551615ull)) << int(UInt64) << ""
        << QByteArray("18446744073709551615");
    QTest::newRow("Bool") << QVariant(true) << int(Bool) << "" << QByteArray("true");
    QTest::newRow("number into Bool") << QVariant(0.0) << int(Bool) << "" << QByteArray("false");
    // With a field, the value is wrapped in nested objects, one per path part.
    QTest::newRow("JSON field") << QVariant(3.25) << int(Float64) << "data.temp"
                                << QByteArray(R"({"data":{"temp":3.25}})");
    // A single part containing a quote is escaped as a JSON key.
    QTest::newRow("JSON field needing escapes")
        << QVariant(1) << int(Int16) << "a\"b" << QByteArray(R"({"a\"b":1})");
    // 70000 does not fit Int16, so nothing is rendered.
    QTest::newRow("does not fit") << QVariant(70000) << int(Int16) << "" << QByteArray();
}

void tst_MqttLink::writePayloads()
{
    QFETCH(QVariant, value);
    QFETCH(int, type);
    QFETCH(QString, field);
    QFETCH(QByteArray, payload);
    QString why;
    const QStringList path = field.isEmpty() ? QStringList() : field.split(QLatin1Char('.'));
    QCOMPARE(MqttPayload::render(value, type, path, &why), payload);
    // A reason is set exactly when no payload comes back.
    QCOMPARE(why.isEmpty(), !payload.isEmpty());
}

// Builds a DriverConfig by hand and checks which poll items become MQTT tags and what each refused
// item reports.
void tst_MqttLink::tagsFromIni()
{
    DriverConfig config;
    const auto item = [&config](int id, const QString &topic, uint type, const QString &field) {
        DriverPollItem it;
        // Numbers the items from 1 in order; this is the PollItem number in the messages.
        it.group = QString::number(config.items.size() + 1);
        it.tagId = id;
        it.variableAddress = topic;
        it.variableType = type;
        it.deviceAddress = field;
        config.items << it;
    };
    // Only item 1, with its topic trimmed, and item 7, with its field trimmed to one part, are
    // kept; every other item is refused.
    item(1, QStringLiteral(" plant/temp "), Float32, QString());
    item(2, QStringLiteral("plant/+/temp"), Float32, QString());
    item(3, QStringLiteral("plant/#"), Float32, QString());
    item(4, QString(), Float32, QString());
    item(5, QStringLiteral("plant/temp"), 99, QString());
    item(6, QStringLiteral("plant/json"), Int16, QStringLiteral("data..temp"));
    // Reuses tag id 1: the first item keeps it and this seventh item is reported.
    item(1, QStringLiteral("plant/other"), Int16, QString());
    // Beyond the last tag id, 63999.
    item(64000, QStringLiteral("plant/high"), Int16, QString());
    item(7, QStringLiteral("plant/json"), Bool, QStringLiteral(" ok "));
    QStringList problems;
    const QVector<MqttTag> tags = mqttTagsFrom(config, &problems);
    // Nine items, two kept and seven problems, so each refused item gives exactly one line.
    QCOMPARE(tags.size(), 2);
    QCOMPARE(tags.at(0).tagId, 1);
    QCOMPARE(tags.at(0).topic, QByteArray("plant/temp"));
    QVERIFY(tags.at(0).field.isEmpty());
    QCOMPARE(tags.at(1).tagId, 7);
    QCOMPARE(tags.at(1).field, QStringList {"ok"});
    const QString all = problems.join(QLatin1Char('\n'));
    QCOMPARE(problems.size(), 7);
    QVERIFY2(all.contains("Tag 2 (PollItem 2) not served: \"plant/+/temp\" is not a topic"),
        qPrintable(all));
    QVERIFY(all.contains("Tag 3 (PollItem 3)"));
    QVERIFY(all.contains("Tag 4 (PollItem 4)"));
    QVERIFY(all.contains("variable type 99 is unknown"));
    QVERIFY(all.contains("field \"data..temp\" has an empty part"));
    QVERIFY(all.contains("Tag 1 (PollItem 7) not served: the tag id appears twice"));
    QVERIFY(all.contains("tag ids end at 63999"));
}

// Rows for MqttBrokerFile::apply. The message is matched against the error when the file is
// refused and against the warning when it is accepted; an empty message matches anything.
void tst_MqttLink::brokerFile_data()
{
    QTest::addColumn<QByteArray>("contents"); // empty: no file
    QTest::addColumn<int>("permissions");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("message"); // error, or warning when ok
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("caFile"); // file name in the file's folder

    const int owner = int(QFile::ReadOwner | QFile::WriteOwner);
    const int everyone = owner | int(QFile::ReadGroup | QFile::ReadOther);
    // Without a file, apply succeeds and leaves the config as it was.
    QTest::newRow("no file") << QByteArray() << owner << true << ""
                             << ""
                             << "";
    QTest::newRow("login") << QByteArray("[Broker]\nUser=plant\nPassword=s3cret\n") << owner << true
                           << ""
                           << "plant"
                           << "";
    // Readable by group and others: still accepted, but with a warning.
    QTest::newRow("password others may read")
        << QByteArray("[Broker]\nUser=plant\nPassword=s3cret\n") << everyone << true << "chmod 600"
        << "plant"
        << "";
    // A relative CaFile resolves against the broker file's folder, project/mqtt.
    QTest::newRow("relative CA file")
        << QByteArray("[Broker]\nCaFile=ca.crt\n") << owner << true << ""
        << ""
        << "ca.crt";
    QTest::newRow("missing CA file")
        << QByteArray("[Broker]\nCaFile=nowhere.crt\n") << owner << false << "CaFile"
        << ""
        << "";
    // A client certificate and key are refused without a CA.
    QTest::newRow("client certificate without CA")
        << QByteArray("[Broker]\nCertFile=ca.crt\nKeyFile=ca.crt\n") << owner << false
        << "need a CaFile"
        << ""
        << "";
}

void tst_MqttLink::brokerFile()
{
    QFETCH(QByteArray, contents);
    QFETCH(int, permissions);
    QFETCH(bool, ok);
    QFETCH(QString, message);
    QFETCH(QString, user);
    QFETCH(QString, caFile);

    // The path derived from the channel ini in project/tmp must land in project/mqtt under the
    // same name.
    const QString ini = QDir(projectDir()).filePath(QStringLiteral("tmp/") + Channel + ".ini");
    const QString path = MqttBrokerFile::pathFor(ini);
    QCOMPARE(path, brokerFilePath());
    QFile::remove(path);
    // A fresh copy of the CA in project/mqtt for rows naming ca.crt; nowhere.crt stays missing.
    QFile::remove(QDir(projectDir()).filePath(QStringLiteral("mqtt/ca.crt")));
    QVERIFY(QFile::copy(m_tmp.filePath(QStringLiteral("ca.crt")),
        QDir(projectDir()).filePath(QStringLiteral("mqtt/ca.crt"))));
    if (!contents.isEmpty()) {
        writeBrokerFile(contents);
        // Permissions set after writeBrokerFile to the row's value, which may widen them.
        QVERIFY(QFile::setPermissions(path, QFile::Permissions(permissions)));
    }
    MqttBrokerConfig config;
    // clientId is in no broker file and must survive apply.
    config.clientId = QStringLiteral("kept");
    QString error, warning;
    QCOMPARE(MqttBrokerFile::apply(path, &config, &error, &warning), ok);
    QVERIFY2((ok ? warning : error).contains(message), qPrintable(ok ? warning : error));
    if (!ok)
        return;
    QCOMPARE(config.user, user);
    QCOMPARE(config.clientId, QStringLiteral("kept"));
    QCOMPARE(config.caFile,
        caFile.isEmpty() ? QString()
                         : QDir(projectDir()).filePath(QStringLiteral("mqtt/") + caFile));
}

// Bad command lines: exit code 2 for usage errors, 1 when the ini cannot be read.
void tst_MqttLink::startupErrors_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    QTest::newRow("no arguments") << QStringList() << 2 << "usage";
    QTest::newRow("channel id not a number") << QStringList {"a.ini", "x"} << 2 << "not a number";
    QTest::newRow("missing ini") << QStringList {"/nonexistent/Broker.ini", "1"} << 1
                                 << "cannot read ini file /nonexistent/Broker.ini";
}

void tst_MqttLink::startupErrors()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    QProcess *p = startProcess(QStringLiteral(ZD_BIN_DIR "/MqttLink"), args);
    QVERIFY(p->waitForFinished(30000));
    // Reads whatever is left, in case the process ended before the readyRead handler ran.
    m_output[p] += p->readAll();
    // NormalExit: the driver ended on its own with that code rather than crashing.
    QCOMPARE(p->exitStatus(), QProcess::NormalExit);
    QCOMPARE(p->exitCode(), exitCode);
    QVERIFY2(m_output.value(p).contains(message.toUtf8()), m_output.value(p).constData());
}

// Covers the read path: retained messages at start, JSON fields, range ends, a non-ASCII topic, a
// silent topic and the delivery counter.
void tst_MqttLink::valuesArrive()
{
    startBroker();
    // Retained before the driver starts: the tags have a value at once.
    QVERIFY(m_device->publish("plant/temp", "21.5", true));
    QVERIFY(m_device->publish("plant/run", "true", true));
    QVERIFY(m_device->publish("plant/count", "-70000", true));
    QVERIFY(
        m_device->publish("plant/json", R"({"data":{"temp":19.25,"hum":55},"ok":false})", true));
    QVERIFY(m_device->publish("plant/array", R"([1, 2, {"v": -7}])", true));
    QVERIFY(m_device->publish("plant/big", "18446744073709551615", true));
    // TagSpec topics go through fromUtf8, so this must match the published topic byte for byte.
    QVERIFY(m_device->publish("plant/ümlaut topic", "1", true));

    startDriver(m_broker->port(),
        {{1, "plant/temp", Float32}, {2, "plant/run", Bool}, {3, "plant/count", Int32},
            {4, "plant/json", Float64, "data.temp"}, {5, "plant/json", UInt16, "data.hum"},
            {6, "plant/json", Bool, "ok"}, {7, "plant/array", Int16, "2.v"},
            {8, "plant/big", UInt64}, {9, "plant/ümlaut topic", Int16},
            {10, "plant/silent", Float32}});

    // Here the expected types follow the tag, float for Float32 and quint16 for UInt16, because
    // the record is decoded by the tag's type.
    QTRY_COMPARE_WITH_TIMEOUT(value(1), QVariant(21.5f), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(value(2), QVariant(true), 30000);
    // -70000 fits Int32; in payloads_data the same kind of value is refused for Int16.
    QTRY_COMPARE_WITH_TIMEOUT(value(3), QVariant(-70000), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(value(4), QVariant(19.25), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(value(5), QVariant::fromValue(quint16(55)), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(value(6), QVariant(false), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(value(7), QVariant::fromValue(qint16(-7)), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(value(8), QVariant(quint64(18446744073709551615ull)), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(value(9), QVariant::fromValue(qint16(1)), 30000);
    // Each served record carries its own id and no failure bit.
    for (int id = 1; id <= 9; ++id) {
        QVERIFY2(!record(id).isCommFail(), qPrintable(QString::number(id)));
        QCOMPARE(record(id).tagId, id);
    }
    // Connected but never published: no value, no failure.
    QTRY_VERIFY_WITH_TIMEOUT(!record(10).isCommFail(), 30000);
    QVERIFY(!record(10).isValid());
    // The timestamp is in seconds since the epoch, within a minute of now.
    QVERIFY(qAbs(qint64(record(1).timestamp) - QDateTime::currentSecsSinceEpoch()) < 60);

    // Live values: every message is one delivery.
    const int counter = record(1).counter;
    QVERIFY(m_device->publish("plant/temp", "22.75"));
    QTRY_COMPARE_WITH_TIMEOUT(value(1), QVariant(22.75f), 30000);
    QCOMPARE(record(1).counter, counter + 1);
    for (int i = 0; i < 50; ++i)
        QVERIFY(m_device->publish("plant/temp", QByteArray::number(i), false, 0));
    QTRY_COMPARE_WITH_TIMEOUT(value(1), QVariant(49.0f), 30000);
    QCOMPARE(record(1).counter, counter + 51);
    QVERIFY(
        driverOutput().contains("Connected to 127.0.0.1:" + QByteArray::number(m_broker->port())));
}

// A refused payload must leave the value and counter as they were, be logged with a running count,
// and not block later good messages.
void tst_MqttLink::badPayloadLeavesValue()
{
    startBroker();
    QVERIFY(m_device->publish("plant/temp", "21.5", true));
    QVERIFY(m_device->publish("plant/json", R"({"data":{"temp":19.25,"hum":55}})", true));
    startDriver(m_broker->port(),
        {{1, "plant/temp", Float32}, {4, "plant/json", Float64, "data.temp"},
            {5, "plant/json", Int16, "data.hum"}});
    QTRY_VERIFY_WITH_TIMEOUT(value(1).isValid() && value(4).isValid() && value(5).isValid(), 30000);

    // Snapshots the records, publishes, waits for the log line, then checks that the counter and
    // all 8 value bytes are unchanged.
    const auto rejected = [this](const QByteArray &topic, const QByteArray &payload,
                              const QList<int> &tags, const QByteArray &line) {
        QHash<int, pEtiketItem_t> before;
        for (int id : tags)
            before.insert(id, record(id));
        QVERIFY(m_device->publish(topic, payload));
        QTRY_VERIFY2_WITH_TIMEOUT(driverOutput().contains(line), driverOutput().constData(), 30000);
        for (int id : tags) {
            // Not written as 0, not even counted: the server sees nothing new.
            QCOMPARE(record(id).counter, before.value(id).counter);
            QCOMPARE(QByteArray((const char *)record(id).value, 8),
                QByteArray((const char *)before.value(id).value, 8));
        }
    };
    rejected("plant/temp", "abc", {1},
        "Tag 1: payload \"abc\" on \"plant/temp\" not taken: \"abc\" is not a number (1 so far)");
    // One message on plant/json serves tags 4 and 5; only tag 5's part is refused.
    rejected("plant/json", R"({"data":{"temp":1,"hum":70000}})", {5},
        "Tag 5: payload \"{\"data\":{\"temp\":1,\"hum\":70000}}\" on \"plant/json\" not taken: "
        "70000 does not fit the tag's type 0 (1 so far)");
    // Its neighbour on the same topic took its part of the message.
    QTRY_COMPARE_WITH_TIMEOUT(value(4), QVariant(1.0), 30000);
    // Broken JSON refuses every tag on the topic.
    rejected("plant/json", "{\"data\":", {4, 5},
        "Tag 4: payload \"{\"data\":\" on \"plant/json\" not taken: JSON does not parse");

    // Ten more bad payloads give one more line, not ten.
    for (int i = 0; i < 10; ++i)
        QVERIFY(m_device->publish("plant/temp", "x" + QByteArray::number(i)));
    // The running count reaches 10 with only two lines for tag 1 in total: the first refusal and
    // the one reporting 10; the others are counted without a line.
    QTRY_VERIFY_WITH_TIMEOUT(driverOutput().contains("(10 so far)"), 30000);
    QCOMPARE(driverOutput().count("Tag 1: payload"), 2);
    // A good one after them arrives as ever.
    QVERIFY(m_device->publish("plant/temp", "5"));
    QTRY_COMPARE_WITH_TIMEOUT(value(1), QVariant(5.0f), 30000);
}

// A write command becomes a message on the topic plus /set, at QoS 1 and not retained, rendered
// for the tag's type and field. The tag value changes only when the device reports back.
void tst_MqttLink::writesArriveOnSet()
{
    startBroker();
    // A second client on plant/# sees what the driver publishes.
    MqttTest::Peer watcher(QStringLiteral("watcher"));
    QVERIFY(watcher.connect(m_broker->port()));
    QVERIFY(watcher.subscribe("plant/#"));
    QVERIFY(m_device->publish("plant/temp", "21.5", true));
    startDriver(m_broker->port(),
        {{1, "plant/temp", Float32}, {3, "plant/count", Int32},
            {4, "plant/json", Float64, "data.temp"}, {6, "plant/json", Bool, "ok"}});
    QTRY_COMPARE_WITH_TIMEOUT(value(1), QVariant(21.5f), 30000);
    // Tag 4 has no retained message; its failure bit clearing shows the driver is connected before
    // writes are queued.
    QTRY_VERIFY_WITH_TIMEOUT(!record(4).isCommFail(), 30000);

    write(1, Float32, 99.5);
    write(3, Float64, 7.6); // as the client service writes: converted for the tag
    write(4, Float64, 3.25);
    write(6, Bool, true);
    write(500, Int16, 1); // another driver's tag

    QTRY_COMPARE_WITH_TIMEOUT(watcher.lastPayload("plant/temp/set"), QByteArray("99.5"), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(watcher.lastPayload("plant/count/set"), QByteArray("8"), 30000);
    // Both JSON tags share plant/json. Each write is its own message holding only its own field,
    // in write order.
    QTRY_VERIFY_WITH_TIMEOUT(watcher.messages("plant/json/set").size() == 2, 30000);
    const QList<MqttTest::Message> json = watcher.messages("plant/json/set");
    QCOMPARE(json.at(0).payload, QByteArray(R"({"data":{"temp":3.25}})"));
    QCOMPARE(json.at(1).payload, QByteArray(R"({"ok":true})"));
    const MqttTest::Message set = watcher.messages("plant/temp/set").constFirst();
    QCOMPARE(set.qos, 1);
    QVERIFY(!set.retain);
    // Nothing retained for late subscribers.
    MqttTest::Peer late(QStringLiteral("late"));
    QVERIFY(late.connect(m_broker->port()));
    QVERIFY(late.subscribe("plant/+/set"));
    // A short wait gives any retained message time to arrive; none should.
    QTest::qWait(300);
    QVERIFY(late.messages().isEmpty());
    // The tag shows what the device reports, not what was asked of it.
    QCOMPARE(value(1), QVariant(21.5f));
    QVERIFY(m_device->publish("plant/temp", "99.5"));
    QTRY_COMPARE_WITH_TIMEOUT(value(1), QVariant(99.5f), 30000);

    // The foreign command still waits for its owner.
    QVERIFY(m_server->writeCommand(500, Int16, "\0\0", 2));
    m_server->initTagRecords({});
    // A thousand empty commands are queued after the records are cleared; the following call meets
    // a full area, which its comment says the server clears.
    for (int i = 0; i < 1000; ++i)
        m_server->writeCommand(0, 0, nullptr, 0);
    m_server->writeCommand(0, 0, nullptr, 0); // full: the server clears it
}

// The broker is killed and restarted on the same port. The tags get the failure bit but keep their
// last value, a write in between is dropped with a line, and the driver reconnects unprompted.
void tst_MqttLink::brokerLossAndReturn()
{
    startBroker();
    // Kept so the new broker listens where the driver retries.
    const int port = m_broker->port();
    QVERIFY(m_device->publish("plant/temp", "21.5", true));
    startDriver(port, {{1, "plant/temp", Float32}, {2, "plant/run", Bool}});
    QTRY_COMPARE_WITH_TIMEOUT(value(1), QVariant(21.5f), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!record(2).isCommFail(), 30000);

    // The broker goes away without a word.
    m_device.reset();
    m_broker->kill();
    QTRY_VERIFY_WITH_TIMEOUT(record(1).isCommFail() && record(2).isCommFail(), 30000);
    QVERIFY(record(1).isValid()); // the last value stays, marked
    QCOMPARE(value(1), QVariant(21.5f));
    QTRY_VERIFY_WITH_TIMEOUT(
        driverOutput().contains("Connection to 127.0.0.1:" + QByteArray::number(port) + " lost"),
        10000);
    // A project reload clears the status bits while the driver runs on.
    m_server->initTagRecords(m_defs);
    // The driver sets the failure bits again after the reload cleared them.
    QTRY_VERIFY_WITH_TIMEOUT(record(1).isCommFail() && record(2).isCommFail(), 30000);
    // Writes are not kept for later.
    write(1, Float32, 5.0);
    QTRY_VERIFY_WITH_TIMEOUT(driverOutput().contains("Tag 1: write dropped"), 30000);

    // Back on the same port: the driver reconnects by itself.
    m_broker.reset(new MqttTest::Broker);
    // Default options on the old port.
    QVERIFY(m_broker->start(m_tmp.path(), port));
    QTRY_VERIFY_WITH_TIMEOUT(!record(1).isCommFail() && !record(2).isCommFail(), 30000);
    // Still the value from before the loss.
    QCOMPARE(value(1), QVariant(21.5f));
    m_device.reset(new MqttTest::Peer(QStringLiteral("device")));
    QVERIFY(m_device->connect(port));
    QVERIFY(m_device->publish("plant/temp", "23"));
    QTRY_COMPARE_WITH_TIMEOUT(value(1), QVariant(23.0f), 30000);
    // Two connect lines: the first start and the reconnect.
    QTRY_COMPARE_WITH_TIMEOUT(driverOutput().count("Connected to 127.0.0.1"), 2, 10000);
}

void tst_MqttLink::reloadGivesValuesBack()
{
    // A topic that published once, long ago, and will not again soon.
    startBroker();
    QVERIFY(m_device->publish("plant/rare", "12"));
    startDriver(m_broker->port(), {{1, "plant/rare", Int32}, {2, "plant/never", Int32}});
    // Waits for the subscription acknowledgement in the broker log, so the next publish reaches
    // the driver. The first publish, 12, went out before the driver subscribed.
    QTRY_VERIFY_WITH_TIMEOUT(m_broker->log().contains("Sending SUBACK to MqttLink"), 30000);
    QVERIFY(m_device->publish("plant/rare", "13"));
    QTRY_COMPARE_WITH_TIMEOUT(value(1), QVariant(13), 30000);

    // A reload clears record 1, and the driver writes 13 back without a new message from the
    // device.
    m_server->initTagRecords(m_defs);
    QVERIFY(!record(1).isValid());
    QTRY_COMPARE_WITH_TIMEOUT(value(1), QVariant(13), 30000);
    QVERIFY(!record(1).isCommFail());
    // Tag 2 never got a value, so after the reload it stays empty and without failure.
    QVERIFY(!record(2).isValid() && !record(2).isCommFail());
}

// Rows pair broker options with a broker file. failure is the text the driver must print exactly
// once, empty when the value should arrive.
void tst_MqttLink::tlsAndLogin_data()
{
    QTest::addColumn<bool>("tls");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QByteArray>("brokerFile");
    QTest::addColumn<QByteArray>("failure"); // empty: values arrive

    QTest::newRow("TLS with the broker's CA")
        << true << "" << QByteArray("[Broker]\nCaFile=../../ca.crt\n") << QByteArray();
    QTest::newRow("TLS with another CA")
        << true << "" << QByteArray("[Broker]\nCaFile=../../other-ca.crt\n")
        << QByteArray("failed");
    // No broker file means no CA, so the driver connects plainly to a TLS listener and fails.
    QTest::newRow("plain client on a TLS port")
        << true << "" << QByteArray() << QByteArray("failed");
    QTest::newRow("login") << false << "plant"
                           << QByteArray("[Broker]\nUser=plant\nPassword=s3cret\n") << QByteArray();
    QTest::newRow("TLS and login")
        << true << "plant"
        << QByteArray("[Broker]\nUser=plant\nPassword=s3cret\nCaFile=../../ca.crt\n")
        << QByteArray();
    QTest::newRow("wrong password")
        << false << "plant" << QByteArray("[Broker]\nUser=plant\nPassword=wrong\n")
        << QByteArray("refused by the broker");
    // No broker file also means no login.
    QTest::newRow("anonymous where a login is needed")
        << false << "plant" << QByteArray() << QByteArray("refused by the broker");
}

void tst_MqttLink::tlsAndLogin()
{
    QFETCH(bool, tls);
    QFETCH(QString, user);
    QFETCH(QByteArray, brokerFile);
    QFETCH(QByteArray, failure);

    MqttTest::BrokerOptions options;
    options.tls = tls;
    options.user = user;
    // The password is fixed; only rows with a user make the broker ask for it.
    options.password = QStringLiteral("s3cret");
    startBroker(options);
    QVERIFY(m_device->publish("plant/temp", "21.5", true));
    // cleanup removed the previous row's file, so rows without one run without it.
    if (!brokerFile.isEmpty())
        writeBrokerFile(brokerFile);
    startDriver(m_broker->port(), {{1, "plant/temp", Float32}});
    if (failure.isEmpty()) {
        QTRY_COMPARE_WITH_TIMEOUT(value(1), QVariant(21.5f), 30000);
        QVERIFY(!record(1).isCommFail());
        return;
    }
    QTRY_VERIFY2_WITH_TIMEOUT(driverOutput().contains(failure), driverOutput().constData(), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(record(1).isCommFail(), 30000);
    // Never connected, so never valid, unlike brokerLossAndReturn where the old value stays.
    QVERIFY(!record(1).isValid());
    // Tried again with pauses, but reported once.
    QTest::qWait(2000);
    QCOMPARE(driverOutput().count(failure), 1);
}

// A broker file naming a missing CA stops the driver from connecting at all. Once the CA appears,
// the driver connects without a restart.
void tst_MqttLink::unusableBrokerFileHeals()
{
    MqttTest::BrokerOptions options;
    options.tls = true;
    startBroker(options);
    QVERIFY(m_device->publish("plant/temp", "21.5", true));
    // The CA is not there yet: no connection, certainly no plain one.
    const QString ca = QDir(projectDir()).filePath(QStringLiteral("mqtt/broker-ca.crt"));
    QFile::remove(ca);
    writeBrokerFile("[Broker]\nCaFile=broker-ca.crt\n");
    startDriver(m_broker->port(), {{1, "plant/temp", Float32}});
    QTRY_VERIFY2_WITH_TIMEOUT(driverOutput().contains("not connecting until it is fixed"),
        driverOutput().constData(), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(record(1).isCommFail(), 30000);
    // The broker log never names the driver's client, so no connection was tried.
    QVERIFY(!m_broker->log().contains("MqttLink"));

    // Copying the CA is all it takes; the driver notices it on its own.
    QVERIFY(QFile::copy(m_broker->caFile(), ca));
    QTRY_COMPARE_WITH_TIMEOUT(value(1), QVariant(21.5f), 30000);
    QVERIFY(!record(1).isCommFail());
    // Removed so the CA does not stay in the project folder for later tests.
    QFile::remove(ca);
}

// A Qt event loop without a GUI; the QTRY macros need it to deliver process output and peer
// messages while they wait.
QTEST_GUILESS_MAIN(tst_MqttLink)
#include "tst_mqttlink.moc"
