/*
 * Tests the MQTT export: first its pure helpers (payload JSON, ISO time text, topic names,
 * configuration from saved settings), then the exporter against a real mosquitto broker from
 * mqtttestbroker.h. Each broker test starts a broker in the shared temporary directory with
 * startBroker(), which also connects a watcher subscribed to plant/#, and cleanup() tears both
 * down. The exporter lives in a worker thread through ExportThread, which posts every call to it
 * and collects its console lines on the test thread; the tests then poll the watcher and the
 * exporter's counters. For the crash test the same program is started again with --export-child
 * and runs a bare export until killed.
 */
#include "core/console/console.h"
#include "core/settings/serversettings.h"
#include "mqtt/mqttexport.h"
#include "mqtt/mqtttestbroker.h"
#include "mqtt/mqtttext.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <cmath>
#include <csignal>
#include <cstdio>

// The export against a real mosquitto broker on loopback, running in a
// thread of its own as in the server; a plain MQTT client subscribes and
// checks what arrives.

namespace {

constexpr int WaitMs = 30000;

// The export in its own thread, as the server runs it.
class ExportThread {
public:
    // The exporter is created here and given a console whose sink lives on the test thread, then
    // moved to the worker thread before that thread starts; from then on it is driven only through
    // queued calls.
    ExportThread()
        : exporter(new MqttExport)
    {
        exporter->setConsole(Console(&sink));
        exporter->moveToThread(&thread);
        // context lives on the test thread, so each reported line is appended there, queued when
        // the worker emits it, and lines is touched only by the test thread while the QTRY macros
        // run its event loop.
        QObject::connect(&sink, &ConsoleSink::reported, &context,
            [this](const QString &line, DebugType) { lines << line; });
        thread.start();
    }
    ~ExportThread()
    {
        // stop() returns only once the exporter has stopped on its thread; then the loop is ended
        // and the exporter deleted after the thread has finished.
        stop();
        thread.quit();
        thread.wait();
        delete exporter;
    }
    void start(const MqttExportConfig &config)
    {
        // Queued to the worker thread without waiting; calls posted from here run in the order
        // they were posted.
        QMetaObject::invokeMethod(exporter, [this, config] { exporter->start(config); });
    }
    void stop()
    {
        // BlockingQueuedConnection makes this return only after exporter->stop() has run on the
        // worker thread.
        QMetaObject::invokeMethod(
            exporter, [this] { exporter->stop(); }, Qt::BlockingQueuedConnection);
    }
    void names(const QHash<int, QString> &names)
    {
        QMetaObject::invokeMethod(exporter, [this, names] { exporter->setTagNames(names); });
    }
    void publish(const QVector<TagLog> &changes)
    {
        QMetaObject::invokeMethod(exporter, [this, changes] { exporter->publishChanges(changes); });
    }
    // All console lines joined with newlines, for searching and for failure messages.
    QString allLines() const { return lines.join(QLatin1Char('\n')); }

    QThread thread;
    ConsoleSink sink;
    MqttExport *exporter;
    QObject context;
    QStringList lines;
};

// ok false marks the channel as down, which the payload writes as valid false.
TagLog change(int tagId, double value, qint64 timeMs = 1714564800000, bool ok = true)
{
    TagLog t;
    t.tagId = tagId;
    t.value = value;
    t.logtime = timeMs;
    t.channelOk = ok ? 1 : 0;
    return t;
}

// The default prefix matches the watcher's plant/# subscription.
MqttExportConfig config(int port, const QString &prefix = QStringLiteral("plant"))
{
    MqttExportConfig c;
    c.host = QStringLiteral("127.0.0.1");
    c.port = port;
    c.prefix = prefix;
    return c;
}

} // namespace

class tst_MqttExport : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void payload_data();
    void payload();
    void isoTime();
    void tagTopic_data();
    void tagTopic();
    void configFromSettings();
    void publishesEveryChange();
    void stopSaysOffline();
    void willSaysOfflineWhenKilled();
    void connectStartsWithEveryCurrentValue_data();
    void connectStartsWithEveryCurrentValue();
    void slowBrokerKeepsLatestOfEveryTag();
    void silentBrokerIsLeftAndValuesResent();
    void tls_data();
    void tls();
    void offWithoutHost();

