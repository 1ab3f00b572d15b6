// The engine without any widget, on a plain QCoreApplication: a SQLite
// project made by zd-project, one ModbusLink driver against zd-modbus-sim,
// started and stopped through the engine's own sequences. Then the reload
// rules with stand-ins for the database and the runtime.

#include "core/console/consolesink.h"
#include "core/records/records.h"
#include "core/settings/serversettings.h"
#include "drivers/manager/drivermanager.h"
#include "engine/assembly/serverassembly.h"
#include "engine/coreapp.h"
#include "engine/projectstore.h"
#include "engine/runtime/liveruntime.h"
#include "engine/serverengine.h"
#include "engine/serverruntime.h"
#include "live/shm/valuecodec.h"
#include "projectfiles/tgchfileprocessor.h"
#include "redundancy/redundancycontroller.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardItemModel>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Upper bound for each wait on a process, a simulator line, a log row or an engine state.
constexpr int WaitMs = 60000;

// Asks the system for a free local port by listening on port 0; the probe closes on return, so the
// port can be handed to the project's settings. Returns 0 if listening fails.
quint16 freePort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

// Stand-ins that record what the engine asks of them. They answer at once,
// so the engine's sequences run to their end within the call.
class Store : public IProjectStore {
public:
    QStandardItemModel channels, tags, alarms;
    qint64 version = 1;
    // Returned by reloadProjectModel; false makes a version change find the lists unreadable.
    bool modelReadable = true;
    bool open(LoginData &) override { return true; }
    qint64 projectVersion() override { return version; }
    void clearModifiedFlags() override { }
    QSet<int> modifiedChannelIds() override { return {}; }
    QHash<int, TagLog> latestTagValues() override { return {}; }
    bool reloadProjectModel() override { return modelReadable; }
    QAbstractItemModel *channelModel() override { return &channels; }
    QAbstractItemModel *tagModel() override { return &tags; }
    QAbstractItemModel *alarmDefinitionModel() override { return &alarms; }
    QList<UserData_t> users() override { return {}; }
};

// Records the name of each runtime call in the order the engine makes it, so tests can compare
// whole start, reload and stop sequences. createSegments and startAllDrivers are not recorded.
class Runtime : public IServerRuntime {
public:
    QStringList calls;
    void killAllDrivers() override { calls << QStringLiteral("killAll"); }
    bool createSegments() override { return true; }
    void detachSegments() override { calls << QStringLiteral("detach"); }
    void initTagRecords(const QList<pEtiketDef_t> &, bool) override { calls << QStringLiteral("init"); }
    int listenResult = 3344; // -1: the client service cannot listen
    // Returns listenResult; the value -1 makes the backup's takeover fail in
    // backupTakeoverThatFailsKeepsWatching.
    int startAllDrivers() override { return listenResult; }
    void stopClientService(std::function<void()> done) override
    {
        calls << QStringLiteral("stopClients");
        done();
    }
    void killStartedDrivers() override { calls << QStringLiteral("killStarted"); }
    void killModifiedDrivers(const QSet<int> &) override
    {
        calls << QStringLiteral("killModified");
    }
    void syncDrivers() override { calls << QStringLiteral("sync"); }
    void refreshTagMonitor() override { calls << QStringLiteral("refresh"); }
    void startUpdate() override { calls << QStringLiteral("startUpdate"); }
    void stopUpdate(std::function<void()> done) override
    {
        calls << QStringLiteral("stopUpdate");
        done();
    }
};

// A 31-column tag row in which only the id, column 9 and the enabled flag in column 20 are set,
// the last two to 1.
QList<QStandardItem *> tagRow(int id)
{
    QList<QStandardItem *> items;
    for (int c = 0; c < 31; ++c)
        items << new QStandardItem;
    items[0]->setData(id, Qt::DisplayRole);
    items[9]->setData(1, Qt::DisplayRole);
    items[20]->setData(1, Qt::DisplayRole);
    return items;
}

} // namespace

// All tests share one temporary root, one simulator process and its port; the reload and backup
// tests make their own project folders.
class tst_Engine : public QObject {
    Q_OBJECT

