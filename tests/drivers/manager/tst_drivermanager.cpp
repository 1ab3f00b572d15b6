/*
 * Exercises DriverManager against fake driver programs that FakeDriverDir installs in a fresh
 * directory; each launched fake can be looked up by pid, and its record gives back its arguments
 * and ini values. init() builds a new manager for every test and wires it to three things: a
 * console sink whose lines are kept as "<level> <text>", a factory that hands out InfoDriver
 * objects for the in-process channel, and the add, remove and clear signals that mirror the
 * monitor rows into m_monitor. Tests set channel and tag lists, start the drivers and wait until
 * every launched program has written its record. They then check command lines, ini files, console
 * lines, process groups and liveness. Reloads follow the order killModifiedDrivers,
 * setChannelList, setTagList, syncDrivers, and DriverActivity's bounded buffer and log rotation
 * are tested on their own at the end.
 */
#include "core/console/console.h"
#include "fakedrivers.h"

#include "drivers/manager/driveractivity.h"
#include "drivers/manager/drivermanager.h"
#include "drivers/manager/driverprograms.h"
#include "platform/process/processkill.h"

#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

#include <csignal>
#include <unistd.h>

namespace {

// Used both as the wait for each QProcess start and as the whole budget of the record polling in
// waitForRecords, in milliseconds.
constexpr int Timeout = 30000; // a loaded machine starts processes slowly

// Builds a channel definition with only the fields the tests vary. groupId stays -1 for channels
// kept out of any group, while protocol 10 channels sharing a groupId are served together by one
// group driver (see groupDrivers).
pKanalDef_t channel(const QString &name, int id, int protocol, int groupId = -1)
{
    pKanalDef_t k;
    k.kanal_name = name;
    k.kanal_id = id;
    k.protocoltype_id = protocol;
    k.groupid = groupId;
    return k;
}

// Binds a tag to its channel by name, not by id, so a renamed channel needs its tags renamed too
// (see Change::RenameA).
pEtiketDef_t tag(int id, const QString &channelName)
{
    pEtiketDef_t t;
    t.tag_id = id;
    t.KanalName = channelName;
    return t;
}

// Lines carry the numeric DebugType, a space, then the text, so expectations such as "2 Cannot
// start ..." hold the level in their first character; contains() needs an exact whole-line match.
struct ConsoleLines {
    QStringList lines;
    bool contains(const QString &text) const { return lines.contains(text); }
};

// Stands in for the in-process server-information driver.
class InfoDriver : public QObject {
public:
    // Keeps the ini path it was built with, so a test can check which ini the manager gave the
    // in-process channel.
    explicit InfoDriver(const QString &ini)
        : ini(ini)
    {
    }
    QString ini;
};

} // namespace

class tst_DriverManager : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void startAndStop();
    void groupDrivers();
    void detachedDrivers();
    void stopDuringStart();
    void reload_data();
    void reload();
    void reloadGroups();
    void killStrayDriversByName();
    void restartAfterSigkill();
    void noRestartWhenSwitchedOff();
    void outputIsBounded();

private:
    // Starts everything and waits until every started program has recorded itself.
    bool startAll();
    bool waitForRecords();
    QHash<QString, qint64> pidsByChannel() const; // group drivers as "group <id>"
    QStringList errors() const;

    // Reset after m_manager in cleanup(), so the manager stops its driver programs while their
    // directory still exists.
    std::unique_ptr<FakeDriverDir> m_fake;
    // Declared before m_manager, and members are destroyed in reverse declaration order.
    ConsoleSink m_sink; // outlives every manager
    std::unique_ptr<DriverManager> m_manager;
    ConsoleLines m_console;
    // QPointer lets a test see the manager delete its in-process driver (isNull) without touching
    // a dangling object.
    QList<QPointer<InfoDriver>> m_info;
    // Mirror of the manager's monitor rows, kept in step by the signal handlers connected in
    // init().
    QList<DriverMonitorEntry> m_monitor;
};

