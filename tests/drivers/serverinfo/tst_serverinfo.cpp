/*
 * Tests ServerInfoDriver, which runs a macro script for each tag of its channel and writes the
 * results into the shared-memory tag records. ServerStatusSource gives those macros the channel
 * list, the alarm definitions, the connection states from ChannelConnections and the active alarms
 * from a table model. initTestCase points TMPDIR at a temporary directory and creates the segments
 * once. init builds fresh connections, a twelve-column alarm model and a status source for each
 * test, and cleanup destroys them in the opposite order. Each test writes a channel ini,
 * initialises the tag records, starts the driver, and then polls record() or value() until the
 * expected results appear, while every console line the driver prints is collected in m_console.
 */
#include "core/console/console.h"
#include "drivers/link/driverlink.h"
#include "drivers/manager/channelini.h"
#include "drivers/manager/drivermanager.h"
#include "drivers/serverinfo/channelconnections.h"
#include "drivers/serverinfo/serverinfodriver.h"
#include "drivers/serverinfo/serverstatussource.h"
#include "live/shm/sharedmemoryaccessor.h"
#include "live/shm/valuecodec.h"

#include <QStandardItemModel>
#include <QtTest>

#include <memory>

namespace {

// Milliseconds that each QTRY wait allows a driver cycle before the check fails.
constexpr int Timeout = 20000;

// The channel the driver under test is built for. frameto becomes its pause between cycles: 200
// gives a pollPause of 200, and 0 gives MinimumPauseMs.
pKanalDef_t infoChannel(const QString &name, int id, uint frameTimeout = 200)
{
    pKanalDef_t k;
    k.kanal_name = name;
    k.kanal_id = id;
    k.protocoltype_id = 20;
    k.frameto = int(frameTimeout);
    return k;
}

// A channel that only the status source sees, counted by the connected and unconnected channel
// functions.
pKanalDef_t plainChannel(const QString &name, int id)
{
    pKanalDef_t k;
    k.kanal_name = name;
    k.kanal_id = id;
    return k;
}

pEtiketDef_t macroTag(int id, const QString &channel, int type, const QString &macro)
{
    pEtiketDef_t t;
    t.tag_id = id;
    t.KanalName = channel;
    t.variabletype = type;
    t.macro = macro;
    return t;
}

pAlarmItem_t alarm(int id, const QString &alarmClass)
{
    pAlarmItem_t a;
    a.alarm_id = id;
    a.alarm_class = alarmClass;
    return a;
}

// Connection data for one channel: channelOk is 1 when connected and 0 otherwise.
TagLog lct(int channelId, bool connected)
{
    TagLog l;
    l.kanalId = channelId;
    l.channelOk = connected ? 1 : 0;
    return l;
}

} // namespace

class tst_ServerInfo : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void channelConnections();
    void deliversStatusThroughSharedMemory();
    void failedMacroShowsCommunicationFailure();
    void runawayMacroFailsAlone();
    void commandsForOwnTags();
    void zeroFrameTimeoutPauses();
    void managerReplacesAndRemovesInstances();

private:
    QString writeIni(const pKanalDef_t &channel, const QList<pEtiketDef_t> &tags);
    void loadTags(const QList<pEtiketDef_t> &tags);
    pEtiketItem_t record(int tagId);
    QVariant value(int tagId);
    void addActiveAlarm(int alarmId, const QString &alarmClass, int state);
    std::unique_ptr<ServerInfoDriver> startDriver(
        const pKanalDef_t &channel, const QList<pEtiketDef_t> &tags, int startGraceMs = 0);

    QTemporaryDir m_tmp;
    ConsoleSink m_sink; // the drivers' console lines, into m_console
    // The server's side of the segments: it initialises the tag records, reads them back and
    // writes commands to the driver.
    std::unique_ptr<SharedMemoryAccessor> m_server;
    std::unique_ptr<ChannelConnections> m_connections;
    // Columns read by the source in these tests: 0 holds the state, 3 the alarm id and 6 the alarm
    // class.
    std::unique_ptr<QStandardItemModel> m_active;
    // Holds raw pointers to m_connections and m_active, so it must be destroyed before them.
    std::unique_ptr<ServerStatusSource> m_source;
    QStringList m_console;
};

