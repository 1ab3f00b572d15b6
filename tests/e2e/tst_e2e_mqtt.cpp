// MQTT end to end, with real processes: the server started headless on a
// SQLite project whose MQTT channel zd-project made from a definition file,
// its MqttLink driver, a mosquitto broker of the test's own, and the test's
// MQTT client as the devices; and the server's MQTT export of a Modbus
// channel's values (zd-modbus-sim) to the same broker. Every process runs
// with this test's own TMPDIR, XDG_CONFIG_HOME and single-instance port.

#include "core/records/records.h"
#include "drivers/link/driverlink.h"
#include "e2eprocesses.h"
#include "live/shm/valuecodec.h"
#include "mqtt/mqtttestbroker.h"
#include "projectfiles/tgchfileprocessor.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

namespace {

const QString ProjectName = QStringLiteral("mqttplant");
using E2e::WaitMs;

struct TagSpec {
    int id;
    const char *name;
    const char *topic;
    const char *field;
    int type;
};

const TagSpec Tags[] = {
    {30, "Temp", "plant/temp", "", Float32},
    {31, "Running", "plant/run", "", Bool},
    {32, "BoilerTemp", "plant/boiler", "data.temp", Float64},
    {33, "BoilerHum", "plant/boiler", "data.hum", UInt16},
};

} // namespace

class tst_E2eMqtt : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void valuesReachTagLog_data();
    void valuesReachTagLog();
    void exportStartsWithEveryCurrentValue();
    void badPayloadLeavesValue();
    void clientWriteArrivesOnSet();
    void exportPublishesModbusChanges();
    void brokerLossLogsGapAndValuesReturn();
    void exportReconnectsWithEveryCurrentValue();
    void exportSaysOfflineAtStop();

private:
    QString path(const QString &name) const { return m_root.filePath(name); }
    QString projectDir() const { return path(QStringLiteral("project")); }
    QProcessEnvironment environment() const;
    bool runTool(const QStringList &args);
    bool readRecord(int tagId, pEtiketItem_t *record);
    QVariant segmentValue(int tagId);
    QVariant logValue(const QString &sql);
    QVariant lastLogged(int tagId);

    QTemporaryDir m_root;
    MqttTest::Broker m_broker;
    std::unique_ptr<MqttTest::Peer> m_device;
    // Subscribed to the export before the server started.
    std::unique_ptr<MqttTest::Peer> m_exportWatcher;
    QProcess m_sim;
    QProcess m_server;
    QByteArray m_serverOutput;
    int m_clientPort = 0;
    DriverLink *m_link = nullptr;
};

QProcessEnvironment tst_E2eMqtt::environment() const
{
    return E2e::environment(m_root.path());
}

bool tst_E2eMqtt::runTool(const QStringList &args)
{
    return E2e::runTool(environment(), args);
}