void tst_DriverManager::init()
{
    // A fresh fake directory per test, so records and ini files of one test never satisfy the
    // waits of another.
    m_fake = std::make_unique<FakeDriverDir>();
    QVERIFY(m_fake->isValid());
    // Installs a fake for every driver program name, so any protocol the manager maps to a program
    // finds an executable.
    QVERIFY(m_fake->install(DriverPrograms::allExecutableNames()));
    m_console = ConsoleLines();
    m_info.clear();
    m_monitor.clear();

    m_manager = std::make_unique<DriverManager>();
    m_manager->setApplicationDirectory(m_fake->appDir());
    m_manager->setIniDirectory(m_fake->iniDir());
    LoginData login;
    // This path reappears after -databaselite on the DbLink and API writer command lines, as
    // startAndStop checks.
    login.dbName = m_fake->path() + QStringLiteral("/plant.db");
    m_manager->setLoginData(login);
    m_manager->setClientPort(3345);
    // Every in-process driver created lands in m_info; a size above one would mean the manager
    // built a second one (reload checks this).
    m_manager->setInProcessDriverFactory([this](const QString &ini) {
        auto *info = new InfoDriver(ini);
        m_info.append(info);
        return info;
    });
    m_manager->setConsole(Console(&m_sink));
    // The manager is the connection's context object, so the lambda is disconnected when the
    // manager is destroyed while the sink lives on.
    connect(&m_sink, &ConsoleSink::reported, m_manager.get(),
        [this](const QString &text, DebugType type) {
            m_console.lines.append(QString::number(type) + QLatin1Char(' ') + text);
        });
    connect(m_manager.get(), &DriverManager::driverAdded, this,
        [this](const DriverMonitorEntry &e) { m_monitor.append(e); });
    // Removes only the first row with that channel id; every channel list these tests build has
    // unique ids.
    connect(m_manager.get(), &DriverManager::driverRemoved, this, [this](int id) {
        for (int i = 0; i < m_monitor.size(); ++i) {
            if (m_monitor.at(i).channelId == id) {
                m_monitor.removeAt(i);
                return;
            }
        }
    });
    // A clear empties the mirror, which is why tests expect m_monitor to be empty after
    // killStartedDrivers.
    connect(m_manager.get(), &DriverManager::driversCleared, this, [this] { m_monitor.clear(); });
}

void tst_DriverManager::cleanup()
{
    // Manager first: destroying it stops its drivers while the fake programs and ini directory
    // still exist.
    m_manager.reset();
    m_fake.reset();
}

bool tst_DriverManager::startAll()
{
    m_manager->startAllDrivers();
    return waitForRecords();
}

// Gathers the pid of every external driver that actually started, then polls until each has a
// valid record. Returns false once the shared budget runs out; the budget is not per pid.
bool tst_DriverManager::waitForRecords()
{
    QList<qint64> pids;
    for (const StartedDriver &e : m_manager->startedDrivers()) {
        // In-process drivers run no program and so never write a record.
        if (e.kind == StartedDriver::InProcessDriver)
            continue;
        // A detached driver has its pid at once; an attached one counts only if its QProcess
        // reports started within Timeout. The Odd channel in startAndStop, whose start fails, is
        // skipped here.
        if (e.detachedPid == 0 && (!e.process || !e.process->waitForStarted(Timeout)))
            continue; // never started; nothing to record
        pids.append(e.pid());
    }
    QElapsedTimer clock;
    clock.start();
    // One clock for all pids: with three drivers, the last one gets whatever remains of the 30 s.
    for (qint64 pid : qAsConst(pids)) {
        while (!m_fake->record(pid).isValid()) {
            if (clock.elapsed() > Timeout)
                return false;
            // qWait runs the event loop, so the manager's output reading and restart timers keep
            // working during the wait.
            QTest::qWait(20);
        }
    }
    return true;
}

// Non-group entries are keyed by channel name, so the API writer appears under its own channel
// name (ApiDriver, used in reloadGroups) and the in-process driver under Info. Group drivers serve
// several channels and get "group <id>". A repeated key keeps the last entry.
QHash<QString, qint64> tst_DriverManager::pidsByChannel() const
{
    QHash<QString, qint64> pids;
    for (const StartedDriver &e : m_manager->startedDrivers()) {
        const QString key = e.kind == StartedDriver::GroupDriver
            ? QStringLiteral("group %1").arg(e.group.groupId)
            : e.channel.kanal_name;
        pids.insert(key, e.pid());
    }
    return pids;
}

// Picks lines whose level prefix is DebugError; the expected "2 Cannot start ..." line in
// startAndStop shows that DebugError prints as 2.
QStringList tst_DriverManager::errors() const
{
    QStringList list;
    for (const QString &line : m_console.lines) {
        if (line.startsWith(QString::number(DebugError)))
            list.append(line);
    }
    return list;
}