private:
    void startBroker(const MqttTest::BrokerOptions &options = MqttTest::BrokerOptions());

    QTemporaryDir m_tmp;
    std::unique_ptr<MqttTest::Broker> m_broker;
    std::unique_ptr<MqttTest::Peer> m_watcher;
};

void tst_MqttExport::initTestCase()
{
    QVERIFY(m_tmp.isValid());
    // Settings written under the per-user config location then stay inside the temporary
    // directory.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_tmp.filePath(QStringLiteral("config"))));
    // Made once; every broker here uses m_tmp as its directory, where BrokerOptions::tls expects
    // these files.
    QVERIFY(MqttTest::makeCertificates(m_tmp.path()));
}

void tst_MqttExport::cleanup()
{
    // The last 3000 bytes of the broker log help explain a failure.
    if (m_broker && QTest::currentTestFailed())
        qWarning().noquote() << "mosquitto log:\n" << m_broker->log().right(3000);
    // The watcher goes first so its disconnect still reaches a running broker.
    m_watcher.reset();
    m_broker.reset();
}

void tst_MqttExport::startBroker(const MqttTest::BrokerOptions &options)
{
    m_broker.reset(new MqttTest::Broker);
    QVERIFY(m_broker->start(m_tmp.path(), 0, options));
    m_watcher.reset(new MqttTest::Peer(QStringLiteral("watcher")));
    QVERIFY(m_watcher->connect(m_broker->port(), options.user, options.password,
        options.tls ? m_broker->caFile() : QString()));
    // Subscribed before any exporter starts, so the watcher sees every message from the first
    // $state on.
    QVERIFY(m_watcher->subscribe("plant/#"));
}

void tst_MqttExport::payload_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<qint64>("time");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QByteArray>("json");
    const qint64 noon = 1714564800000; // 2024-05-01 12:00 UTC
    // The rows cover a whole number written without a fraction, 0.1 in its shortest form, a large
    // value in exponent form, NaN written as null with valid false, and a time of -1 written as
    // null.
    QTest::newRow("float")
        << 21.5 << noon << true
        << QByteArray(R"({"value":21.5,"time":"2024-05-01T12:00:00.000Z","valid":true})");
    QTest::newRow("whole") << 3.0 << noon + 7 << true
                           << QByteArray(
                                  R"({"value":3,"time":"2024-05-01T12:00:00.007Z","valid":true})");
    QTest::newRow("shortest")
        << 0.1 << noon << true
        << QByteArray(R"({"value":0.1,"time":"2024-05-01T12:00:00.000Z","valid":true})");
    QTest::newRow("large")
        << -1e20 << noon << true
        << QByteArray(R"({"value":-1e+20,"time":"2024-05-01T12:00:00.000Z","valid":true})");
    QTest::newRow("lost device")
        << std::nan("") << noon << false
        << QByteArray(R"({"value":null,"time":"2024-05-01T12:00:00.000Z","valid":false})");
    QTest::newRow("no time") << 1.0 << qint64(-1) << true
                             << QByteArray(R"({"value":1,"time":null,"valid":true})");
}