    QString path(const QString &name) const { return m_root.filePath(name); }
    bool zdProject(const QStringList &args);
    bool startSimulator();
    QVariant logValue(const QString &sql);

    // Root for the built project and its tmp and config folders, all removed with it at the end.
    QTemporaryDir m_root;
    QProcess m_sim;
    int m_simPort = 0;

private slots:
    void initTestCase();
    void cleanupTestCase();
    void noWidgetsInThisProcess();
    void startLogStop();
    void reloadKeepsProjectWhenListsUnreadable();
    void unreadableVersionIsNoChange();
    void backupTakesOverAndStepsBack();
    void backupTakeoverThatFailsKeepsWatching();
};

// Runs zd-project from the build's binary folder. It succeeds only if the tool finishes within
// WaitMs with exit code 0; otherwise the arguments and the tool's stderr go to the test log.
bool tst_Engine::zdProject(const QStringList &args)
{
    QProcess tool;
    tool.start(QStringLiteral(ZD_BIN_DIR "/zd-project"), args);
    const bool ok = tool.waitForFinished(WaitMs) && tool.exitCode() == 0;
    if (!ok)
        qWarning().noquote() << args << tool.readAllStandardError();
    return ok;
}

// Starts the simulator on port 0 and reads its merged output until a "listening on ... port N"
// line shows up or the process ends. N is kept in m_simPort, and 0 there means the start failed.
bool tst_Engine::startSimulator()
{
    m_sim.setProcessChannelMode(QProcess::MergedChannels);
    // Register 40001 holds Float32 12.5 and register 40003 holds Int16 -5; startLogStop expects
    // both values in tag_log.
    m_sim.start(QStringLiteral(ZD_BIN_DIR "/zd-modbus-sim"),
        {"--port", "0", "--static", "--set", "40001=Float32:12.5", "--set", "40003=Int16:-5"});
    const QRegularExpression listening(QStringLiteral("listening on \\S+ port (\\d+)"));
    QByteArray output;
    const bool ended = QTest::qWaitFor(
        [&] {
            // Output is accumulated, since the line may arrive in pieces across several reads.
            output += m_sim.readAll();
            return listening.match(QString::fromLocal8Bit(output)).hasMatch()
                || m_sim.state() == QProcess::NotRunning;
        },
        WaitMs);
    const auto match = listening.match(QString::fromLocal8Bit(output));
    m_simPort = ended && match.hasMatch() ? match.captured(1).toInt() : 0;
    return m_simPort > 0;
}

// Runs one query on the project's SQLite log database and returns the first column of the first
// row. It returns an invalid QVariant if the database cannot be opened or no row comes back. The
// named connection is reused across calls, and the busy timeout lets a query wait while the engine
// is writing.
QVariant tst_Engine::logValue(const QString &sql)
{
    const QString name = QStringLiteral("engine-logs");
    QVariant result;
    {
        QSqlDatabase db = QSqlDatabase::contains(name)
            ? QSqlDatabase::database(name)
            : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path(QStringLiteral("plant/plant_logs.db")));
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
        if (!db.isOpen() && !db.open())
            return {};
        QSqlQuery q(db);
        if (q.exec(sql) && q.next())
            result = q.value(0);
        else if (q.lastError().isValid())
            qWarning().noquote() << sql << q.lastError().text();
    }
    return result;
}

void tst_Engine::initTestCase()
{
    QVERIFY(m_root.isValid());
    QVERIFY(QDir().mkpath(path(QStringLiteral("tmp"))));
    // Segments, settings and the tools' settings all under this test.
    qputenv("TMPDIR", path(QStringLiteral("tmp")).toUtf8());
    qputenv("XDG_CONFIG_HOME", path(QStringLiteral("config")).toUtf8());
    // One simulator serves the whole run; cleanupTestCase kills it.
    QVERIFY(startSimulator());
}

void tst_Engine::cleanupTestCase()
{
    if (m_sim.state() != QProcess::NotRunning) {
        m_sim.kill();
        m_sim.waitForFinished(WaitMs);
    }
}