void tst_DriverManager::startAndStop()
{
    const QString plantDb = m_fake->path() + QStringLiteral("/plant.db");
    // The checks below expect protocol 0 to map to ModbusLink, 13 to DbLink and 20 to the
    // in-process information driver, while 99 maps to nothing.
    const QList<pKanalDef_t> channels {channel(QStringLiteral("Pumps"), 1, 0),
        channel(QStringLiteral("History"), 2, 13), channel(QStringLiteral("Odd"), 3, 99),
        channel(QStringLiteral("Info"), 4, 20)};
    m_manager->setChannelList(channels);
    // Tags 10 and 12 belong to Pumps and become its PollItem 1 and 2 in list order; tag 11 goes to
    // Info.
    m_manager->setTagList({tag(10, QStringLiteral("Pumps")), tag(11, QStringLiteral("Info")),
        tag(12, QStringLiteral("Pumps"))});
    QSignalSpy shown(m_manager.get(), &DriverManager::progressShown);
    QSignalSpy progress(m_manager.get(), &DriverManager::progressChanged);
    QVERIFY(startAll());

    // One progressShown carrying the channel count (4, so the API writer is not counted) and one
    // progressChanged per channel.
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown.at(0).at(0).toInt(), 4);
    QCOMPARE(progress.size(), 4);

    const QList<StartedDriver> started = m_manager->startedDrivers();
    // Four channels plus the API writer, which is appended last; the failed Odd start still keeps
    // its entry at index 2.
    QCOMPARE(started.size(), 5);
    QCOMPARE(started.at(3).kind, StartedDriver::InProcessDriver);
    QCOMPARE(started.at(4).kind, StartedDriver::ApiWriter);
    const QString appDir = m_fake->appDir();
    const QString iniDir = m_fake->iniDir();

    // One driver program per channel, each with its ini path and channel id.
    const FakeDriverRecord pumps = m_fake->record(started.at(0).pid());
    QCOMPARE(pumps.args,
        QStringList({appDir + "/ModbusLink", iniDir + "Pumps.ini", QStringLiteral("1")}));
    QCOMPARE(pumps.iniValue("Kanal/Name").toString(), QStringLiteral("Pumps"));
    QCOMPARE(pumps.iniValue("PollItem/1/EtiketId").toInt(), 10);
    QCOMPARE(pumps.iniValue("PollItem/2/EtiketId").toInt(), 12);
    QVERIFY(!pumps.iniValue("PollItem/3/EtiketId").isValid());
    // DbLink gets the database path after its channel id.
    QCOMPARE(m_fake->record(started.at(1).pid()).args,
        QStringList({appDir + "/DbLink", iniDir + "History.ini", "2", "-databaselite", plantDb}));
    // The API writer gets an ini path, though no channel of its name exists.
    QCOMPARE(m_fake->record(started.at(4).pid()).args,
        QStringList({appDir + "/ApiWriterLink", iniDir + "ApiDriver.ini", "65535", "-databaselite",
            plantDb}));
    QVERIFY(!QFile::exists(iniDir + "ApiDriver.ini"));

    // No program serves protocol 99: the start fails, visibly, naming the channel.
    QVERIFY(errors().contains(
        QStringLiteral("2 Cannot start %1/: no driver program serves protocol 99 (channel Odd)")
            .arg(appDir)));
    // The failed start leaves the process object in place but never running, so it has no pid.
    QCOMPARE(started.at(2).process->state(), QProcess::NotRunning);

    // The server-information channel is served inside the server.
    QCOMPARE(m_info.size(), 1);
    QCOMPARE(m_info.at(0)->ini, iniDir + "Info.ini");
    QVERIFY(QFile::exists(iniDir + "Info.ini"));

    QVERIFY(m_console.contains(QStringLiteral("1 %1Pumps.ini init : ModbusLink").arg(iniDir)));
    QVERIFY(m_console.contains(QStringLiteral("1 %1Info.ini init : server information (in the server)").arg(iniDir)));

    // Monitor rows: every driver program, started or not, but not the in-process one.
    QCOMPARE(m_monitor.size(), 4);
    QCOMPARE(m_monitor.at(0).executableFileName, QStringLiteral("ModbusLink"));
    QCOMPARE(m_monitor.at(0).iniFileName, QStringLiteral("Pumps.ini"));
    QCOMPARE(m_monitor.at(0).channelId, 1);
    QCOMPARE(m_monitor.at(0).process.data(), started.at(0).process.data());
    QCOMPARE(m_monitor.at(3).channelId, 65535);

    // A driver's output is read at once: kept for the monitor to show and
    // logged in the project's directory.
    DriverActivity *activity = m_monitor.at(0).activity;
    QVERIFY(activity);
    QCOMPARE(activity->state(), DriverActivity::Running);
    // Each fake driver prints this line with its own pid when it comes up.
    const QByteArray up = "fake driver " + QByteArray::number(started.at(0).pid()) + " up\n";
    QTRY_COMPARE_WITH_TIMEOUT(activity->readSince(0), up, Timeout);
    // Nothing left waiting on the QProcess shows that the manager drains output as it arrives
    // rather than leaving it in the pipe.
    QCOMPARE(started.at(0).process->bytesAvailable(), 0);
    // The log lives under project/log in the fake directory and is named after the channel.
    const QString log = m_fake->path() + QStringLiteral("/project/log/Pumps.log");
    QCOMPARE(activity->logFilePath(), log);
    QFile logFile(log);
    QVERIFY(logFile.open(QIODevice::ReadOnly));
    QCOMPARE(logFile.readAll(), up);
    QCOMPARE(m_monitor.at(2).activity->state(), DriverActivity::Stopped); // never started

    QList<qint64> pids;
    for (const StartedDriver &e : started) {
        if (e.pid() > 0)
            pids.append(e.pid());
    }
    // Pumps, History and the API writer; Odd never started and Info has no process.
    QCOMPARE(pids.size(), 3);
    // Each in a process group of its own: a Ctrl+C meant for the server does
    // not end them behind its back.
    for (qint64 pid : qAsConst(pids))
        QCOMPARE(::getpgid(pid_t(pid)), pid_t(pid));
    // A stop empties the started list and, through driversCleared, the monitor mirror. The
    // in-process driver is checked with QTRY because its deletion need not be immediate.
    m_manager->killStartedDrivers();
    QVERIFY(m_manager->startedDrivers().isEmpty());
    QVERIFY(m_monitor.isEmpty());
    for (qint64 pid : pids)
        QVERIFY(!Platform::isProcessAlive(pid));
    QTRY_VERIFY_WITH_TIMEOUT(m_info.at(0).isNull(), Timeout);
    // Killed by us: no "exited" complaint.
    QCOMPARE(errors().size(), 1);
}