void tst_MqttExport::payload()
{
    QFETCH(double, value);
    QFETCH(qint64, time);
    QFETCH(bool, valid);
    QFETCH(QByteArray, json);
    const QByteArray p = MqttExport::payload(value, time, valid);
    QCOMPARE(p, json);
    QJsonParseError error;
    // Besides the exact text, every payload must parse as JSON.
    QJsonDocument::fromJson(p, &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
}

void tst_MqttExport::isoTime()
{
    // Against Qt's own calendar: both sides of 1970, leap days, century years.
    const QList<QDateTime> instants = {
        QDateTime(QDate(1970, 1, 1), QTime(0, 0), Qt::UTC),
        QDateTime(QDate(1969, 12, 31), QTime(23, 59, 59, 999), Qt::UTC),
        QDateTime(QDate(1900, 3, 1), QTime(1, 2, 3, 4), Qt::UTC),
        QDateTime(QDate(2000, 2, 29), QTime(12, 0), Qt::UTC),
        QDateTime(QDate(2024, 2, 29), QTime(23, 59, 59, 999), Qt::UTC),
        QDateTime(QDate(2100, 3, 1), QTime(0, 0), Qt::UTC),
        QDateTime(QDate(2038, 1, 19), QTime(3, 14, 8), Qt::UTC),
        QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59, 999), Qt::UTC),
    };
    // QDateTime's ISO text with milliseconds is the reference for each instant.
    for (const QDateTime &t : instants)
        QCOMPARE(
            MqttText::isoTime(t.toMSecsSinceEpoch()), t.toString(Qt::ISODateWithMs).toLatin1());
    // The odd step lands on ever different milliseconds, times of day and dates on both sides of
    // the epoch: from -5000000000000 it gives 102 instants, the last at 4975308643009.
    for (qint64 ms = -5000000000000; ms < 5000000000000; ms += 98765432109) {
        const QDateTime t = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
        QCOMPARE(MqttText::isoTime(ms), t.toString(Qt::ISODateWithMs).toLatin1());
    }
}

void tst_MqttExport::tagTopic_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("topic");
    QTest::newRow("plain") << "Temp" << QByteArray("plant/Temp");
    QTest::newRow("levels kept") << "Boiler/Temp" << QByteArray("plant/Boiler/Temp");
    // The MQTT wildcards + and # become _, while / stays a level separator.
    QTest::newRow("wildcards replaced") << "Pump+1#a" << QByteArray("plant/Pump_1_a");
    QTest::newRow("unicode") << QString::fromUtf8("Sıcaklık")
                             << QString::fromUtf8("plant/Sıcaklık").toUtf8();
    // An empty name gives an empty topic.
    QTest::newRow("empty name") << "" << QByteArray();
}

void tst_MqttExport::tagTopic()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, topic);
    QCOMPARE(MqttExport::tagTopic("plant", name), topic);
}

void tst_MqttExport::configFromSettings()
{
    // A project that never set a prefix publishes under its name.
    ServerSettings s = ServerSettings::load(QStringLiteral("export_defaults"), DB_SQLITE);
    // Without saved settings the host is empty, which leaves the export disabled.
    QVERIFY(s.mqttHost.isEmpty());
    QCOMPARE(s.mqttPort, 1883);
    QCOMPARE(s.mqttPrefix, QStringLiteral("export_defaults"));
    MqttExportConfig c = MqttExportConfig::fromSettings(s, QStringLiteral("export_defaults"));
    QVERIFY(!c.isEnabled());
    QCOMPARE(c.prefix, QStringLiteral("export_defaults"));

    s.mqttHost = QStringLiteral("broker.plant");
    s.mqttPort = 8883;
    s.mqttPrefix = QStringLiteral("site1/plant");
    s.mqttUser = QStringLiteral("exporter");
    s.mqttPassword = QStringLiteral("pw");
    s.mqttCaFile = QStringLiteral("/etc/plant/ca.crt");
    // Saved and loaded again, so every field must survive the round trip through storage.
    QVERIFY(s.save(QStringLiteral("export_set"), DB_SQLITE, QStringLiteral("export_set")));
    c = MqttExportConfig::fromSettings(
        ServerSettings::load(QStringLiteral("export_set"), DB_SQLITE),
        QStringLiteral("export_set"));
    QVERIFY(c.isEnabled());
    QCOMPARE(c.host, QStringLiteral("broker.plant"));
    QCOMPARE(c.port, 8883);
    QCOMPARE(c.prefix, QStringLiteral("site1/plant"));
    QCOMPARE(c.user, QStringLiteral("exporter"));
    QCOMPARE(c.password, QStringLiteral("pw"));
    QCOMPARE(c.caFile, QStringLiteral("/etc/plant/ca.crt"));
    s.mqttPrefix.clear();
    // An empty prefix falls back to the project name passed to fromSettings().
    QCOMPARE(MqttExportConfig::fromSettings(s, QStringLiteral("p")).prefix, QStringLiteral("p"));
}

