/*
 * Drives MainWindow over a ServerEngine from an engine-only ServerAssembly, with a fake project
 * store and a fake runtime that logs the name of each call it gets. Most cases write
 * QuorvaneScada.ini into a temporary directory naming a project, pass that directory with "-dir",
 * call initialize and then press start, stop or restart or check the version, comparing the server
 * state, console text, tabs, tray tooltip and the runtime's call order. cleanup deletes the ini
 * after every case, so a case that writes none sees no project. The fakes finish their callbacks
 * at once, so every state change can be checked right after the click that causes it.
 */
#include "core/console/consoleline.h"
#include "core/settings/appsettings.h"
#include "core/settings/serversettings.h"
#include "engine/assembly/serverassembly.h"
#include "engine/coreapp.h"
#include "engine/projectstore.h"
#include "engine/serverengine.h"
#include "engine/serverruntime.h"
#include "ui/main/controltab.h"
#include "ui/main/fancytabwidget.h"
#include "ui/main/mainwindow.h"
#include "ui/main/stylesheet.h"

#include <QAction>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QtTest>

namespace {

// The project database and the runtime are other subsystems; these stand-ins
// record what the window asks of them.
class Store : public IProjectStore {
public:
    // Empty models handed out by the getters; cases fill tags with tagRow rows when stopping must
    // write gap markers.
    QStandardItemModel channels, tags, alarms;
    bool open(LoginData &) override { return true; }
    // projectVersion returns this value, so raising it makes the next checkVersion see a changed
    // project.
    qint64 version = 1;
    qint64 projectVersion() override { return version; }
    void clearModifiedFlags() override { }
    QSet<int> modifiedChannelIds() override { return {}; }
    QHash<int, TagLog> latestTagValues() override { return {}; }
    bool reloadProjectModel() override { return true; }
    QAbstractItemModel *channelModel() override { return &channels; }
    QAbstractItemModel *tagModel() override { return &tags; }
    QAbstractItemModel *alarmDefinitionModel() override { return &alarms; }
    QList<UserData_t> users() override { return {}; }
};

class Runtime : public IServerRuntime {
public:
    // Call names in the order received, so cases compare whole start, stop and reload sequences.
    QStringList calls;
    // Set to false to make createSegments fail, as in sharedMemoryFailureKeepsStarting.
    bool segmentsOk = true;
    void killAllDrivers() override { calls << QStringLiteral("killAll"); }
    bool createSegments() override
    {
        calls << QStringLiteral("segments");
        return segmentsOk;
    }
    void detachSegments() override { calls << QStringLiteral("detach"); }
    void initTagRecords(const QList<pEtiketDef_t> &, bool) override { calls << QStringLiteral("init"); }
    int startAllDrivers() override
    {
        calls << QStringLiteral("startDrivers");
        // The returned number shows up as the port in the tray tooltip after a start, for example
        // "running on port: 3344".
        return 3344;
    }
    void stopClientService(std::function<void()> done) override
    {
        calls << QStringLiteral("stopClients");
        // done runs before the call returns, so stopping completes inside the click instead of
        // waiting for the event loop.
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

// Builds one tag row of 31 empty cells with the id in column 0, the logging flag as 1 or 0 in
// column 9 and 1 in column 20; stopping writes a gap marker only for rows whose column 9 is 1.
QList<QStandardItem *> tagRow(int id, bool logging)
{
    QList<QStandardItem *> items;
    for (int c = 0; c < 31; ++c)
        items << new QStandardItem;
    items[0]->setData(id, Qt::DisplayRole);
    items[9]->setData(logging ? 1 : 0, Qt::DisplayRole);
    items[20]->setData(1, Qt::DisplayRole);
    return items;
}

} // namespace

class tst_MainWindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void stateEnabling_data();
    void stateEnabling();
    void consoleLineFormat();
    void verboseFilter();
    void noProject();
    void databaseError();
    void startStopWithSubsystems();
    void startRefusedWithoutRuntime();
    void sharedMemoryFailureKeepsStarting();
    void monitorValueText_data();
    void monitorValueText();
    void styleSheet();
    void shutdownSavesSettings();
    void closeWithoutTray();
    void reloadOnVersionChange();
    void gapMarkerProgress();
    void menuActions();

private:
    void writeIni(const QString &name);
    // Holds the config location set in initTestCase; m_dir is the project directory handed to the
    // window with "-dir".
    QTemporaryDir m_home;
    QTemporaryDir m_dir;
};

void tst_MainWindow::initTestCase()
{
    // Set once before any case, so settings written to the XDG config location land in a temporary
    // directory rather than in the user's own.
    qputenv("XDG_CONFIG_HOME", m_home.path().toLocal8Bit());
}

void tst_MainWindow::cleanup()
{
    // Runs after every case, so a project named by one case never leaks into the next, whatever
    // order they run in.
    QFile::remove(QDir(m_dir.path()).filePath(QStringLiteral("QuorvaneScada.ini")));
}

void tst_MainWindow::writeIni(const QString &name)
{
    QSettings ini(
        QDir(m_dir.path()).filePath(QStringLiteral("QuorvaneScada.ini")), QSettings::IniFormat);
    // The name is lowercased further on: "NoDb" appears as "nodb" in the window title and "Shut"
    // is loaded back as "shut".
    ini.setValue(QStringLiteral("Proje/PROJECT_NAME"), name);
}

void tst_MainWindow::stateEnabling_data()
{
    QTest::addColumn<ServerState>("state");
    QTest::addColumn<bool>("start");
    QTest::addColumn<bool>("stop");
    // Start is enabled only when Stopped; stop and restart share one rule, enabled while Running
    // or in either backup state.
    QTest::newRow("Stopped") << ServerState::Stopped << true << false;
    QTest::newRow("Starting") << ServerState::Starting << false << false;
    QTest::newRow("Running") << ServerState::Running << false << true;
    QTest::newRow("BackupWatching") << ServerState::BackupWatching << false << true;
    QTest::newRow("BackupRunning") << ServerState::BackupRunning << false << true;
    QTest::newRow("DatabaseError") << ServerState::DatabaseError << false << false;
    QTest::newRow("NoProject") << ServerState::NoProject << false << false;
}

void tst_MainWindow::stateEnabling()
{
    QFETCH(ServerState, state);
    QFETCH(bool, start);
    QFETCH(bool, stop);
    ServerAssembly server(ServerAssembly::Parts::EngineOnly);
    ServerEngine &engine = *server.engine();
    MainWindow w(&engine, true);
    // Setting the state alone updates buttons and menu actions; no initialize is needed.
    engine.setState(state);
    QCOMPARE(w.controlTab()->startButton()->isEnabled(), start);
    QCOMPARE(w.controlTab()->stopButton()->isEnabled(), stop);
    QCOMPARE(w.controlTab()->restartButton()->isEnabled(), stop);
    QCOMPARE(w.action(QStringLiteral("actionStart"))->isEnabled(), start);
    QCOMPARE(w.action(QStringLiteral("actionStop"))->isEnabled(), stop);
    QCOMPARE(w.action(QStringLiteral("actionRestart"))->isEnabled(), stop);
}

void tst_MainWindow::consoleLineFormat()
{
    const QDateTime when(QDate(2024, 3, 5), QTime(14, 3, 9));
    // The line is prefix, date as dd.MM.yyyy, " , ", time, then the text: 5 March 2024 at 14:03:09
    // gives "05.03.2024 , 14:03:09".
    QCOMPARE(ConsoleLine::format(QStringLiteral("Tag List Loaded"), DebugOk, when),
        QStringLiteral("[OK ] 05.03.2024 , 14:03:09 Tag List Loaded"));
    QCOMPARE(ConsoleLine::prefix(DebugInfo), QStringLiteral("[INF]"));
    QCOMPARE(ConsoleLine::prefix(DebugError), QStringLiteral("[ERR]"));
    QCOMPARE(ConsoleLine::prefix(DebugVerbose), QStringLiteral("[DBG]"));
}

void tst_MainWindow::verboseFilter()
{
    ServerAssembly server(ServerAssembly::Parts::EngineOnly);
    ServerEngine &engine = *server.engine();
    MainWindow w(&engine, true);
    ControlTab *tab = w.controlTab();
    // The debug pane stays hidden until verbose is switched on, and a verbose message sent before
    // that is dropped rather than shown later.
    QVERIFY(!tab->debugPane()->isVisibleTo(tab));
    w.print_debug_message(QStringLiteral("hidden detail"), DebugVerbose);
    w.print_debug_message(QStringLiteral("plain info"), DebugInfo);
    tab->setVerbose(true);
    QVERIFY(tab->debugPane()->isVisibleTo(tab));
    w.print_debug_message(QStringLiteral("shown detail"), DebugVerbose);
    const QString text = tab->consoleText();
    QVERIFY(!text.contains(QStringLiteral("hidden detail")));
    QVERIFY(text.contains(QStringLiteral("[INF]")) && text.contains(QStringLiteral("plain info")));
    QVERIFY(
        text.contains(QStringLiteral("[DBG]")) && text.contains(QStringLiteral("shown detail")));
}

void tst_MainWindow::noProject()
{
    ServerAssembly server(ServerAssembly::Parts::EngineOnly);
    ServerEngine &engine = *server.engine();
    MainWindow w(&engine, true);
    w.core()->setArguments({QStringLiteral("-dir"), m_dir.path()});
    w.initialize();
    // m_dir holds no ini, so initialize ends in NoProject with seven tabs.
    QCOMPARE(w.state(), ServerState::NoProject);
    QVERIFY(w.controlTab()->consoleText().contains(QStringLiteral("project file not found here")));
    QCOMPARE(w.tabs()->count(), 7);

    w.onStart_clicked();
    QCOMPARE(w.state(), ServerState::NoProject);
    // The error line starts with "[ERR]" followed by today's date.
    QVERIFY(w.controlTab()->consoleText().contains(QStringLiteral("[ERR]")
        + QDateTime::currentDateTime().toString(QStringLiteral(" dd.MM.yyyy"))));
    QVERIFY(w.controlTab()->consoleText().contains(
        QStringLiteral("No project selected. Server will not start!")));
    QVERIFY(!w.controlTab()->startButton()->isEnabled());
    QVERIFY(!w.action(QStringLiteral("actionStart"))->isEnabled());
}

void tst_MainWindow::databaseError()
{
    writeIni(QStringLiteral("NoDb"));
    ServerAssembly server(ServerAssembly::Parts::EngineOnly);
    ServerEngine &engine = *server.engine();
    MainWindow w(&engine, true);
    w.core()->setArguments({QStringLiteral("-dir"), m_dir.path()});
    w.initialize();
    QCOMPARE(w.windowTitle(), QStringLiteral("ZuziriDerazu 0.9.150 - nodb"));
    QCOMPARE(w.state(), ServerState::DatabaseError);
    const QStringList titles = [&] {
        QStringList t;
        for (int i = 0; i < w.tabs()->count(); ++i)
            t << w.tabs()->tabText(i);
        return t;
    }();
    // DatabaseError leaves the same seven tabs as NoProject; a working project gets ten.
    QCOMPARE(titles,
        (QStringList {"Control", "Tag Monitor", "Driver Monitor", "Alarms", "Active Sessions",
            "White List", "Black List"}));
    QVERIFY(w.controlTab()->consoleText().contains(
        QStringLiteral("Cannot connect database. Server will not start!")));
    w.onStart_clicked();
    QCOMPARE(w.state(), ServerState::DatabaseError);
    // One message comes from initialize and one from the refused start.
    QCOMPARE(w.controlTab()->consoleText().count(QStringLiteral("Cannot connect database")), 2);
}

void tst_MainWindow::startStopWithSubsystems()
{
    writeIni(QStringLiteral("Full"));
    Store store;
    // Two tags, only tag 1 logging, so stopping must write exactly one gap marker.
    store.tags.appendRow(tagRow(1, true));
    store.tags.appendRow(tagRow(2, false));
    Runtime runtime;
    {
        ServerAssembly server(ServerAssembly::Parts::EngineOnly);
        ServerEngine &engine = *server.engine();
        MainWindow w(&engine, true);
        w.core()->setArguments({QStringLiteral("-dir"), m_dir.path()});
        w.core()->setProjectStore(&store);
        engine.setServerRuntime(&runtime);
        w.initialize();
        QCOMPARE(w.state(), ServerState::Stopped);
        QCOMPARE(w.tabs()->count(), 10);
        QCOMPARE(w.tabs()->tabText(9), QStringLiteral("Information"));
        QVERIFY(w.controlTab()->consoleText().contains(QStringLiteral("All Init Done")));

        w.onStart_clicked();
        QCOMPARE(w.state(), ServerState::Running);
        // Drivers are killed by name before segments are made, and the update cycle starts last.
        QCOMPARE(runtime.calls,
            (QStringList {
                "killAll", "segments", "init", "startDrivers", "refresh", "startUpdate"}));
        QCOMPARE(w.trayIcon()->toolTip(),
            QStringLiteral("Quorvane Scada Server is running on port: 3344 "));
        QVERIFY(w.core()->cleanupClock());

        // Stop writes the gap marker for the logging tags only.
        QSignalSpy gap(&engine, &ServerEngine::logTagData);
        runtime.calls.clear();
        w.onStop_clicked();
        QCOMPARE(w.state(), ServerState::Stopped);
        // Clients stop first and segments are detached last.
        QCOMPARE(
            runtime.calls, (QStringList {"stopClients", "killStarted", "stopUpdate", "detach"}));
        QCOMPARE(gap.count(), 1);
        const TagLog log = gap.at(0).at(0).value<TagLog>();
        QCOMPARE(log.tagId, 1);
        // The gap marker for tag 1 carries NaN as its value.
        QVERIFY(std::isnan(log.value));
        QCOMPARE(w.trayIcon()->toolTip(), QStringLiteral("Scada Server Stopped"));

        w.onStart_clicked();
        runtime.calls.clear();
        // Restart runs a full stop and then a full start, so its calls open with stopClients and
        // close with startUpdate.
        w.onRestart_clicked();
        QCOMPARE(w.state(), ServerState::Running);
        QCOMPARE(runtime.calls.first(), QStringLiteral("stopClients"));
        QCOMPARE(runtime.calls.last(), QStringLiteral("startUpdate"));
        runtime.calls.clear();
    }
    // The window's end kills every driver by name.
    QCOMPARE(runtime.calls, QStringList {"killAll"});
}

void tst_MainWindow::startRefusedWithoutRuntime()
{
    writeIni(QStringLiteral("NoRuntime"));
    Store store;
    ServerAssembly server(ServerAssembly::Parts::EngineOnly);
    ServerEngine &engine = *server.engine();
    MainWindow w(&engine, true);
    w.core()->setArguments({QStringLiteral("-dir"), m_dir.path()});
    w.core()->setProjectStore(&store);
    w.initialize();
    QCOMPARE(w.state(), ServerState::Stopped);
    w.onStart_clicked();
    // With no runtime set, start is refused and the state stays Stopped, even though the store
    // opens.
    QCOMPARE(w.state(), ServerState::Stopped);
    QVERIFY(w.controlTab()->consoleText().contains(QStringLiteral("Server will not start!")));
}

void tst_MainWindow::sharedMemoryFailureKeepsStarting()
{
    writeIni(QStringLiteral("Shm"));
    Store store;
    Runtime runtime;
    runtime.segmentsOk = false;
    ServerAssembly server(ServerAssembly::Parts::EngineOnly);
    ServerEngine &engine = *server.engine();
    MainWindow w(&engine, true);
    w.core()->setArguments({QStringLiteral("-dir"), m_dir.path()});
    w.core()->setProjectStore(&store);
    engine.setServerRuntime(&runtime);
    w.initialize();
    w.onStart_clicked();
    // A failed createSegments leaves the server in Starting without starting any drivers.
    QCOMPARE(w.state(), ServerState::Starting);
    QVERIFY(!runtime.calls.contains(QStringLiteral("startDrivers")));
    QVERIFY(w.controlTab()->consoleText().contains(QStringLiteral("Shared memory init error")));
}

void tst_MainWindow::monitorValueText_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("text");
    // Up to ten decimals are kept and trailing zeros after the point dropped: "2.50" becomes "2.5"
    // and -3.0 becomes "-3", while 100.0 keeps its zeros as "100".
    QTest::newRow("integer") << QVariant(42) << QStringLiteral("42");
    QTest::newRow("fraction") << QVariant(1.25) << QStringLiteral("1.25");
    QTest::newRow("ten decimals") << QVariant(0.1234567891234) << QStringLiteral("0.1234567891");
    QTest::newRow("text number") << QVariant(QStringLiteral("2.50")) << QStringLiteral("2.5");
    QTest::newRow("negative zero fraction") << QVariant(-3.0) << QStringLiteral("-3");
    QTest::newRow("hundred") << QVariant(100.0) << QStringLiteral("100");
}