void tst_DriverManager::groupDrivers()
{
    // G1 and G2 share group 7, G3 is alone in group 8, and Plain has no group.
    m_manager->setChannelList(
        {channel(QStringLiteral("G1"), 1, 10, 7), channel(QStringLiteral("Plain"), 2, 0),
            channel(QStringLiteral("G2"), 3, 10, 7), channel(QStringLiteral("G3"), 4, 10, 8)});
    const QString iniDir = m_fake->iniDir();
    const QString appDir = m_fake->appDir();

    // A stop and a second start rebuild the group records instead of adding to them.
    for (int round = 0; round < 2; ++round) {
        QVERIFY(startAll());
        const QList<GroupRecord> groups = m_manager->groupRecords();
        QCOMPARE(groups.size(), 2);
        QCOMPARE(groups.at(0).iniPaths, QStringList({iniDir + "G1.ini", iniDir + "G2.ini"}));
        // Positions are the members' indexes in the channel list: G1 at 0, G2 at 2. The record's
        // channel is the last member, G2, which names the group in its console line.
        QCOMPARE(groups.at(0).positions, QList<int>({0, 2}));
        QCOMPARE(groups.at(0).channel.kanal_name, QStringLiteral("G2"));
        QCOMPARE(groups.at(1).iniPaths, QStringList({iniDir + "G3.ini"}));

        const QList<StartedDriver> started = m_manager->startedDrivers();
        // Four channels, the API writer and two groups make seven entries.
        QCOMPARE(started.size(), 7); // four channels, the API writer, two groups
        QStringList groupLinks;
        QList<QStringList> groupArgs;
        // Each grouped channel also gets a GroupLink program with its own ini as first argument,
        // while each group gets one GroupModbusLink with all member ini paths in list order.
        for (const StartedDriver &e : started) {
            const FakeDriverRecord r = m_fake->record(e.pid());
            if (r.program() == appDir + "/GroupLink")
                groupLinks.append(r.args.at(1));
            if (e.kind == StartedDriver::GroupDriver)
                groupArgs.append(r.args);
        }
        QCOMPARE(
            groupLinks, QStringList({iniDir + "G1.ini", iniDir + "G2.ini", iniDir + "G3.ini"}));
        QCOMPARE(groupArgs,
            QList<QStringList>({{appDir + "/GroupModbusLink", iniDir + "G1.ini", iniDir + "G2.ini"},
                {appDir + "/GroupModbusLink", iniDir + "G3.ini"}}));
        QVERIFY(m_console.contains(QStringLiteral("1 GrupModbus init : Group G2")));
        QVERIFY(m_console.contains(QStringLiteral("1 GrupModbus init : Group G3")));
        // G1, Plain, G2, G3 and the API writer.
        QCOMPARE(m_monitor.size(), 5); // group drivers have no monitor row
        m_manager->killStartedDrivers();
    }
    QVERIFY(errors().isEmpty());
}

void tst_DriverManager::detachedDrivers()
{
    // At debug level 1 the drivers start detached: the QProcess objects stay idle and detachedPid
    // holds the real pid.
    m_manager->setDebugLevel(1);
    m_manager->setChannelList(
        {channel(QStringLiteral("A"), 1, 0), channel(QStringLiteral("B"), 2, 0)});
    QVERIFY(startAll());
    const QList<StartedDriver> started = m_manager->startedDrivers();
    QCOMPARE(started.size(), 3);
    for (const StartedDriver &e : started) {
        // The process object stays unstarted; the monitor shows it stopped.
        QCOMPARE(e.process->state(), QProcess::NotRunning);
        QVERIFY(e.detachedPid > 0);
        QVERIFY(Platform::isProcessAlive(e.detachedPid));
    }
    // started.at(1) is B, whose channel id 2 is its third argument.
    QCOMPARE(m_fake->record(started.at(1).detachedPid).args.value(2), QStringLiteral("2"));

    // Detached drivers are still ours to stop, at a reload as at a stop.
    m_manager->killModifiedDrivers({1});
    QVERIFY(!Platform::isProcessAlive(started.at(0).detachedPid));
    QVERIFY(Platform::isProcessAlive(started.at(1).detachedPid));
    m_manager->killStartedDrivers();
    for (const StartedDriver &e : started)
        QVERIFY(!Platform::isProcessAlive(e.detachedPid));
    QVERIFY(errors().isEmpty());
}