void tst_E2eMqtt::initTestCase()
{
    QVERIFY(m_root.isValid());
    for (const char *program : {"zuziriderazu", "zd-project", "zd-client", "MqttLink"})
        QVERIFY2(QFileInfo(QStringLiteral(ZD_BIN_DIR "/") + QLatin1String(program)).isExecutable(),
            program);
    QVERIFY(QDir().mkpath(path(QStringLiteral("tmp"))));
    QVERIFY(QDir().mkpath(path(QStringLiteral("config"))));
    QVERIFY(QDir().mkpath(path(QStringLiteral("broker"))));
    // This process attaches to the server's segments: same TMPDIR.
    qputenv("TMPDIR", path(QStringLiteral("tmp")).toUtf8());

    QVERIFY(m_broker.start(path(QStringLiteral("broker"))));
    m_device.reset(new MqttTest::Peer(QStringLiteral("devices")));
    QVERIFY(m_device->connect(m_broker.port()));
    // Values the devices left on the broker before the server ever started.
    QVERIFY(m_device->publish("plant/temp", "21.5", true));
    QVERIFY(m_device->publish("plant/run", "true", true));
    QVERIFY(m_device->publish("plant/boiler", R"({"data":{"temp":71.25,"hum":40}})", true));

    // The MQTT channel as a definition file, as a user would give it to zd-project.
    FileDataTree tree;
    auto *channel = new pKanalDef_t;
    channel->kanal_id = 3;
    channel->kanal_name = QStringLiteral("Broker");
    channel->protocoltype_id = 19;
    channel->serverip = QStringLiteral("127.0.0.1");
    channel->serverport = m_broker.port();
    channel->connectionto = 2000;
    channel->enabled = true;
    tree.channels << channel;
    // A Modbus channel whose counter (30001, one more every second) the
    // export publishes.
    m_sim.start(QStringLiteral(ZD_BIN_DIR "/zd-modbus-sim"),
        {"--port", "0", "--set", "40001=Float32:12.5"});
    m_sim.setProcessChannelMode(QProcess::MergedChannels);
    QVERIFY(m_sim.waitForStarted(WaitMs));
    QByteArray simOutput;
    QTRY_VERIFY_WITH_TIMEOUT((simOutput += m_sim.readAll()).contains("listening on"), WaitMs);
    const QRegularExpression listening(QStringLiteral("port (\\d+)"));
    auto *modbus = new pKanalDef_t;
    modbus->kanal_id = 4;
    modbus->kanal_name = QStringLiteral("Counter");
    modbus->protocoltype_id = 0;
    modbus->serverip = QStringLiteral("127.0.0.1");
    modbus->serverport = listening.match(QString::fromLocal8Bit(simOutput)).captured(1).toInt();
    QVERIFY(modbus->serverport > 0);
    modbus->responseto = 1000;
    modbus->connectionto = 1000;
    modbus->enabled = true;
    tree.channels << modbus;
    auto *seconds = new pEtiketDef_t;
    seconds->tag_id = 40;
    seconds->tagname = QStringLiteral("Seconds");
    seconds->kanal_id = modbus->kanal_id;
    seconds->KanalName = modbus->kanal_name;
    seconds->deviceaddress = QStringLiteral("1");
    seconds->variableaddress = QStringLiteral("30001");
    seconds->variabletype = UInt16;
    seconds->variablesize = ValueCodec::byteCount(UInt16);
    seconds->polfreq = 200;
    seconds->enabled = true;
    tree.tags << seconds;
    // A value that never changes.
    auto *setpoint = new pEtiketDef_t(*seconds);
    setpoint->tag_id = 41;
    setpoint->tagname = QStringLiteral("Setpoint");
    setpoint->variableaddress = QStringLiteral("40001");
    setpoint->variabletype = Float32;
    setpoint->variablesize = ValueCodec::byteCount(Float32);
    tree.tags << setpoint;
    for (const TagSpec &def : Tags) {
        auto *tag = new pEtiketDef_t;
        tag->tag_id = def.id;
        tag->tagname = QLatin1String(def.name);
        tag->kanal_id = channel->kanal_id;
        tag->KanalName = channel->kanal_name;
        tag->deviceaddress = QLatin1String(def.field);
        tag->variableaddress = QLatin1String(def.topic);
        tag->variabletype = def.type;
        tag->variablesize = ValueCodec::byteCount(def.type);
        tag->polfreq = 1000;
        tag->islogging = true;
        tag->loggingmethod = AbsoluteDeadband;
        tag->loggingfreq = 0; // every change
        tag->enabled = true;
        tree.tags << tag;
    }
    const QString definitions = path(QStringLiteral("mqtt.xml"));
    QVERIFY(TgchFileProcessor::writeToFile(&tree, definitions));
    QVERIFY(runTool({"create", projectDir(), "--name", ProjectName}));
    QVERIFY(runTool({"import", projectDir(), definitions}));
    QVERIFY(runTool({"settings", projectDir(), "Logging/IsLoggingDisconnections=true",
        "MqttExport/Host=127.0.0.1", QStringLiteral("MqttExport/Port=%1").arg(m_broker.port()),
        "MqttExport/Prefix=export"}));
    m_clientPort = MqttTest::freePort();
    QVERIFY(runTool({"settings", projectDir(),
        QStringLiteral("Connection/Port=%1").arg(m_clientPort), "Web/Listen="}));
    QVERIFY(runTool({"user", projectDir(), "operator", "--password", "op-pw", "--rights", "-1"}));

    m_exportWatcher.reset(new MqttTest::Peer(QStringLiteral("export-from-start")));
    QVERIFY(m_exportWatcher->connect(m_broker.port()));
    QVERIFY(m_exportWatcher->subscribe("export/#"));

    QProcessEnvironment env = environment();
    env.insert(QStringLiteral("ZD_INSTANCE_PORT"), QString::number(MqttTest::freePort()));
    m_server.setProcessEnvironment(env);
    m_server.setProcessChannelMode(QProcess::MergedChannels);
    connect(&m_server, &QProcess::readyRead, this, [this] {
        const QByteArray chunk = m_server.readAll();
        m_serverOutput += chunk;
        if (qEnvironmentVariableIsSet("ZD_E2E_VERBOSE"))
            qDebug().noquote() << chunk.trimmed();
    });
    m_server.start(
        QStringLiteral(ZD_BIN_DIR "/zuziriderazu"), {"-headless", "-dir", projectDir(), "-start"});
    QVERIFY(m_server.waitForStarted(WaitMs));
    QTRY_VERIFY2_WITH_TIMEOUT(m_serverOutput.contains("Scada Server is running")
            || m_server.state() == QProcess::NotRunning,
        m_serverOutput.constData(), WaitMs);
    QVERIFY2(m_server.state() == QProcess::Running, m_serverOutput.constData());

    m_link = new DriverLink(this);
    m_link->attach();
    QVERIFY(m_link->isTagDataAttached());
}