void tst_ServerInfo::initTestCase()
{
    QVERIFY(m_tmp.isValid());
    // The segments' keys follow TMPDIR: this test meets only its own.
    qputenv("TMPDIR", QFile::encodeName(m_tmp.path()));
    // The message type is ignored; tests compare only the text.
    connect(&m_sink, &ConsoleSink::reported, this,
        [this](const QString &text, DebugType) { m_console.append(text); });
    m_server = std::make_unique<SharedMemoryAccessor>();
    // Created once for the whole run; every test function reuses the same segments.
    QVERIFY(m_server->createSegments(m_tmp.path()));
}

void tst_ServerInfo::init()
{
    m_console.clear();
    m_connections = std::make_unique<ChannelConnections>();
    m_active = std::make_unique<QStandardItemModel>(0, 12);
    m_source = std::make_unique<ServerStatusSource>(m_connections.get());
    m_source->setActiveAlarmModel(m_active.get());
}

void tst_ServerInfo::cleanup()
{
    // The source goes first because it still points at the model and the connections.
    m_source.reset();
    m_active.reset();
    m_connections.reset();
}

QString tst_ServerInfo::writeIni(const pKanalDef_t &channel, const QList<pEtiketDef_t> &tags)
{
    // The pointers point into tags, so render must run while the caller's list is still alive.
    QVector<const pEtiketDef_t *> own;
    for (const pEtiketDef_t &t : tags)
        own.append(&t);
    const QString path = QDir(m_tmp.path()).filePath(ChannelIni::fileName(channel.kanal_name));
    QString error;
    // A failed write is only warned about; the path is returned anyway, and the driver then fails
    // to start on it.
    if (!ChannelIni::write(path, ChannelIni::render(channel, own), &error))
        qWarning() << error;
    return path;
}

void tst_ServerInfo::loadTags(const QList<pEtiketDef_t> &tags)
{
    m_server->initTagRecords(tags); // project load: type set, status bits cleared
}

pEtiketItem_t tst_ServerInfo::record(int tagId)
{
    pEtiketItem_t item;
    // qFatal ends the whole test run, not just the current test function.
    if (!m_server->readTagRecord(tagId, &item))
        qFatal("no record %d", tagId);
    return item;
}

QVariant tst_ServerInfo::value(int tagId)
{
    const pEtiketItem_t r = record(tagId);
    // A record that is not valid, or that is marked with a communication failure, gives a null
    // QVariant, so the comparisons keep failing until the driver delivers.
    return r.isValid() && !r.isCommFail() ? ValueCodec::decode(r.value, r.variableType())
                                          : QVariant();
}

void tst_ServerInfo::addActiveAlarm(int alarmId, const QString &alarmClass, int state)
{
    QList<QStandardItem *> row;
    // One item for each of the model's twelve columns, or appendRow would give a row of the wrong
    // width.
    for (int c = 0; c < 12; ++c)
        row.append(new QStandardItem);
    row[0]->setData(state, Qt::DisplayRole);
    row[3]->setData(alarmId, Qt::DisplayRole);
    row[6]->setText(alarmClass);
    m_active->appendRow(row);
}

std::unique_ptr<ServerInfoDriver> tst_ServerInfo::startDriver(
    const pKanalDef_t &channel, const QList<pEtiketDef_t> &tags, int startGraceMs)
{
    auto driver = std::make_unique<ServerInfoDriver>(writeIni(channel, tags), m_source.get());
    // The first cycle starts 50 ms after start; the grace period decides how long missing tag
    // values are kept off the console.
    driver->setFirstCycleDelay(50);
    driver->setStartGrace(startGraceMs);
    driver->setConsole(Console(&m_sink));
    // A failed start is only warned about and the driver is still returned, so the test fails
    // later on its values.
    if (!driver->start())
        qWarning() << driver->lastError();
    return driver;
}