void tst_DriverManager::stopDuringStart()
{
    m_manager->setChannelList({channel("A", 1, 0), channel("B", 2, 0), channel("C", 3, 0)});
    QList<qint64> pids;
    // A stop from a slot of the start's own progress signal.
    connect(m_manager.get(), &DriverManager::progressChanged, this, [&](int i) {
        if (i == 1) {
            for (const StartedDriver &e : m_manager->startedDrivers())
                pids.append(e.pid());
            m_manager->killStartedDrivers();
        }
    });
    m_manager->startAllDrivers();
    QCOMPARE(pids.size(), 2);
    QVERIFY(m_manager->startedDrivers().isEmpty());
    QVERIFY(m_monitor.isEmpty());
    for (qint64 pid : qAsConst(pids)) {
        QVERIFY(pid > 0);
        QVERIFY(!Platform::isProcessAlive(pid));
    }
}

// Edits applied between the first start and the reload; each row of reload_data pairs one with the
// expected outcome.
enum class Change { Nothing, TagOfA, ChannelB, RemoveB, AddC, RenameA };
Q_DECLARE_METATYPE(Change)

void tst_DriverManager::reload_data()
{
    QTest::addColumn<Change>("change");
    QTest::addColumn<QList<int>>("flagged"); // channels with the modified flag
    // restarted: names that must get a new pid; gone: names that must disappear; added: new names;
    // shutdownLines: names in " shutdown..." console lines, in order.
    QTest::addColumn<QStringList>("restarted");
    QTest::addColumn<QStringList>("gone");
    QTest::addColumn<QStringList>("added");
    QTest::addColumn<QStringList>("shutdownLines");

    QTest::newRow("nothing changed") << Change::Nothing << QList<int>() << QStringList()
                                     << QStringList() << QStringList() << QStringList();
    QTest::newRow("a tag of A changed") << Change::TagOfA << QList<int> {1} << QStringList {"A"}
                                        << QStringList() << QStringList() << QStringList {"A"};
    // Without a flag, A is still restarted: the manager notices by itself that A's generated ini
    // changed.
    QTest::newRow("a tag of A changed, no flag")
        << Change::TagOfA << QList<int>() << QStringList {"A"} << QStringList() << QStringList()
        << QStringList {"A"};
    QTest::newRow("channel B edited") << Change::ChannelB << QList<int> {2} << QStringList {"B"}
                                      << QStringList() << QStringList() << QStringList {"B"};
    // The flag alone forces B to restart, though nothing about it changed.
    QTest::newRow("flag without a change") << Change::Nothing << QList<int> {2} << QStringList {"B"}
                                           << QStringList() << QStringList() << QStringList {"B"};
    // A removed channel is stopped but logs no shutdown line.
    QTest::newRow("channel B removed") << Change::RemoveB << QList<int>() << QStringList()
                                       << QStringList {"B"} << QStringList() << QStringList();
    // A new channel is started even though its id is flagged, and it does not count as a restart.
    QTest::newRow("channel C added") << Change::AddC << QList<int> {5} << QStringList()
                                     << QStringList() << QStringList {"C"} << QStringList();
    // A rename behaves as the removal of A plus the addition of A2.
    QTest::newRow("channel A renamed")
        << Change::RenameA << QList<int>() << QStringList() << QStringList {"A"}
        << QStringList {"A2"} << QStringList {"A"};
}