void tst_MainWindow::monitorValueText()
{
    QFETCH(QVariant, value);
    QFETCH(QString, text);
    QCOMPARE(MainWindow::monitorValueText(value), text);
}

void tst_MainWindow::styleSheet()
{
    ServerAssembly server(ServerAssembly::Parts::EngineOnly);
    ServerEngine &engine = *server.engine();
    MainWindow w(&engine, true); // loads the resources
    const QString sheet = StyleSheet::load();
    QVERIFY(!sheet.isEmpty());
    QVERIFY(!sheet.contains(QLatin1Char('$')));
    QVERIFY(sheet.contains(QStringLiteral("#E65100")));
}

void tst_MainWindow::shutdownSavesSettings()
{
    writeIni(QStringLiteral("Shut"));
    Store store;
    ServerAssembly server(ServerAssembly::Parts::EngineOnly);
    ServerEngine &engine = *server.engine();
    MainWindow w(&engine, true);
    w.core()->setArguments(
        {QStringLiteral("-dir"), m_dir.path(), QStringLiteral("-uid"), QStringLiteral("9")});
    w.core()->setProjectStore(&store);
    w.initialize();
    ServerSettings s = ServerSettings::current();
    s.port = 4567;
    // The port is changed after initialize, so only shutdownServer can have saved the 4567 read
    // back below.
    ServerSettings::setCurrent(s);
    QSignalSpy db(&engine, &ServerEngine::shutdownDB);
    w.shutdownServer();
    QCOMPARE(db.count(), 1);
    QCOMPARE(ServerSettings::load(QStringLiteral("shut"), DB_SQLITE).port, 4567);
    QFile f(w.core()->watchdogFilePath());
    QVERIFY(f.open(QIODevice::ReadOnly));
    // After shutdown the watchdog file holds exactly "SERVER_STOPPED".
    QCOMPARE(f.readAll(), QByteArray("SERVER_STOPPED"));
}