void tst_ServerInfo::channelConnections()
{
    ChannelConnections c;
    QSignalSpy changed(&c, &ChannelConnections::connectionChanged);
    QVERIFY(!c.isConnected(1)); // no entry: not connected
    c.onUpsertLctDataList({lct(1, true), lct(2, false)});
    QVERIFY(c.isConnected(1));
    QVERIFY(!c.isConnected(2));
    // Only channel 1 changed, from no entry to connected; channel 2 had no entry and is still not
    // connected, so it emits nothing.
    QCOMPARE(changed.count(), 1);
    // A driver that exits no longer counts, whatever its last values said.
    c.onDriverRunning(1, false);
    QVERIFY(!c.isConnected(1));
    c.onUpsertLctData(lct(1, true));
    QVERIFY(!c.isConnected(1));
    c.onDriverRunning(1, true);
    QVERIFY(c.isConnected(1));
    QCOMPARE(changed.count(), 3);
    c.onUpsertLctData(lct(1, false));
    QVERIFY(!c.isConnected(1));
    c.onUpsertLctData(lct(1, true));
    c.clear();
    QVERIFY(!c.isConnected(1));
    // clear emits for channel 1, which was connected, and the signal's second argument carries the
    // new state, false.
    QCOMPARE(changed.last().at(1).toBool(), false);
}

// Worked values: three alarm definitions give 3 for tag 101; the two active Pump rows give 2 + 1 =
// 3 for tag 102; the row in state 2 gives 1 acknowledged alarm for tag 103; "plc" matches PLC1 and
// myplc regardless of case, giving 2 connected; Boiler and Info, which has no connection data, are
// the 2 unconnected channels.
void tst_ServerInfo::deliversStatusThroughSharedMemory()
{
    m_source->setChannels(
        {plainChannel(QStringLiteral("PLC1"), 1), plainChannel(QStringLiteral("myplc"), 2),
            plainChannel(QStringLiteral("Boiler"), 3), infoChannel(QStringLiteral("Info"), 9)});
    m_source->setAlarmDefinitions({alarm(1, QStringLiteral("Pump")),
        alarm(2, QStringLiteral("Pump")), alarm(3, QStringLiteral("Valve"))});
    m_connections->onUpsertLctDataList({lct(1, true), lct(2, true), lct(3, false)});
    addActiveAlarm(1, QStringLiteral("Pump"), 1);
    addActiveAlarm(2, QStringLiteral("Pump"), 2);

    const pKanalDef_t info = infoChannel(QStringLiteral("Info"), 9);
    const QString ch = info.kanal_name;
    const QList<pEtiketDef_t> tags = {
        macroTag(101, ch, Int32, QStringLiteral("return :ALARMCOUNT();")),
        macroTag(102, ch, Int32, QStringLiteral("return :ACTALARMCOUNT(Pump) + 1;")),
        macroTag(103, ch, Int16, QStringLiteral("return :ACKEDALARMCOUNT();")),
        macroTag(104, ch, Float64, QStringLiteral("return :SYSTEMTIME();")),
        macroTag(105, ch, UInt16, QStringLiteral("return :CONNECTEDCHANNELS(plc);")),
        macroTag(106, ch, UInt16, QStringLiteral("return :UNCONNECTEDCHANNELS();")),
        macroTag(107, ch, Float32, QStringLiteral("var v = ${20}; return v <= 0 ? -v : v * 2;")),
        macroTag(108, ch, Int64WordSwap, QStringLiteral("return :SYSTEMTIME();")),
    };
    pEtiketDef_t device = macroTag(20, QStringLiteral("PLC1"), Int16, QString());
    loadTags(tags + QList<pEtiketDef_t> {device});
    // Tag 20 belongs to another driver, which delivers -7.
    DriverLink other;
    other.attach();
    // Written through a separate driver link, as another driver would, so that the macro of tag
    // 107 reads -7 and returns 7.
    QVERIFY(other.deliverValue(20, -7));

    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    auto driver = startDriver(info, tags);
    // All eight macro tags of the channel were loaded, and the 200 ms frame timeout became the
    // pause between cycles.
    QCOMPARE(driver->macroCount(), 8);
    QCOMPARE(driver->pollPause(), 200);

    QTRY_COMPARE_WITH_TIMEOUT(value(101), QVariant(3), Timeout);
    QCOMPARE(value(102), QVariant(3));
    QCOMPARE(value(103), QVariant::fromValue(qint16(1)));
    const double time = value(104).toDouble();
    QVERIFY2(time >= double(before) && time <= double(QDateTime::currentMSecsSinceEpoch()),
        qPrintable(QString::number(time, 'f', 0)));
    QCOMPARE(value(105), QVariant::fromValue(quint16(2)));
    QCOMPARE(value(106), QVariant::fromValue(quint16(2))); // Boiler, and Info without values
    QCOMPARE(value(107), QVariant(7.0f));
    QVERIFY(value(108).toLongLong() >= before);
    const pEtiketItem_t r = record(101);
    QVERIFY(r.isValid());
    QVERIFY(!r.isCommFail());
    QCOMPARE(r.tagId, 101);

    // The next cycles follow the server: an alarm acknowledged, one more
    // raised, a channel's driver gone, a new device value.
    m_active->item(0, 0)->setData(2, Qt::DisplayRole);
    addActiveAlarm(3, QStringLiteral("Valve"), 1);
    // With channel 2's driver stopped, tag 105 drops to 1 and tag 106 rises to 3, and the new
    // value 4 makes tag 107 return 4 * 2 = 8.
    m_connections->onDriverRunning(2, false);
    QVERIFY(other.deliverValue(20, 4));
    QTRY_COMPARE_WITH_TIMEOUT(value(103), QVariant::fromValue(qint16(2)), Timeout);
    QTRY_COMPARE_WITH_TIMEOUT(value(105), QVariant::fromValue(quint16(1)), Timeout);
    QCOMPARE(value(102), QVariant(3)); // the Valve alarm is not a Pump alarm
    QCOMPARE(value(106), QVariant::fromValue(quint16(3)));
    QTRY_COMPARE_WITH_TIMEOUT(value(107), QVariant(8.0f), Timeout);
    // The clock moves on with every cycle.
    QTRY_VERIFY_WITH_TIMEOUT(value(104).toDouble() > time, Timeout);
    // An empty console shows that no macro failed in any cycle.
    QVERIFY2(m_console.isEmpty(), qPrintable(m_console.join('\n')));
}