void tst_DriverManager::reload()
{
    QFETCH(Change, change);
    QFETCH(QList<int>, flagged);
    QFETCH(QStringList, restarted);
    QFETCH(QStringList, gone);
    QFETCH(QStringList, added);
    QFETCH(QStringList, shutdownLines);

    QList<pKanalDef_t> channels {channel("A", 1, 0), channel("B", 2, 0), channel("Info", 3, 20)};
    QList<pEtiketDef_t> tags {tag(10, "A"), tag(11, "A"), tag(20, "B"), tag(30, "Info")};
    m_manager->setChannelList(channels);
    m_manager->setTagList(tags);
    QVERIFY(startAll());
    // Four keys: A, B, Info and the API writer.
    const QHash<QString, qint64> before = pidsByChannel();
    QCOMPARE(before.size(), 4);
    QCOMPARE(m_info.size(), 1);
    // Cleared so that only the reload's console lines are compared below.
    m_console.lines.clear();

    switch (change) {
    case Change::Nothing:
        break;
    case Change::TagOfA:
        // Only A's generated ini changes; the channel list stays equal.
        tags[1].variableaddress = QStringLiteral("40001");
        break;
    case Change::ChannelB:
        channels[1].serverip = QStringLiteral("10.0.0.9");
        break;
    case Change::RemoveB:
        channels.removeAt(1);
        tags.removeAt(2);
        break;
    case Change::AddC:
        channels.append(channel("C", 5, 0));
        tags.append(tag(50, "C"));
        break;
    case Change::RenameA:
        channels[0].kanal_name = QStringLiteral("A2");
        tags[0].KanalName = tags[1].KanalName = QStringLiteral("A2");
        break;
    }

    // The project reload, as the main window runs it.
    const QSet<int> modified(flagged.cbegin(), flagged.cend());
    m_manager->killModifiedDrivers(modified);
    m_manager->setChannelList(channels);
    m_manager->setTagList(tags);
    m_manager->syncDrivers(modified);
    QVERIFY(waitForRecords());

    const QHash<QString, qint64> after = pidsByChannel();
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        // Under RenameA the old key A is looked up as A2 in the new map.
        const QString name = it.key() == QLatin1String("A") && change == Change::RenameA
            ? QStringLiteral("A2")
            : it.key();
        if (gone.contains(it.key())) {
            QVERIFY2(!after.contains(it.key()), qPrintable(it.key()));
        } else if (restarted.contains(it.key())) {
            QVERIFY2(after.value(name) != it.value(), qPrintable(it.key()));
            QVERIFY(Platform::isProcessAlive(after.value(name)));
        } else {
            // Untouched drivers keep their process, the API writer included.
            QVERIFY2(after.value(name) == it.value(), qPrintable(it.key()));
        }
        // The old processes of gone and restarted drivers must be dead, not merely dropped from
        // the list.
        if (gone.contains(it.key()) || restarted.contains(it.key()))
            QVERIFY(!Platform::isProcessAlive(it.value()));
    }
    for (const QString &name : added) {
        QVERIFY2(Platform::isProcessAlive(after.value(name)), qPrintable(name));
        QCOMPARE(m_fake->record(after.value(name)).iniValue("Kanal/Name").toString(), name);
    }
    // For example RenameA: 4 before, minus 1 gone, plus 1 added, gives 4.
    QCOMPARE(after.size(), before.size() - gone.size() + added.size());

    QStringList lines;
    for (const QString &line : qAsConst(m_console.lines)) {
        if (line.endsWith(QLatin1String(" shutdown...")))
            lines.append(line.mid(9).chopped(12));
    }
    QCOMPARE(lines, shutdownLines);

    // The restarted driver read the new ini.
    if (change == Change::TagOfA)
        QCOMPARE(m_fake->record(after.value("A")).iniValue("PollItem/2/VariableAddress").toString(),
            QStringLiteral("40001"));
    // The in-process driver is neither doubled nor lost.
    QCOMPARE(m_info.size(), 1);
    QVERIFY(!m_info.at(0).isNull());
    // One monitor row per running driver program.
    QCOMPARE(m_monitor.size(), after.size() - 1);
}

void tst_DriverManager::reloadGroups()
{
    // Three groups: 7 with G1 and G2, 8 with G3, and 9 with H1 alone.
    QList<pKanalDef_t> channels {channel("G1", 1, 10, 7), channel("G2", 2, 10, 7),
        channel("G3", 3, 10, 8), channel("H1", 4, 10, 9)};
    QList<pEtiketDef_t> tags {tag(10, "G1"), tag(20, "G2"), tag(30, "G3")};
    m_manager->setChannelList(channels);
    m_manager->setTagList(tags);
    QVERIFY(startAll());
    const QHash<QString, qint64> before = pidsByChannel();

    // G1's tag changes, G4 joins group 8, H1 (alone in group 9) is removed.
    tags[0].polfreq = 250;
    channels.removeAt(3);
    channels.append(channel("G4", 5, 10, 8));
    m_manager->killModifiedDrivers({1, 5});
    m_manager->setChannelList(channels);
    m_manager->setTagList(tags);
    m_manager->syncDrivers({1, 5});
    QVERIFY(waitForRecords());
    const QHash<QString, qint64> after = pidsByChannel();

    // G1's own entry is restarted, while G2 and G3 keep their processes.
    QVERIFY(after.value("G1") != before.value("G1"));
    QCOMPARE(after.value("G2"), before.value("G2"));
    QCOMPARE(after.value("G3"), before.value("G3"));
    QVERIFY(!after.contains("H1") && !after.contains("group 9"));
    QVERIFY(!Platform::isProcessAlive(before.value("group 9")));
    // Both remaining group drivers serve a changed member set or a changed member.
    QVERIFY(after.value("group 7") != before.value("group 7"));
    QVERIFY(after.value("group 8") != before.value("group 8"));
    const QString iniDir = m_fake->iniDir();
    // args.mid(1) drops the program path, leaving member ini paths in list order: G4 follows G3
    // because it was appended.
    QCOMPARE(m_fake->record(after.value("group 8")).args.mid(1),
        QStringList({iniDir + "G3.ini", iniDir + "G4.ini"}));
    QCOMPARE(m_fake->record(after.value("group 7")).args.mid(1),
        QStringList({iniDir + "G1.ini", iniDir + "G2.ini"}));
    QCOMPARE(m_manager->groupRecords().size(), 2);
    // The API writer is untouched by group changes.
    QCOMPARE(after.value("ApiDriver"), before.value("ApiDriver"));

    // A reload that changes nothing leaves every group driver alone.
    m_manager->killModifiedDrivers({});
    m_manager->syncDrivers({});
    QCOMPARE(pidsByChannel(), after);
}