void tst_MqttExport::publishesEveryChange()
{
    startBroker();
    ExportThread e;
    e.names({{1, QStringLiteral("Boiler/Temp")}, {2, QStringLiteral("Pump+1")},
        {3, QStringLiteral("Level")}});
    e.start(config(m_broker->port()));
    QTRY_COMPARE_WITH_TIMEOUT(m_watcher->lastPayload("plant/$state"), QByteArray("online"), WaitMs);
    // Until a connection is up, only the latest value of its tags is kept.
    QTRY_VERIFY_WITH_TIMEOUT(e.exporter->isConnected(), WaitMs);
    // Exactly one connect line: the exporter connected once.
    QCOMPARE(e.allLines().count("MQTT export connected to 127.0.0.1:"), 1);

    // Three ticks; tag 9 has no name and is not published.
    const qint64 t0 = 1714564800000;
    // Tag 2's name Pump+1 becomes the topic plant/Pump_1.
    e.publish({change(1, 20.5, t0), change(2, 1, t0), change(9, 5, t0)});
    e.publish({change(1, 21.0, t0 + 1000), change(3, std::nan(""), t0 + 1000, false)});
    QVector<TagLog> many;
    for (int i = 0; i < 500; ++i)
        many << change(1, i, t0 + 2000 + i);
    e.publish(many);

    // 502 = 20.5 and 21.0 from the first two ticks plus the 500 values of the third, each
    // published and in order.
    QTRY_COMPARE_WITH_TIMEOUT(m_watcher->messages("plant/Boiler/Temp").size(), 502, WaitMs);
    const QList<MqttTest::Message> temp = m_watcher->messages("plant/Boiler/Temp");
    QCOMPARE(temp.at(0).payload,
        QByteArray(R"({"value":20.5,"time":"2024-05-01T12:00:00.000Z","valid":true})"));
    QCOMPARE(temp.at(1).payload,
        QByteArray(R"({"value":21,"time":"2024-05-01T12:00:01.000Z","valid":true})"));
    // The 500 values of the third tick follow the first two, 0 to 499 in order.
    for (int i = 0; i < 500; ++i)
        QVERIFY(temp.at(2 + i).payload.startsWith("{\"value\":" + QByteArray::number(i) + ","));
    QCOMPARE(temp.at(0).qos, 1);
    QTRY_COMPARE_WITH_TIMEOUT(m_watcher->lastPayload("plant/Level"),
        QByteArray(R"({"value":null,"time":"2024-05-01T12:00:01.000Z","valid":false})"), WaitMs);
    QCOMPARE(m_watcher->messages("plant/Pump_1").size(), 1);
    QCOMPARE(m_watcher->messages("plant/9").size(), 0);
    // 504 = the 502 values of tag 1 plus one each for Pump_1 and Level.
    QTRY_COMPARE_WITH_TIMEOUT(e.exporter->acknowledgedCount(), qint64(504), WaitMs);
    QCOMPARE(e.exporter->waitingCount(), qint64(0));
    QCOMPARE(e.exporter->droppedCount(), qint64(0));

    // Retained: a late subscriber gets the last value of every tag at once.
    MqttTest::Peer late(QStringLiteral("late"));
    QVERIFY(late.connect(m_broker->port()));
    QVERIFY(late.subscribe("plant/#"));
    // Four retained messages: $state, Boiler/Temp, Pump_1 and Level, each holding only its last
    // value, for tag 1 the 499.
    QTRY_COMPARE_WITH_TIMEOUT(late.messages().size(), 4, WaitMs);
    const MqttTest::Message last = late.messages("plant/Boiler/Temp").value(0);
    QVERIFY(last.retain);
    QVERIFY(last.payload.startsWith("{\"value\":499,"));
    QVERIFY(late.messages("plant/$state").value(0).retain);

    // New names after a project load: the topics follow.
    e.names({{1, QStringLiteral("Boiler/Temperature")}});
    // The new table names only tag 1, so tag 2 has no name now and its change is not published.
    e.publish({change(1, 7, t0 + 9000), change(2, 0, t0 + 9000)});
    QTRY_COMPARE_WITH_TIMEOUT(m_watcher->messages("plant/Boiler/Temperature").size(), 1, WaitMs);
    QCOMPARE(m_watcher->messages("plant/Pump_1").size(), 1);
}