void tst_E2eMqtt::cleanupTestCase()
{
    delete m_link;
    m_link = nullptr;
    if (m_server.state() != QProcess::NotRunning) {
        m_server.terminate();
        const bool ended = m_server.waitForFinished(WaitMs);
        if (!ended)
            m_server.kill();
        QVERIFY2(ended, "the server did not end on SIGTERM");
        QCOMPARE(m_server.exitCode(), 0);
    }
    if (QTest::currentTestFailed())
        qWarning().noquote() << "mosquitto log:\n" << m_broker.log().right(3000);
    m_device.reset();
    m_exportWatcher.reset();
    m_broker.stop();
    if (m_sim.state() != QProcess::NotRunning) {
        m_sim.kill();
        m_sim.waitForFinished(WaitMs);
    }
}

bool tst_E2eMqtt::readRecord(int tagId, pEtiketItem_t *record)
{
    return m_link && m_link->readRecord(tagId, record);
}

QVariant tst_E2eMqtt::segmentValue(int tagId)
{
    pEtiketItem_t record;
    if (!readRecord(tagId, &record) || !record.isValid() || record.isCommFail())
        return {};
    return ValueCodec::decode(record.value, int(record.typeFlags & TagFlagTypeMask));
}

QVariant tst_E2eMqtt::logValue(const QString &sql)
{
    return E2e::logValue(
        QDir(projectDir()).filePath(ProjectName + QStringLiteral("_logs.db")), sql);
}

QVariant tst_E2eMqtt::lastLogged(int tagId)
{
    return logValue(QStringLiteral("SELECT data_value FROM tag_log WHERE tag_id = %1 AND "
                                   "data_value IS NOT NULL ORDER BY taglog_id DESC LIMIT 1")
                        .arg(tagId));
}

void tst_E2eMqtt::valuesReachTagLog_data()
{
    QTest::addColumn<int>("tagId");
    QTest::addColumn<double>("value");
    QTest::newRow("number") << 30 << 21.5;
    QTest::newRow("true") << 31 << 1.0;
    QTest::newRow("JSON field") << 32 << 71.25;
    QTest::newRow("second field of the same message") << 33 << 40.0;
}