void tst_DriverManager::killStrayDriversByName()
{
    // Left over from a crashed run: drivers of all kinds with this project's
    // ini files, the ones not in the historical kill list included. They
    // stay: a same-named program of another installation, and the drivers of
    // another project (a second server on this machine).
    const QString other = m_fake->path() + QStringLiteral("/other");
    // Same program name, but in a different install directory.
    QVERIFY(m_fake->install({QStringLiteral("ModbusLink")}, other));
    // Stands for another project's ini directory.
    const QString otherProject = m_fake->path() + QStringLiteral("/south/tmp/");
    QVERIFY(QDir().mkpath(otherProject));
    const QString ini = m_fake->iniDir() + QStringLiteral("North.ini");
    const QStringList names {"ModbusLink", "Dnp3Link", "GroupLink", "GroupModbusLink", "IccpLink"};
    std::vector<std::unique_ptr<QProcess>> mine, kept;
    for (const QString &name : names) {
        mine.push_back(std::make_unique<QProcess>());
        // All five use this project's ini directory, so each must die.
        mine.back()->start(QDir(m_fake->appDir()).filePath(name), {ini, "1"});
    }
    kept.push_back(std::make_unique<QProcess>());
    kept.back()->start(QDir(other).filePath("ModbusLink"), {ini, "1"});
    kept.push_back(std::make_unique<QProcess>());
    kept.back()->start(QDir(m_fake->appDir()).filePath("ModbusLink"),
        {otherProject + QStringLiteral("North.ini"), "1"});
    // Waiting for all seven starts means killDrivers sees every one of them as a running program.
    for (auto *list : {&mine, &kept}) {
        for (auto &p : *list)
            QVERIFY(p->waitForStarted(Timeout));
    }

    // As the kept pair shows, one differing only in the program's directory and the other only in
    // the ini's directory, both the program path and the ini directory must match for a kill.
    m_manager->killDrivers();
    for (int i = 0; i < names.size(); ++i)
        QVERIFY2(!Platform::isProcessAlive(mine[i]->processId()), qPrintable(names.at(i)));
    for (auto &p : kept) {
        QVERIFY(Platform::isProcessAlive(p->processId()));
        p->kill();
    }
    // Waiting for each end lets every QProcess see its child finish before the vectors destroy
    // them.
    for (auto *list : {&mine, &kept}) {
        for (auto &p : *list)
            QVERIFY(p->waitForFinished(Timeout));
    }
}