// Reads the process's mapped libraries, requires that the Qt Widgets library is not among them,
// and requires that the application object is not a QGuiApplication.
void tst_Engine::noWidgetsInThisProcess()
{
    // The engine library and this test link no widget toolkit.
    QFile maps(QStringLiteral("/proc/self/maps"));
    QVERIFY(maps.open(QIODevice::ReadOnly));
    QVERIFY(!maps.readAll().contains("libQt5Widgets"));
    QVERIFY(!qobject_cast<QGuiApplication *>(QCoreApplication::instance()));
}

// End-to-end run: writes a project file with one channel and two tags, builds a project from it
// with zd-project, and runs a full ServerAssembly against the simulator. It then waits for both
// values in tag_log, stops, and checks the gap rows and that the console has no error lines.
void tst_Engine::startLogStop()
{
    FileDataTree tree;
    auto *channel = new pKanalDef_t;
    channel->kanal_id = 1;
    channel->kanal_name = QStringLiteral("Plant");
    channel->protocoltype_id = 0; // Modbus TCP
    channel->serverip = QStringLiteral("127.0.0.1");
    channel->serverport = m_simPort;
    channel->responseto = 1000;
    channel->connectionto = 1000;
    channel->enabled = true;
    tree.channels << channel;
    // One tag per simulator register; each size comes from ValueCodec, so it matches the tag's
    // type.
    const struct {
        int id;
        const char *address;
        int type;
    } defs[] = {{1, "40001", Float32}, {2, "40003", Int16}};
    for (const auto &def : defs) {
        auto *tag = new pEtiketDef_t;
        tag->tag_id = def.id;
        tag->tagname = QStringLiteral("t%1").arg(def.id);
        tag->kanal_id = 1;
        tag->KanalName = channel->kanal_name;
        tag->deviceaddress = QStringLiteral("1");
        tag->variableaddress = QLatin1String(def.address);
        tag->variabletype = def.type;
        tag->variablesize = ValueCodec::byteCount(def.type);
        tag->polfreq = 200;
        tag->islogging = true;
        tag->loggingmethod = AbsoluteDeadband;
        tag->enabled = true;
        tree.tags << tag;
    }
    const QString dir = path(QStringLiteral("plant"));
    const QString file = path(QStringLiteral("plant.xml"));
    // The tree is written as XML, then create, import and pack build the project folder from it.
    QVERIFY(TgchFileProcessor::writeToFile(&tree, file));
    QVERIFY(zdProject({"create", dir, "--name", "plant"}));
    QVERIFY(zdProject({"import", dir, file}));
    QVERIFY(zdProject({"pack", dir}));
    // The client and web ports are chosen free at this moment.
    QVERIFY(zdProject({"settings", dir, QStringLiteral("Connection/Port=%1").arg(freePort()),
        QStringLiteral("Web/Listen=127.0.0.1:%1").arg(freePort())}));

    {
        // Scoped to this block, so the whole assembly is destroyed before the test returns.
        ServerAssembly server;
        ServerEngine &engine = *server.engine();
        QStringList console;
        connect(server.console(), &ConsoleSink::lineShown, this,
            [&console](const QString &line) { console << line; });
        // The driver programs are beside the server, not beside this test.
        server.runtime()->driverManager()->setApplicationDirectory(ZD_BIN_DIR);
        engine.core()->setArguments({"-dir", dir});
        engine.initialize();
        QCOMPARE(engine.state(), ServerState::Stopped);

        // The start waits for the database's answers from the event loop.
        engine.start();
        QTRY_COMPARE_WITH_TIMEOUT(engine.state(), ServerState::Running, WaitMs);
        QVERIFY(engine.statusText().contains(QStringLiteral("running on port")));
        // No window asked for the monitor: no row per tag is held.
        QCOMPARE(engine.tagMonitorModel()->rowCount(), 0);

        const QString logged
            = QStringLiteral("SELECT count(*) FROM tag_log WHERE tag_id = %1 AND data_value = %2");
        // Each value is polled for until at least one tag_log row holds it: 12.5 for tag 1 and -5
        // for tag 2.
        QTRY_VERIFY_WITH_TIMEOUT(logValue(logged.arg(1).arg(12.5)).toInt() >= 1, WaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(logValue(logged.arg(2).arg(-5)).toInt() >= 1, WaitMs);

        // Taken before stop, so gap rows written at the stop satisfy logtime >= stopTime.
        const qint64 stopTime = QDateTime::currentMSecsSinceEpoch();
        engine.stop();
        // stop returns while the engine is still Stopping; Stopped comes later through the event
        // loop.
        QCOMPARE(engine.state(), ServerState::Stopping);
        QTRY_COMPARE_WITH_TIMEOUT(engine.state(), ServerState::Stopped, WaitMs);
        QCOMPARE(engine.statusText(), QStringLiteral("Scada Server Stopped"));
        // The gap marker: a NaN row per logged tag, at the stop.
        const QString gap = QStringLiteral("SELECT count(*) FROM tag_log WHERE tag_id = %1 AND "
                                           "data_value IS NULL AND logtime >= %2");
        // Exactly one such row per tag, with the NaN stored as NULL.
        QTRY_COMPARE_WITH_TIMEOUT(logValue(gap.arg(1).arg(stopTime)).toInt(), 1, WaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(logValue(gap.arg(2).arg(stopTime)).toInt(), 1, WaitMs);
        // A normal run: the driver programs and the project archive are there.
        const QStringList errors = console.filter(QStringLiteral("[ERR]"));
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
    }
}

// A version change with unreadable lists only pauses and resumes updates: the engine keeps running
// on its two tags and says so on the console. The next check, with readable lists, runs the full
// reload and picks up the one tag left.
void tst_Engine::reloadKeepsProjectWhenListsUnreadable()
{
    QTemporaryDir dir;
    QSettings(dir.filePath(QStringLiteral("QuorvaneScada.ini")), QSettings::IniFormat)
        .setValue(QStringLiteral("Proje/PROJECT_NAME"), QStringLiteral("reload"));
    Store store;
    store.tags.appendRow(tagRow(1));
    store.tags.appendRow(tagRow(2));
    Runtime runtime;
    // setStandIns makes the engine use the Store and Runtime above, which answer within the call,
    // so start reaches Running without the event loop.
    ServerAssembly server(ServerAssembly::Parts::EngineOnly);
    server.setStandIns(&store, &runtime);
    ServerEngine &engine = *server.engine();
    QStringList console;
    connect(server.console(), &ConsoleSink::lineShown, this,
        [&console](const QString &line) { console << line; });
    engine.core()->setArguments({"-dir", dir.path()});
    engine.initialize();
    engine.start();
    QCOMPARE(engine.state(), ServerState::Running);

    runtime.calls.clear();
    // The version moves to 2 while the lists cannot be read; the tag model also loses a row, and
    // that change must not be picked up.
    store.modelReadable = false;
    store.tags.removeRow(1); // what the database would say, if it answered
    store.version = 2;
    engine.core()->checkVersion();
    QCOMPARE(engine.state(), ServerState::Running);
    QCOMPARE(runtime.calls, (QStringList {"stopUpdate", "startUpdate"}));
    // Still the two tags from the start.
    QCOMPARE(engine.core()->tagCount(), 2);
    QVERIFY(console.last().contains(QStringLiteral("the running project is kept")));

    // The next check tries again, and this time the lists are read.
    runtime.calls.clear();
    store.modelReadable = true;
    engine.core()->checkVersion();
    // Full reload order: pause updates, kill the modified drivers, rebuild tag records, sync
    // drivers, refresh the monitor, resume updates.
    QCOMPARE(runtime.calls,
        (QStringList {"stopUpdate", "killModified", "init", "sync", "refresh", "startUpdate"}));
    QCOMPARE(engine.core()->tagCount(), 1);
}

// An unreadable version, -1, between two readings of version 1 counts as no change: no runtime
// call is made and the engine stays Running.
void tst_Engine::unreadableVersionIsNoChange()
{
    QTemporaryDir dir;
    QSettings(dir.filePath(QStringLiteral("QuorvaneScada.ini")), QSettings::IniFormat)
        .setValue(QStringLiteral("Proje/PROJECT_NAME"), QStringLiteral("outage"));
    Store store;
    Runtime runtime;
    ServerAssembly server(ServerAssembly::Parts::EngineOnly);
    server.setStandIns(&store, &runtime);
    ServerEngine &engine = *server.engine();
    engine.core()->setArguments({"-dir", dir.path()});
    engine.initialize();
    engine.start();
    runtime.calls.clear();
    // The database goes away, then comes back with the same version.
    store.version = -1;
    engine.core()->checkVersion();
    store.version = 1;
    engine.core()->checkVersion();
    QVERIFY(runtime.calls.isEmpty());
    QCOMPARE(engine.state(), ServerState::Running);
}

namespace {

// A project whose settings say it is the backup of a primary that never
// answers; the takeover and the answers are driven by hand.
void writeBackupProject(const QString &dir, const QString &name)
{
    QSettings(dir + QStringLiteral("/QuorvaneScada.ini"), QSettings::IniFormat)
        .setValue(QStringLiteral("Proje/PROJECT_NAME"), name);
    ServerSettings s = ServerSettings::defaults(DB_SQLITE);
    s.serverMode = QStringLiteral("BACKUP");
    s.primaryIp = QStringLiteral("127.0.0.1");
    s.port = freePort();
    s.listenAddress = QStringLiteral("127.0.0.3");
    s.redundancyTimeout = 600;
    QVERIFY(s.save(name, DB_SQLITE, name));
}

} // namespace

// Drives a backup through its cycle by calling the redundancy controller's handlers directly:
// Stopped, then watching, then serving after a timeout, back to watching when the primary answers,
// and finally Stopped.
void tst_Engine::backupTakesOverAndStepsBack()
{
    QTemporaryDir dir;
    writeBackupProject(dir.path(), QStringLiteral("standby"));
    Store store;
    store.tags.appendRow(tagRow(1));
    store.tags.appendRow(tagRow(2));
    Runtime runtime;
    ServerAssembly server(ServerAssembly::Parts::EngineOnly);
    server.setStandIns(&store, &runtime);
    ServerEngine &engine = *server.engine();
    QStringList console;
    connect(server.console(), &ConsoleSink::lineShown, this,
        [&console](const QString &line) { console << line; });
    // Each logTagData emission is one gap marker, one per tag when a server that logged steps
    // back.
    QSignalSpy gaps(&engine, &ServerEngine::logTagData);
    engine.core()->setArguments({"-dir", dir.path()});
    engine.initialize();
    QCOMPARE(engine.state(), ServerState::Stopped);
    RedundancyController *backup = engine.redundancy();

    // Not started: nothing watches, nothing takes over.
    backup->onRedundantCheckTimeout();
    QCOMPARE(engine.state(), ServerState::Stopped);
    QVERIFY(runtime.calls.isEmpty());

    // Watching: no driver killed or started, no segment, no listening.
    engine.start();
    QCOMPARE(engine.state(), ServerState::BackupWatching);
    QCOMPARE(backup->state(), BackupState::Watching);
    QVERIFY(runtime.calls.isEmpty());
    QVERIFY(console.last().endsWith(
        QStringLiteral("Server is on Redundant Backup Mode. Watching Primary server now...")));
    // Start is refused while watching; a reload is not for a watching backup.
    engine.start();
    // A version change while watching causes no runtime call either.
    store.version = 2;
    engine.core()->checkVersion();
    QVERIFY(runtime.calls.isEmpty());

    // The primary stays silent: the start sequence.
    backup->onRedundantCheckTimeout();
    QCOMPARE(engine.state(), ServerState::BackupRunning);
    QCOMPARE(backup->state(), BackupState::Serving);
    // Takeover order: kill all drivers, build tag records, refresh the monitor, start updates.
    QCOMPARE(runtime.calls, (QStringList {"killAll", "init", "refresh", "startUpdate"}));
    QVERIFY(console.last().endsWith(QStringLiteral("Backup Server started...")));

    // A project reload while serving keeps the backup's state.
    runtime.calls.clear();
    store.version = 3;
    engine.core()->checkVersion();
    // While serving, a version change takes the reload path, which includes sync, and the backup
    // stays BackupRunning.
    QVERIFY(runtime.calls.contains(QStringLiteral("sync")));
    QCOMPARE(engine.state(), ServerState::BackupRunning);

    // The primary answers: the stop sequence, with the gap marker of a server
    // that logged.
    runtime.calls.clear();
    gaps.clear();
    backup->onRedundantResponse();
    QCOMPARE(engine.state(), ServerState::BackupWatching);
    QCOMPARE(backup->state(), BackupState::Watching);
    // Step-back order: stop the client service, kill started drivers, stop updates, detach
    // segments.
    QCOMPARE(runtime.calls, (QStringList {"stopClients", "killStarted", "stopUpdate", "detach"}));
    QCOMPARE(gaps.count(), 2);
    QVERIFY(std::any_of(console.cbegin(), console.cend(), [](const QString &line) {
        return line.endsWith(QStringLiteral("Switching to Primary Server..."));
    }));

    // Stopped while watching: it never logged, so no gap marker.
    gaps.clear();
    runtime.calls.clear();
    engine.stop();
    QCOMPARE(engine.state(), ServerState::Stopped);
    QCOMPARE(backup->state(), BackupState::Off);
    QCOMPARE(gaps.count(), 0);
    // Neither the heartbeat nor the check stays active after stop.
    QVERIFY(!backup->isHeartbeatActive() && !backup->isCheckActive());
}

// With listenResult -1 the takeover fails. The engine never reports BackupRunning, the check stays
// active so the primary is watched again, and the console says why.
void tst_Engine::backupTakeoverThatFailsKeepsWatching()
{
    QTemporaryDir dir;
    writeBackupProject(dir.path(), QStringLiteral("standby2"));
    Store store;
    store.tags.appendRow(tagRow(1));
    Runtime runtime;
    // startAllDrivers will return -1, which the engine reports as a client service that cannot
    // listen.
    runtime.listenResult = -1;
    ServerAssembly server(ServerAssembly::Parts::EngineOnly);
    server.setStandIns(&store, &runtime);
    ServerEngine &engine = *server.engine();
    QStringList console;
    connect(server.console(), &ConsoleSink::lineShown, this,
        [&console](const QString &line) { console << line; });
    QSignalSpy states(&engine, &ServerEngine::stateChanged);
    engine.core()->setArguments({"-dir", dir.path()});
    engine.initialize();
    engine.start();
    QCOMPARE(engine.state(), ServerState::BackupWatching);

    states.clear();
    console.clear();
    engine.redundancy()->onRedundantCheckTimeout();
    QCOMPARE(engine.state(), ServerState::BackupWatching);
    QVERIFY(engine.redundancy()->isCheckActive());
    // Intermediate states may be emitted, but none of them may be BackupRunning.
    for (const QList<QVariant> &args : qAsConst(states))
        QVERIFY(args.at(0).value<ServerState>() != ServerState::BackupRunning);
    // True when any recorded console line contains the given text.
    const auto has = [&console](const QString &text) {
        return std::any_of(console.cbegin(), console.cend(),
            [&text](const QString &line) { return line.contains(text); });
    };
    QVERIFY(has(QStringLiteral("Client service cannot listen")));
    QVERIFY(has(QStringLiteral("Backup Server could not start. Watching Primary server again...")));
    QVERIFY(!has(QStringLiteral("Backup Server started...")));
    // A backup left watching after a failed takeover still reaches Stopped.
    engine.stop();
    QCOMPARE(engine.state(), ServerState::Stopped);
}

// Runs the tests on a plain QCoreApplication, which noWidgetsInThisProcess checks.
QTEST_GUILESS_MAIN(tst_Engine)
#include "tst_engine.moc"