void tst_E2eMqtt::valuesReachTagLog()
{
    QFETCH(int, tagId);
    QFETCH(double, value);
    QTRY_COMPARE_WITH_TIMEOUT(segmentValue(tagId).toDouble(), value, WaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(lastLogged(tagId).toDouble(), value, WaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(
        logValue(QStringLiteral("SELECT dataVal FROM lct_table WHERE tag_id = %1").arg(tagId))
            .toDouble(),
        value, WaitMs);
}

namespace {

// The value of an export message, NaN when it has none or is not valid.
double exportedValue(const MqttTest::Message &m)
{
    const QJsonObject o = QJsonDocument::fromJson(m.payload).object();
    return o.value(QStringLiteral("valid")).toBool() ? o.value(QStringLiteral("value")).toDouble()
                                                     : std::nan("");
}

// Tag name -> the value every exported tag has while the devices and the
// counter run undisturbed (the counter: any valid value).
const QList<QPair<QByteArray, double>> Exported = {{"Temp", 21.5}, {"Running", 1},
    {"BoilerTemp", 71.25}, {"BoilerHum", 40}, {"Setpoint", 12.5}, {"Seconds", -1}};

} // namespace

void tst_E2eMqtt::exportStartsWithEveryCurrentValue()
{
    // The first message of every tag after the start is its current value,
    // the values the devices left on the broker before the server ran included.
    for (const auto &tag : Exported) {
        const QByteArray topic = "export/" + tag.first;
        QTRY_VERIFY2_WITH_TIMEOUT(
            !m_exportWatcher->messages(topic).isEmpty(), topic.constData(), WaitMs);
        const double value = exportedValue(m_exportWatcher->messages(topic).constFirst());
        if (tag.second < 0)
            QVERIFY2(!std::isnan(value), topic.constData());
        else
            QCOMPARE(value, tag.second);
    }
    QCOMPARE(m_exportWatcher->messages("export/$state").constFirst().payload, QByteArray("online"));
}

void tst_E2eMqtt::badPayloadLeavesValue()
{
    QVERIFY(m_device->publish("plant/temp", "22.5"));
    QVERIFY(m_device->publish("plant/run", "false"));
    QTRY_COMPARE_WITH_TIMEOUT(lastLogged(30).toDouble(), 22.5, WaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(lastLogged(31).toDouble(), 0.0, WaitMs);
    pEtiketItem_t before;
    QVERIFY(readRecord(30, &before));

    // Garbage on the topic, then a good value on another topic to know the
    // driver has read past it.
    QVERIFY(m_device->publish("plant/temp", "sensor fault"));
    QVERIFY(m_device->publish("plant/temp", R"({"data":1})"));
    QVERIFY(m_device->publish("plant/run", "true"));
    QTRY_COMPARE_WITH_TIMEOUT(lastLogged(31).toDouble(), 1.0, WaitMs);
    pEtiketItem_t after;
    QVERIFY(readRecord(30, &after));
    QCOMPARE(after.counter, before.counter);
    QCOMPARE(segmentValue(30).toDouble(), 22.5);
    QTest::qWait(2500); // two more update ticks: nothing new is logged for the tag
    QCOMPARE(lastLogged(30).toDouble(), 22.5);
    QCOMPARE(logValue(QStringLiteral("SELECT count(*) FROM tag_log WHERE tag_id = 30 AND "
                                     "(data_value = 0 OR data_value IS NULL)"))
                 .toInt(),
        0);
}

void tst_E2eMqtt::clientWriteArrivesOnSet()
{
    MqttTest::Peer watcher(QStringLiteral("watcher"));
    QVERIFY(watcher.connect(m_broker.port()));
    QVERIFY(watcher.subscribe("plant/#"));
    QByteArray out;
    const QStringList login {"--user", "operator", "--password", "op-pw"};
    QCOMPARE(E2e::runClient(
                 environment(), m_clientPort, login + QStringList {"write", "30", "17.25"}, &out),
        0);
    QTRY_COMPARE_WITH_TIMEOUT(watcher.lastPayload("plant/temp/set"), QByteArray("17.25"), WaitMs);
    QCOMPARE(E2e::runClient(
                 environment(), m_clientPort, login + QStringList {"write", "33", "55"}, &out),
        0);
    QTRY_COMPARE_WITH_TIMEOUT(
        watcher.lastPayload("plant/boiler/set"), QByteArray(R"({"data":{"hum":55}})"), WaitMs);
    const MqttTest::Message set = watcher.messages("plant/temp/set").constFirst();
    QCOMPARE(set.qos, 1);
    QVERIFY(!set.retain);
}

void tst_E2eMqtt::exportPublishesModbusChanges()
{
    // Every change of the counter, as JSON, retained, QoS 1.
    MqttTest::Peer watcher(QStringLiteral("export-watcher"));
    QVERIFY(watcher.connect(m_broker.port()));
    QVERIFY(watcher.subscribe("export/#"));
    QTRY_VERIFY_WITH_TIMEOUT(watcher.messages("export/Seconds").size() >= 4, WaitMs);
    QCOMPARE(watcher.lastPayload("export/$state"), QByteArray("online"));
    const QList<MqttTest::Message> values = watcher.messages("export/Seconds");
    double previous = -1;
    for (int i = 1; i < values.size(); ++i) { // the first is the retained one
        const QJsonObject o = QJsonDocument::fromJson(values.at(i).payload).object();
        QVERIFY2(o.value(QStringLiteral("valid")).toBool(), values.at(i).payload.constData());
        QVERIFY(o.value(QStringLiteral("time")).toString().endsWith(QLatin1Char('Z')));
        const double value = o.value(QStringLiteral("value")).toDouble();
        // Each change the update cycle saw, in order (a tick that comes a
        // little over a second after the last may see two counts at once).
        QVERIFY2(value > previous, values.at(i).payload.constData());
        previous = value;
        QCOMPARE(values.at(i).qos, 1);
    }
    // A subscriber that comes later gets the latest value at once.
    MqttTest::Peer late(QStringLiteral("export-late"));
    QVERIFY(late.connect(m_broker.port()));
    QVERIFY(late.subscribe("export/Seconds"));
    QTRY_VERIFY_WITH_TIMEOUT(!late.messages("export/Seconds").isEmpty(), WaitMs);
    QVERIFY(late.messages("export/Seconds").constFirst().retain);
}

void tst_E2eMqtt::brokerLossLogsGapAndValuesReturn()
{
    const QString nanRows
        = QStringLiteral("SELECT count(*) FROM tag_log WHERE tag_id = 30 AND data_value IS NULL");
    QCOMPARE(logValue(nanRows).toInt(), 0);
    const int port = m_broker.port();
    m_device.reset();
    m_broker.kill();

    pEtiketItem_t record;
    QTRY_VERIFY_WITH_TIMEOUT(readRecord(30, &record) && record.isCommFail(), WaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(readRecord(32, &record) && record.isCommFail(), WaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(logValue(nanRows).toInt(), 1, WaitMs);

    // The broker comes back on its port: the driver reconnects by itself and
    // the devices' next values are logged.
    QVERIFY(m_broker.start(path(QStringLiteral("broker")), port));
    QTRY_VERIFY_WITH_TIMEOUT(readRecord(30, &record) && !record.isCommFail(), WaitMs);
    m_device.reset(new MqttTest::Peer(QStringLiteral("devices")));
    QVERIFY(m_device->connect(port));
    QVERIFY(m_device->publish("plant/temp", "30.5", true));
    QTRY_COMPARE_WITH_TIMEOUT(lastLogged(30).toDouble(), 30.5, WaitMs);
    QCOMPARE(logValue(nanRows).toInt(), 1);
}

void tst_E2eMqtt::exportReconnectsWithEveryCurrentValue()
{
    // The broker keeps nothing over a restart: the export, once connected
    // again, gives every tag its current value, changed meanwhile or not.
    const int port = m_broker.port();
    m_device.reset();
    m_exportWatcher.reset();
    m_broker.kill();
    QVERIFY(m_broker.start(path(QStringLiteral("broker")), port));
    MqttTest::Peer watcher(QStringLiteral("export-after-restart"));
    QVERIFY(watcher.connect(port));
    QVERIFY(watcher.subscribe("export/#"));
    QTRY_COMPARE_WITH_TIMEOUT(watcher.lastPayload("export/$state"), QByteArray("online"), WaitMs);
    for (const auto &tag : Exported) {
        const QByteArray topic = "export/" + tag.first;
        QTRY_VERIFY2_WITH_TIMEOUT(!watcher.messages(topic).isEmpty(), topic.constData(), WaitMs);
    }
    // The counter's and the set point's values do not depend on this broker;
    // the devices' tags lost their broker and say so.
    QCOMPARE(exportedValue(watcher.messages("export/Setpoint").constFirst()), 12.5);
    QVERIFY(!std::isnan(exportedValue(watcher.messages("export/Seconds").constFirst())));
    m_device.reset(new MqttTest::Peer(QStringLiteral("devices")));
    QVERIFY(m_device->connect(port));
}

void tst_E2eMqtt::exportSaysOfflineAtStop()
{
    MqttTest::Peer watcher(QStringLiteral("state-watcher"));
    QVERIFY(watcher.connect(m_broker.port()));
    QVERIFY(watcher.subscribe("export/$state"));
    QTRY_COMPARE_WITH_TIMEOUT(watcher.lastPayload("export/$state"), QByteArray("online"), WaitMs);
    m_server.terminate();
    QVERIFY(m_server.waitForFinished(WaitMs));
    QCOMPARE(m_server.exitCode(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(watcher.lastPayload("export/$state"), QByteArray("offline"), WaitMs);
}

QTEST_GUILESS_MAIN(tst_E2eMqtt)
#include "tst_e2e_mqtt.moc"