void tst_DriverManager::restartAfterSigkill()
{
    m_manager->setChannelList({channel(QStringLiteral("Pumps"), 1, 0)});
    m_manager->setTagList({tag(10, QStringLiteral("Pumps"))});
    // Carries the channel id and whether that driver now runs.
    QSignalSpy running(m_manager.get(), &DriverManager::driverRunningChanged);
    QVERIFY(startAll());
    // The same QProcess object is reused for the restart, so the pointer stays valid while its
    // processId changes.
    QProcess *process = m_manager->startedDrivers().at(0).process;
    DriverActivity *activity = m_monitor.at(0).activity;
    const qint64 first = process->processId();
    // The running-true signal may trail the record, hence the QTRY.
    QTRY_VERIFY_WITH_TIMEOUT(running.contains({1, true}), Timeout);

    // Killed from outside: down (the red light), then started again by itself.
    QCOMPARE(::kill(pid_t(first), SIGKILL), 0);
    // Restarting is the state during the pause after a crash.
    QTRY_COMPARE_WITH_TIMEOUT(activity->state(), DriverActivity::Restarting, Timeout);
    QVERIFY(running.contains({1, false}));
    QVERIFY(m_console.contains(QStringLiteral("2 Driver Pumps crashed; restarting in 1 s")));
    QTRY_COMPARE_WITH_TIMEOUT(activity->state(), DriverActivity::Running, Timeout);
    const qint64 second = process->processId();
    QVERIFY(second > 0 && second != first);
    QTRY_VERIFY_WITH_TIMEOUT(m_fake->record(second).isValid(), Timeout);
    // Same command line, same ini file.
    QCOMPARE(m_fake->record(second).args, m_fake->record(first).args);
    QVERIFY(m_console.contains(QStringLiteral("1 Driver Pumps restarted")));
    QList<QVariantList> pumps;
    for (const QVariantList &change : qAsConst(running)) {
        if (change.at(0).toInt() == 1)
            pumps.append(change);
    }
    // Only channel 1's changes count: up, down after SIGKILL, up again; the API writer's own
    // changes are filtered out.
    QCOMPARE(pumps, QList<QVariantList>({{1, true}, {1, false}, {1, true}}));
    // The same monitor entry follows it, and its output goes on in the same log.
    QCOMPARE(m_monitor.size(), 2); // Pumps and the API writer
    QCOMPARE(m_monitor.at(0).activity.data(), activity);
    QTRY_VERIFY_WITH_TIMEOUT(
        activity->readSince(0).contains("fake driver " + QByteArray::number(second) + " up"),
        Timeout);

    // A second crash in a row waits longer.
    QCOMPARE(::kill(pid_t(second), SIGKILL), 0);
    QTRY_VERIFY_WITH_TIMEOUT(
        m_console.contains(QStringLiteral("2 Driver Pumps crashed; restarting in 2 s")), Timeout);
    // A stop during the pause starts nothing more.
    m_manager->killStartedDrivers();
    // 2.5 s is longer than the announced 2 s delay, so a pending restart would have fired by now.
    QTest::qWait(2500);
    QCOMPARE(m_console.lines.count(QStringLiteral("1 Driver Pumps restarted")), 1);
    // records() holds both Pumps processes and the API writer.
    for (const FakeDriverRecord &r : m_fake->records())
        QVERIFY(!Platform::isProcessAlive(r.pid));
}

void tst_DriverManager::noRestartWhenSwitchedOff()
{
    m_manager->setRestartOnExit(false);
    m_manager->setChannelList({channel(QStringLiteral("Pumps"), 1, 0)});
    QVERIFY(startAll());
    QProcess *process = m_manager->startedDrivers().at(0).process;
    DriverActivity *activity = m_monitor.at(0).activity;
    QCOMPARE(::kill(pid_t(process->processId()), SIGKILL), 0);
    // Without restarts the state goes straight to Stopped, and the message lacks the "restarting
    // in" part.
    QTRY_COMPARE_WITH_TIMEOUT(activity->state(), DriverActivity::Stopped, Timeout);
    QVERIFY(m_console.contains(QStringLiteral("2 Driver Pumps crashed")));
    // Longer than the 1 s first-crash delay, so a restart would have happened by now.
    QTest::qWait(1500);
    QCOMPARE(process->state(), QProcess::NotRunning);
    // A restart would have added a third record.
    QCOMPARE(m_fake->records().size(), 2); // Pumps and the API writer, once each
}

void tst_DriverManager::outputIsBounded()
{
    const QString path = m_fake->path() + QStringLiteral("/logs/Chatty.log");
    // Used without a manager: appended bytes go both to a memory buffer and to the log file at
    // path.
    DriverActivity activity(path);
    // As the checks below show, the first limit bounds the memory buffer and the second the log
    // file before it is set aside as ".1".
    activity.setLimits(4096, 8192);
    QByteArray all;
    // 1000 lines make 8890 bytes: 10 lines of 7 bytes, 90 of 8 and 900 of 9, more than either
    // limit.
    for (int i = 0; i < 1000; ++i) {
        const QByteArray line = "line " + QByteArray::number(i) + "\n";
        all += line;
        activity.append(line);
    }
    // end() counts every byte ever appended, not only what is still kept.
    QCOMPARE(activity.end(), qint64(all.size()));
    // The buffer keeps the newest output and says how much is gone.
    qint64 dropped = 0;
    // Offset 0 is gone, so reading starts at the oldest kept byte, and dropped reports the skipped
    // count: 8890 minus the kept size.
    const QByteArray kept = activity.readSince(0, &dropped);
    QVERIFY(kept.size() <= 4096);
    QVERIFY(all.endsWith(kept));
    QCOMPARE(dropped, all.size() - kept.size());
    QCOMPARE(activity.readSince(activity.end() - 9), QByteArray("line 999\n"));
    QVERIFY(activity.readSince(activity.end()).isEmpty());
    // The file and the one set aside stay within the limit, and together
    // end with the newest output.
    QFile current(path);
    QFile previous(path + QStringLiteral(".1"));
    QVERIFY(current.open(QIODevice::ReadOnly));
    QVERIFY(previous.open(QIODevice::ReadOnly));
    QVERIFY(current.size() < 8192);
    QVERIFY(previous.size() <= 8192 + 16);
    // Older file first: together they must form a tail of all the output.
    QVERIFY(all.endsWith(previous.readAll() + current.readAll()));
}

QTEST_GUILESS_MAIN(tst_DriverManager)
#include "tst_drivermanager.moc"