void tst_MqttExport::stopSaysOffline()
{
    startBroker();
    ExportThread e;
    e.names({{1, QStringLiteral("Temp")}});
    e.start(config(m_broker->port()));
    QTRY_COMPARE_WITH_TIMEOUT(m_watcher->lastPayload("plant/$state"), QByteArray("online"), WaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(e.exporter->isConnected(), WaitMs);
    QVector<TagLog> tick;
    for (int i = 0; i < 2000; ++i)
        tick << change(1, i);
    e.publish(tick);
    // stop() blocks until the exporter has stopped, and all 2000 values must have reached the
    // broker before offline.
    e.stop();
    // What was handed over before the stop went out before "offline".
    QTRY_COMPARE_WITH_TIMEOUT(
        m_watcher->lastPayload("plant/$state"), QByteArray("offline"), WaitMs);
    QCOMPARE(m_watcher->messages("plant/Temp").size(), 2000);
    QVERIFY(!e.exporter->isConnected());
    QVERIFY(!e.allLines().contains("not sent"));
    MqttTest::Peer late(QStringLiteral("late"));
    QVERIFY(late.connect(m_broker->port()));
    QVERIFY(late.subscribe("plant/$state"));
    QTRY_COMPARE_WITH_TIMEOUT(late.lastPayload("plant/$state"), QByteArray("offline"), WaitMs);
    // A clean DISCONNECT from the exporter, whose client id starts with zd-export- and the prefix,
    // rather than a dropped connection.
    QVERIFY(m_broker->log().contains("Received DISCONNECT from zd-export-plant-"));
}

void tst_MqttExport::willSaysOfflineWhenKilled()
{
    startBroker();
    // A copy of this program runs an export and is killed, as a server that crashes.
    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    // The child is this same executable; main() sees --export-child and runs exportChild() with
    // the broker port.
    child.start(QCoreApplication::applicationFilePath(),
        {QStringLiteral("--export-child"), QString::number(m_broker->port())});
    QTRY_COMPARE_WITH_TIMEOUT(m_watcher->lastPayload("plant/$state"), QByteArray("online"), WaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(m_watcher->messages("plant/Temp").size() == 1, WaitMs);
    // Killed without warning, the child sends no DISCONNECT and no offline of its own, so offline
    // must come from the broker.
    child.kill();
    QVERIFY(child.waitForFinished(WaitMs));
    QTRY_COMPARE_WITH_TIMEOUT(
        m_watcher->lastPayload("plant/$state"), QByteArray("offline"), WaitMs);
    // offline must be the last $state message, with no online after it.
    QVERIFY(m_watcher->messages("plant/$state").last().payload == "offline");
}

void tst_MqttExport::connectStartsWithEveryCurrentValue_data()
{
    QTest::addColumn<int>("connections");
    QTest::newRow("one connection") << 1;
    QTest::newRow("four connections") << 4;
}

void tst_MqttExport::connectStartsWithEveryCurrentValue()
{
    // Values handed over before the broker is there, a broker that comes,
    // goes and comes again: at every connect the export publishes the
    // current value of every tag first, then the changes in order.
    QFETCH(int, connections);
    // Free but with no broker on it yet, so the first connect attempts fail.
    const int port = MqttTest::freePort();
    ExportThread e;
    QHash<int, QString> names;
    for (int id = 1; id <= 250; ++id)
        names.insert(id, QStringLiteral("T%1").arg(id));
    e.names(names);
    MqttExportConfig c = config(port);
    c.queueLimit = 100; // bounds the queue while connected, not what waits for a connect
    c.connections = connections;
    e.start(c);
    QTRY_VERIFY2_WITH_TIMEOUT(e.allLines().contains("MQTT export: connection to 127.0.0.1:"
                                  + QString::number(port) + " failed"),
        qPrintable(e.allLines()), WaitMs);
    QVector<TagLog> tick;
    for (int id = 1; id <= 250; ++id)
        tick << change(id, id * 10);
    e.publish(tick);
    // The second value for tag 1 before any connect replaces the first, so 250 values wait, one
    // per tag, and none is dropped although 250 exceeds queueLimit.
    e.publish({change(1, -1)});
    QTRY_COMPARE_WITH_TIMEOUT(e.exporter->waitingCount(), qint64(250), WaitMs);
    QCOMPARE(e.exporter->droppedCount(), qint64(0));

    // Returns the first tag whose first message is not its expected current value, or 0 when all
    // match: tag 1 expects -1, tag 2 expects tag2, every other tag ten times its id.
    const auto checkCurrentFirst = [](const MqttTest::Peer &peer, int tag2) {
        for (int id = 1; id <= 250; ++id) {
            const QList<MqttTest::Message> m = peer.messages("plant/T" + QByteArray::number(id));
            const double expected = id == 1 ? -1 : id == 2 ? tag2 : id * 10;
            if (m.isEmpty()
                || !m.constFirst().payload.startsWith(
                    "{\"value\":" + QByteArray::number(expected) + ","))
                return id;
        }
        return 0;
    };

    // The broker comes: every tag's latest value, once.
    m_broker.reset(new MqttTest::Broker);
    QVERIFY(m_broker->start(m_tmp.path(), port));
    MqttTest::Peer first(QStringLiteral("first"));
    QVERIFY(first.connect(port));
    QVERIFY(first.subscribe("plant/#"));
    QTRY_COMPARE_WITH_TIMEOUT(e.exporter->waitingCount(), qint64(0), WaitMs);
    // 251 = 250 tag values and $state.
    QTRY_COMPARE_WITH_TIMEOUT(first.messages().size(), 251, WaitMs); // 250 tags and $state
    QCOMPARE(checkCurrentFirst(first, 20), 0);
    QTRY_VERIFY_WITH_TIMEOUT(e.exporter->isConnected(), WaitMs);
    // Changes once connected: each one, in order.
    e.publish({change(2, 21), change(2, 22), change(2, 23)});
    // T2 already had its connect value 20; the three changes make four messages, in order.
    QTRY_COMPARE_WITH_TIMEOUT(first.messages("plant/T2").size(), 4, WaitMs);
    QCOMPARE(first.messages("plant/T2").at(1).payload.left(12), QByteArray("{\"value\":21,"));
    QCOMPARE(first.messages("plant/T2").at(3).payload.left(12), QByteArray("{\"value\":23,"));

    // A broker that restarts has lost every retained value: the export
    // gives them all again, changed or not.
    m_broker.reset(new MqttTest::Broker);
    QVERIFY(m_broker->start(m_tmp.path(), port));
    MqttTest::Peer again(QStringLiteral("again"));
    QVERIFY(again.connect(port));
    QVERIFY(again.subscribe("plant/#"));
    QTRY_COMPARE_WITH_TIMEOUT(again.messages().size(), 251, WaitMs);
    // Tag 2 now expects 23, its last change.
    QCOMPARE(checkCurrentFirst(again, 23), 0);
    QCOMPARE(e.exporter->droppedCount(), qint64(0));
    QVERIFY(!e.allLines().contains("dropped"));
}

void tst_MqttExport::slowBrokerKeepsLatestOfEveryTag()
{
    // A broker that takes nothing for a while, the export connected to it:
    // beyond the queue's bound older values go, the latest of each tag stays.
    startBroker();
    ExportThread e;
    QHash<int, QString> names;
    for (int id = 0; id < 1000; ++id)
        names.insert(id, QStringLiteral("T%1").arg(id));
    e.names(names);
    MqttExportConfig c = config(m_broker->port());
    c.queueLimit = 2000;
    c.connections = 2;
    e.start(c);
    QTRY_VERIFY_WITH_TIMEOUT(e.exporter->isConnected(), WaitMs);
    // SIGSTOP freezes the broker: its socket stays open but nothing is read, so the exporter's
    // queue fills.
    const qint64 broker = m_broker->processId();
    QVERIFY(broker > 0);
    ::kill(pid_t(broker), SIGSTOP);
    // 5 rounds of 1000 values exceed queueLimit 2000, so older values must go; the last round
    // writes 40000 + id, e.g. 40007 for tag 7.
    for (int round = 0; round < 5; ++round) {
        QVector<TagLog> tick;
        for (int id = 0; id < 1000; ++id)
            tick << change(id, round * 10000 + id);
        e.publish(tick);
    }
    QTRY_VERIFY_WITH_TIMEOUT(e.exporter->droppedCount() > 0, WaitMs);
    ::kill(pid_t(broker), SIGCONT);
    // After SIGCONT the queue drains while the same connection stays up.
    QTRY_COMPARE_WITH_TIMEOUT(e.exporter->waitingCount(), qint64(0), WaitMs);
    QVERIFY(e.exporter->isConnected());
    QTRY_VERIFY2_WITH_TIMEOUT(
        e.allLines().contains("is too slow"), qPrintable(e.allLines()), WaitMs);
    MqttTest::Peer late(QStringLiteral("late"));
    QVERIFY(late.connect(m_broker->port()));
    QVERIFY(late.subscribe("plant/#"));
    // 1001 = one retained value per tag plus $state, each from the last round.
    QTRY_COMPARE_WITH_TIMEOUT(late.messages().size(), 1001, WaitMs);
    for (int id = 0; id < 1000; ++id)
        QVERIFY(late.lastPayload("plant/T" + QByteArray::number(id))
                    .startsWith("{\"value\":" + QByteArray::number(40000 + id) + ","));
}

void tst_MqttExport::silentBrokerIsLeftAndValuesResent()
{
    // A broker that stops answering (a host that hangs) with values in
    // flight: the export notices by its keep-alive, connects anew and sends
    // again what was not acknowledged. Nothing waits forever.
    startBroker();
    ExportThread e;
    QHash<int, QString> names;
    for (int id = 0; id < 5000; ++id)
        names.insert(id, QStringLiteral("T%1").arg(id));
    e.names(names);
    e.start(config(m_broker->port()));
    QTRY_VERIFY_WITH_TIMEOUT(e.exporter->isConnected(), WaitMs);

    // Frozen, the broker keeps the socket open but answers nothing, so only the exporter's
    // keep-alive can reveal the loss.
    const qint64 broker = m_broker->processId();
    QVERIFY(broker > 0);
    ::kill(pid_t(broker), SIGSTOP);
    QVector<TagLog> tick;
    for (int id = 0; id < 5000; ++id)
        tick << change(id, id + 0.5);
    e.publish(tick);
    // 60 s lets the keep-alive timeout pass.
    QTRY_VERIFY_WITH_TIMEOUT(!e.exporter->isConnected(), 60000);
    QTRY_VERIFY2_WITH_TIMEOUT(
        e.allLines().contains("lost: no answer from the broker"), qPrintable(e.allLines()), WaitMs);
    // Values not yet acknowledged still wait when the connection is declared lost.
    QVERIFY(e.exporter->waitingCount() > 0);
    ::kill(pid_t(broker), SIGCONT);
    QTRY_COMPARE_WITH_TIMEOUT(e.exporter->waitingCount(), qint64(0), 60000);
    // At least 5000, since values sent before the freeze may be delivered again after the
    // reconnect.
    QTRY_VERIFY_WITH_TIMEOUT(m_watcher->messages().size() >= 5000, WaitMs);
    MqttTest::Peer late(QStringLiteral("late"));
    QVERIFY(late.connect(m_broker->port()));
    QVERIFY(late.subscribe("plant/#"));
    QTRY_COMPARE_WITH_TIMEOUT(late.messages().size(), 5001, WaitMs);
    // Every 499th tag, ids 0, 499 up to 4990, eleven in all, each expected at id + 0.5.
    for (int id = 0; id < 5000; id += 499)
        QVERIFY(late.lastPayload("plant/T" + QByteArray::number(id))
                    .startsWith("{\"value\":" + QByteArray::number(id + 0.5) + ","));
}

void tst_MqttExport::tls_data()
{
    QTest::addColumn<QString>("caFile");
    QTest::addColumn<bool>("connects");
    // With the broker's CA the exporter connects; a CA that signed nothing here fails
    // verification, and without a CA the exporter speaks plain MQTT to a TLS listener and fails.
    QTest::newRow("the broker's CA") << "ca.crt" << true;
    QTest::newRow("another CA") << "other-ca.crt" << false;
    QTest::newRow("no CA: plain") << "" << false;
}

void tst_MqttExport::tls()
{
    QFETCH(QString, caFile);
    QFETCH(bool, connects);
    MqttTest::BrokerOptions options;
    options.tls = true;
    options.user = QStringLiteral("exporter");
    options.password = QStringLiteral("pw");
    startBroker(options);
    ExportThread e;
    e.names({{1, QStringLiteral("Temp")}});
    MqttExportConfig c = config(m_broker->port());
    c.caFile = caFile.isEmpty() ? QString() : m_tmp.filePath(caFile);
    c.user = options.user;
    c.password = options.password;
    e.start(c);
    if (connects) {
        QTRY_COMPARE_WITH_TIMEOUT(
            m_watcher->lastPayload("plant/$state"), QByteArray("online"), WaitMs);
        e.publish({change(1, 4)});
        QTRY_VERIFY_WITH_TIMEOUT(
            m_watcher->lastPayload("plant/Temp").startsWith("{\"value\":4,"), WaitMs);
        return;
    }
    QTRY_VERIFY_WITH_TIMEOUT(e.allLines().contains("failed"), WaitMs);
    QVERIFY(!e.exporter->isConnected());
    // A failed connect leaves no online on $state.
    QVERIFY(m_watcher->messages("plant/$state").isEmpty());
}

void tst_MqttExport::offWithoutHost()
{
    startBroker();
    ExportThread e;
    e.names({{1, QStringLiteral("Temp")}});
    MqttExportConfig c = config(m_broker->port());
    // An empty host disables the export: it neither connects nor queues nor logs anything.
    c.host.clear();
    e.start(c);
    e.publish({change(1, 4)});
    // Half a second for the queued calls to run before checking that nothing happened.
    QTest::qWait(500);
    QVERIFY(!e.exporter->isConnected());
    QCOMPARE(e.exporter->waitingCount(), qint64(0));
    QVERIFY(e.lines.isEmpty());
    QVERIFY(m_watcher->messages().isEmpty());

    // A prefix that cannot start a topic is refused, not half used.
    MqttExportConfig bad = config(m_broker->port(), QStringLiteral("plant/#"));
    // The same exporter started again; the wildcard # in the prefix makes start() log that it
    // cannot start a topic and stay unconnected.
    e.start(bad);
    QTRY_VERIFY_WITH_TIMEOUT(e.allLines().contains("cannot start a topic"), WaitMs);
    QVERIFY(!e.exporter->isConnected());
}

// "--export-child PORT": run an export until killed.
static int exportChild(int argc, char *argv[])
{
    // A bare export on the main thread, without ExportThread, with one value for Temp; the event
    // loop runs until the parent kills the process.
    QCoreApplication app(argc, argv);
    MqttExport e;
    e.setTagNames({{1, QStringLiteral("Temp")}});
    // argv[2] is the broker port; main() checked that it exists.
    e.start(config(QByteArray(argv[2]).toInt()));
    e.publishChanges({change(1, 1)});
    return app.exec();
}

int main(int argc, char *argv[])
{
    // The child mode is checked before QtTest sees the arguments, which is why this program has
    // its own main().
    if (argc > 2 && qstrcmp(argv[1], "--export-child") == 0)
        return exportChild(argc, argv);
    QCoreApplication app(argc, argv);
    tst_MqttExport test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_mqttexport.moc"