void tst_MainWindow::closeWithoutTray()
{
    // No tray here: the close box closes the window without the question,
    // the gap marker or a settings save.
    writeIni(QStringLiteral("Closing"));
    Store store;
    store.tags.appendRow(tagRow(1, true));
    Runtime runtime;
    ServerAssembly server(ServerAssembly::Parts::EngineOnly);
    ServerEngine &engine = *server.engine();
    MainWindow w(&engine, true);
    w.core()->setArguments({QStringLiteral("-dir"), m_dir.path()});
    w.core()->setProjectStore(&store);
    engine.setServerRuntime(&runtime);
    w.initialize();
    w.onStart_clicked();
    w.show();
    QVERIFY(!w.trayIcon()->isVisible());
    QSignalSpy gap(&engine, &ServerEngine::logTagData);
    runtime.calls.clear();
    QVERIFY(w.close());
    QVERIFY(!w.isVisible());
    QCOMPARE(gap.count(), 0);
    QVERIFY(runtime.calls.isEmpty());
    // No settings file exists for this project after closing, so nothing was saved.
    QVERIFY(!QFile::exists(ServerSettings::filePath(QStringLiteral("closing"))));
}

void tst_MainWindow::reloadOnVersionChange()
{
    // A reload that changes nothing still restarts the update cycle and
    // refreshes the tag monitor; clients are not touched.
    writeIni(QStringLiteral("Reload"));
    Store store;
    Runtime runtime;
    ServerAssembly server(ServerAssembly::Parts::EngineOnly);
    ServerEngine &engine = *server.engine();
    MainWindow w(&engine, true);
    w.core()->setArguments({QStringLiteral("-dir"), m_dir.path()});
    w.core()->setProjectStore(&store);
    engine.setServerRuntime(&runtime);
    w.initialize();

    // While stopped, the new version is only remembered: no reload and no runtime calls.
    store.version = 2; // while stopped: remembered, no reload
    w.core()->checkVersion();
    QCOMPARE(w.state(), ServerState::Stopped);
    QVERIFY(runtime.calls.isEmpty());

    w.onStart_clicked();
    runtime.calls.clear();
    store.version = 3;
    w.core()->checkVersion();
    QCOMPARE(w.state(), ServerState::Running);
    QCOMPARE(runtime.calls,
        (QStringList {"stopUpdate", "killModified", "init", "sync", "refresh", "startUpdate"}));
    QVERIFY(w.controlTab()->consoleText().contains(QStringLiteral("Project Version Changed")));
}