// Six macros, each failing in its own way except 205, which writes, and 206, which works; the 1500
// ms start grace holds back only the report that tag 210 has no value.
void tst_ServerInfo::failedMacroShowsCommunicationFailure()
{
    const pKanalDef_t info = infoChannel(QStringLiteral("Info"), 9, 100);
    const QString ch = info.kanal_name;
    const QList<pEtiketDef_t> tags = {
        macroTag(201, ch, Int32, QStringLiteral("return nosuchname;")),
        macroTag(202, ch, Int32, QStringLiteral("return ${210} + 1;")),
        macroTag(203, ch, Int16, QStringLiteral("return 100000;")), // does not fit Int16
        macroTag(204, ch, Int32, QStringLiteral("return ${64000};")),
        macroTag(205, ch, Int32, QStringLiteral("${/210} = 5;")),
        macroTag(206, ch, Int32, QStringLiteral("return 6;")),
    };
    loadTags(tags + QList<pEtiketDef_t> {macroTag(210, "PLC", Int32, "")});
    // Tag 210 never gets a value: told of only after the start's grace.
    QElapsedTimer started;
    started.start();
    auto driver = startDriver(info, tags, 1500);
    QSignalSpy cycles(driver.get(), &ServerInfoDriver::cycleFinished);
    QTRY_VERIFY_WITH_TIMEOUT(cycles.count() >= 4, Timeout);
    // Absence of the line can only be checked while under 1400 ms have passed, safely inside the
    // 1500 ms grace.
    if (started.elapsed() < 1400)
        QVERIFY(m_console.filter("Macro of tag 202").isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(m_console.filter("Macro of tag 202").size() == 1, Timeout);
    for (int id : {201, 202, 203, 204}) {
        const pEtiketItem_t r = record(id);
        QVERIFY2(r.isCommFail(), qPrintable(QString::number(id)));
        QVERIFY(!r.isValid());
    }
    // The cycle signal's second argument counts the macros that failed in that cycle: 201 to 204
    // make 4, since 205 is not run and 206 succeeds.
    QCOMPARE(cycles.last().at(1).toInt(), 4);
    // The writing macro is not run: nothing delivered, no failure marked.
    QVERIFY(!record(205).isValid());
    QVERIFY(!record(205).isCommFail());
    QCOMPARE(value(206), QVariant(6));
    // Each error reached the console once, though every cycle failed again.
    QCOMPARE(m_console.size(), 5);
    QVERIFY(m_console.filter("Macro of tag 201: line 1: ReferenceError").size() == 1);
    QVERIFY(m_console.filter("Macro of tag 202: tag 210 has no value yet").size() == 1);
    QVERIFY(m_console.filter("Macro of tag 203: the result does not fit").size() == 1);
    QVERIFY(m_console.filter("Macro of tag 204: ${64000} names no tag").size() == 1);
    QVERIFY(m_console.filter("Macro of tag 205: the macro writes to tag 210").size() == 1);

    // Once the referenced tag has a value the macro delivers again, valid.
    DriverLink other;
    other.attach();
    QVERIFY(other.deliverValue(210, 41));
    QTRY_COMPARE_WITH_TIMEOUT(value(202), QVariant(42), Timeout);
    QVERIFY(record(202).isValid());
    // A macro that recovers says so once on the console.
    QTRY_VERIFY_WITH_TIMEOUT(m_console.contains("Macro of tag 202 delivers values again"), Timeout);
    // A communication failure of the referenced tag fails the macro again.
    QVERIFY(other.setCommFail(210, true));
    QTRY_VERIFY_WITH_TIMEOUT(record(202).isCommFail(), Timeout);
    QTRY_VERIFY_WITH_TIMEOUT(
        m_console.contains("Macro of tag 202: tag 210 reports a communication failure"), Timeout);
}

void tst_ServerInfo::runawayMacroFailsAlone()
{
    // A 100 ms frame timeout, so the cycles come quickly.
    const pKanalDef_t info = infoChannel(QStringLiteral("Info"), 9, 100);
    const QString ch = info.kanal_name;
    const QList<pEtiketDef_t> tags = {
        macroTag(301, ch, Int32, QStringLiteral("while (true) {}")),
        macroTag(302, ch, Int32, QStringLiteral("return 302;")),
    };
    loadTags(tags);
    ServerInfoDriver driver(writeIni(info, tags), m_source.get());
    driver.setFirstCycleDelay(0);
    // Any macro that runs longer than 100 ms is stopped and marked with a communication failure,
    // while the other macros keep delivering.
    driver.setTimeBudget(100);
    driver.setConsole(Console(&m_sink));
    QVERIFY(driver.start());
    QTRY_COMPARE_WITH_TIMEOUT(value(302), QVariant(302), Timeout);
    QTRY_VERIFY_WITH_TIMEOUT(record(301).isCommFail(), Timeout);
    // The console line follows from the driver's thread.
    QTRY_VERIFY_WITH_TIMEOUT(
        m_console.contains("Macro of tag 301: ran longer than 100 ms and was stopped"), Timeout);
    // Stopping in the middle of a cycle is prompt, and nothing is written after it.
    QElapsedTimer clock;
    clock.start();
    driver.stop();
    QVERIFY(clock.elapsed() < 5000);
    // The counter is taken after stop; had a cycle gone on writing, it would be higher half a
    // second later.
    const int counter = record(302).counter;
    QTest::qWait(500);
    QCOMPARE(record(302).counter, counter);
}

void tst_ServerInfo::commandsForOwnTags()
{
    const pKanalDef_t info = infoChannel(QStringLiteral("Info"), 9, 100);
    const QString ch = info.kanal_name;
    const QList<pEtiketDef_t> tags = {
        macroTag(401, ch, Float32, QStringLiteral("${/7} = 1;")), // never delivers itself
    };
    loadTags(tags);
    auto driver = startDriver(info, tags);
    // Eight bytes of room for the encoded value, the size passed to writeCommand as well.
    unsigned char bytes[8] = {};
    QVERIFY(ValueCodec::encode(42.5, Float32, bytes));
    QVERIFY(m_server->writeCommand(401, Float32, bytes, 8));
    // A command written for one of the driver's own tags ends up as that tag's value.
    QTRY_COMPARE_WITH_TIMEOUT(value(401), QVariant(42.5f), Timeout);
}

void tst_ServerInfo::zeroFrameTimeoutPauses()
{
    // A frame timeout of 0 would otherwise mean no pause at all between cycles.
    const pKanalDef_t info = infoChannel(QStringLiteral("Info"), 9, 0);
    const QList<pEtiketDef_t> tags
        = {macroTag(501, info.kanal_name, Int32, QStringLiteral("return 1;"))};
    loadTags(tags);
    auto driver = startDriver(info, tags);
    QCOMPARE(driver->pollPause(), ServerInfoDriver::MinimumPauseMs);
    QSignalSpy cycles(driver.get(), &ServerInfoDriver::cycleFinished);
    // With the minimum pause, one second allows roughly ten cycles; the bounds 2 to 12 leave room
    // for a slow machine.
    QTest::qWait(1000);
    // About ten cycles a second, not thousands.
    QVERIFY2(
        cycles.count() >= 2 && cycles.count() <= 12, qPrintable(QString::number(cycles.count())));
}

void tst_ServerInfo::managerReplacesAndRemovesInstances()
{
    QTemporaryDir appDir; // no driver programs: the API writer fails to start, as it may
    DriverManager manager;
    manager.setApplicationDirectory(appDir.path());
    manager.setIniDirectory(m_tmp.path());
    QList<QPointer<ServerInfoDriver>> made;
    // DriverManager calls this for each channel it runs in-process; the QPointer list shows when
    // the manager deletes an instance.
    manager.setInProcessDriverFactory([&](const QString &ini) {
        auto *driver = new ServerInfoDriver(ini, m_source.get());
        driver->setFirstCycleDelay(0);
        driver->start();
        made.append(driver);
        return driver;
    });
    pKanalDef_t info = infoChannel(QStringLiteral("Info"), 9, 100);
    QList<pEtiketDef_t> tags = {macroTag(601, info.kanal_name, Int32, QStringLiteral("return 1;"))};
    loadTags(tags);
    manager.setChannelList({info});
    manager.setTagList(tags);
    manager.startAllDrivers();
    QCOMPARE(made.size(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(value(601), QVariant(1), Timeout);

    // Reload with a changed macro: the old instance is gone before the new one runs.
    tags[0].macro = QStringLiteral("return 2;");
    // killModifiedDrivers deletes the old instance at once, before the tag list with the new macro
    // is even set.
    manager.killModifiedDrivers({9});
    QVERIFY(made.at(0).isNull());
    manager.setTagList(tags);
    // syncDrivers finds channel 9 without a driver and makes a second instance through the
    // factory.
    manager.syncDrivers({9});
    QCOMPARE(made.size(), 2);
    QTRY_COMPARE_WITH_TIMEOUT(value(601), QVariant(2), Timeout);

    // The channel removed: its driver stops writing.
    manager.setChannelList({});
    manager.setTagList({});
    // An empty channel list with channel 9 among the changed ones deletes the second instance.
    manager.syncDrivers({});
    QVERIFY(made.at(1).isNull());
    const int counter = record(601).counter;
    QTest::qWait(500);
    QCOMPARE(record(601).counter, counter);
    // Ends whatever the manager still has running, including the API writer it failed to start.
    manager.killStartedDrivers();
}

QTEST_GUILESS_MAIN(tst_ServerInfo)
#include "tst_serverinfo.moc"