void tst_MainWindow::gapMarkerProgress()
{
    writeIni(QStringLiteral("Gap"));
    Store store;
    for (int id = 0; id < 2500; ++id)
        store.tags.appendRow(tagRow(id, id % 2 == 0));
    Runtime runtime;
    ServerAssembly server(ServerAssembly::Parts::EngineOnly);
    ServerEngine &engine = *server.engine();
    MainWindow w(&engine, true);
    w.core()->setArguments({QStringLiteral("-dir"), m_dir.path()});
    w.core()->setProjectStore(&store);
    engine.setServerRuntime(&runtime);
    w.initialize();
    w.onStart_clicked();
    QSignalSpy gap(&engine, &ServerEngine::logTagData);
    w.onStop_clicked();
    QCOMPARE(gap.count(), 1250);
    const QString console = w.controlTab()->consoleText();
    QVERIFY(console.contains(QStringLiteral("Shutting Down Server... % 40")));
    QVERIFY(console.contains(QStringLiteral("Shutting Down Server... % 80")));
    // Progress is printed exactly twice, at 40 and at 80.
    QCOMPARE(console.count(QStringLiteral("Shutting Down Server...")), 2);
}

void tst_MainWindow::menuActions()
{
    writeIni(QStringLiteral("Menus"));
    ServerAssembly server(ServerAssembly::Parts::EngineOnly);
    ServerEngine &engine = *server.engine();
    MainWindow w(&engine, true);
    w.core()->setArguments({QStringLiteral("-dir"), m_dir.path()});
    w.initialize();

    w.action(QStringLiteral("actionTurkish"))->trigger();
    // Each language action stores its code in AppSettings at once.
    QCOMPARE(AppSettings::language(), QStringLiteral("tr"));
    w.action(QStringLiteral("actionEnglish"))->trigger();
    QCOMPARE(AppSettings::language(), QStringLiteral("en"));

    // Headless, "Quit" is answered with its default, Cancel: nothing saved.
    w.action(QStringLiteral("actionQuit"))->trigger();
    QVERIFY(!QFile::exists(ServerSettings::filePath(QStringLiteral("menus"))));

    // Without a screen nobody answers the dialog: nothing is taken over.
    QVERIFY(w.action(QStringLiteral("actionDatabase_Settings"))->isEnabled());
    w.action(QStringLiteral("actionDatabase_Settings"))->trigger();
    QVERIFY(!QFile::exists(ServerSettings::filePath(QStringLiteral("menus"))));

    // The report viewer is not installed next to the tests: a logged error,
    // no crash.
    w.action(QStringLiteral("actionReport_Manager"))->trigger();
}

QTEST_MAIN(tst_MainWindow)
#include "tst_mainwindow.moc"
