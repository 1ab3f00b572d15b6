/*
 * Tests CoreApp, the single engine object, against a temporary project folder and a temporary
 * config home. Each test gets a new instance parented to a throwaway QObject, a console whose
 * lines are recorded as the numeric level followed by the text, and "-dir" pointing at the project
 * folder. Tests write the project's ini through QSettings and then call loadConfiguration. For
 * database paths they plug in a TableStore whose public fields decide what open and projectVersion
 * return. Besides CoreApp, the file checks the cleanup clock's ringing rule, the list readers fed
 * from QStandardItemModel rows, the confinement of requested files to their folders, the active
 * alarm model and the last-value cache.
 */
#include "alarms/activealarmmodel.h"
#include "core/app/cleanupclock.h"
#include "core/console/console.h"
#include "core/settings/serversettings.h"
#include "engine/coreapp.h"
#include "engine/lastvaluecache.h"
#include "engine/projectlists.h"
#include "engine/projectstore.h"

#include <QStandardItemModel>
#include <QtTest>

#include <cmath>

namespace {

// Stands in for the project database, which is another subsystem: serves
// item models of the documented layout and a settable version.
class TableStore : public IProjectStore {
public:
    // Returned by open, so a test can make the database refuse or accept the login.
    bool openResult = true;
    qint64 version = 7;
    QStandardItemModel channels;
    QStandardItemModel tags;
    QStandardItemModel alarms;
    // Copy of the login CoreApp passed to open, so the test can check the type, name, user and
    // port that were built from the current server settings.
    LoginData openedWith;

    bool open(LoginData &login) override
    {
        openedWith = login;
        return openResult;
    }
    qint64 projectVersion() override { return version; }
    void clearModifiedFlags() override { }
    // Nothing is ever reported as modified, no latest tag values exist, and reloadProjectModel
    // always succeeds.
    QSet<int> modifiedChannelIds() override { return {}; }
    QHash<int, TagLog> latestTagValues() override { return {}; }
    bool reloadProjectModel() override { return true; }
    QAbstractItemModel *channelModel() override { return &channels; }
    QAbstractItemModel *tagModel() override { return &tags; }
    QAbstractItemModel *alarmDefinitionModel() override { return &alarms; }
    QList<UserData_t> users() override { return {}; }
};

// Builds a row of exactly columns items and fills each from the matching cell as display data,
// leaving the rest invalid. For example, 3 cells with columns 22 give 3 filled items and 19 empty
// ones. The model that the row is appended to takes ownership of the new items.
QList<QStandardItem *> row(const QVariantList &cells, int columns)
{
    QList<QStandardItem *> items;
    for (int c = 0; c < columns; ++c) {
        auto *item = new QStandardItem;
        item->setData(c < cells.size() ? cells.at(c) : QVariant(), Qt::DisplayRole);
        items.append(item);
    }
    return items;
}

// Channel row of 22 cells: id and name in columns 0 and 1, protocol 3 in column 4, 300 in column
// 16 and the station in column 18, then the enabled flag in column 19 and two empty strings.
QVariantList channelCells(int id, const QString &name, int enabled)
{
    QVariantList c = {id, name, 1, 2, 3, QStringLiteral("10.0.0.5"), 502, 0,
        QStringLiteral("0.0.0.0"), 4, 9600, 8, 1, 0, 1000, 2000, 300, -1, QStringLiteral("North")};
    c << enabled << QString() << QString();
    return c;
}

QVariantList tagCells(int id, const QString &name, int kanalId, int enabled, const QString &channel)
{
    QVariantList c = {id, name, kanalId, 500, QStringLiteral("1"), QStringLiteral("40001"), 2, 7,
        QString(), 1, 0, 0, 0, 2.5, 1, 1, 0, 3, 0, QStringLiteral("kw"), enabled,
        QStringLiteral("desc"), QStringLiteral("bar"), 0, 1,
        QStringLiteral("{\"filtertype\":3,\"refval1\":1,\"refval2\":9}"), QStringLiteral("pump"),
        QStringLiteral("pressure"), QStringLiteral("hall"), QStringLiteral("a*2"), channel};
    return c;
}

} // namespace

class tst_CoreApp : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupClock_data();
    void cleanupClock();
    void clearLogs_data();
    void clearLogs();
    void configurationLoad();
    void configurationMissing();
    void databaseSetUp();
    void projectLists();
    void versionCheck();
    void watchdogFile();
    void requestedFiles();
    void requestedFilesStayInTheirFolder_data();
    void requestedFilesStayInTheirFolder();
    void activeAlarmModel();
    void lastValueCache();

private:
    QDir projectDir() const { return QDir(m_dir.path()); }
    void writeIni(const QMap<QString, QVariant> &keys);

    // Used as XDG_CONFIG_HOME for the whole run, so settings and the watchdog file land in a
    // temporary folder.
    QTemporaryDir m_home;
    // Project folder given by -dir to every test. It lives for the whole run, but its ini file is
    // removed after each test.
    QTemporaryDir m_dir;
    // Connected once in initTestCase; each test's CoreApp reports through it.
    ConsoleSink m_sink;
    // Parent of the CoreApp instance; cleanup deletes it so that the next init creates the
    // instance afresh.
    QObject *m_owner = nullptr;
    CoreApp *m_core = nullptr;
    // Each line is the numeric DebugType followed by the text, e.g. "1Cleaning old logs
    // finished...", and expected values are written in this form.
    QStringList m_console;
};

void tst_CoreApp::initTestCase()
{
    // Set before any CoreApp exists, so every path CoreApp builds from the config home points into
    // m_home.
    qputenv("XDG_CONFIG_HOME", m_home.path().toLocal8Bit());
    connect(&m_sink, &ConsoleSink::reported, this,
        [this](const QString &s, DebugType t) { m_console << QString::number(t) + s; });
}

void tst_CoreApp::init()
{
    m_owner = new QObject;
    // Called with an owner, instance creates the single instance; the call without arguments must
    // then return that same object.
    m_core = CoreApp::instance(m_owner);
    QCOMPARE(CoreApp::instance(), m_core);
    m_console.clear();
    // The console is attached before setArguments or any load, so the messages these produce are
    // recorded.
    m_core->setConsole(Console(&m_sink));
    // Tests that need another folder or extra flags call setArguments again, which replaces this
    // list.
    m_core->setArguments({QStringLiteral("-dir"), m_dir.path()});
}

void tst_CoreApp::cleanup()
{
    delete m_owner; // the single instance goes with its parent
    m_owner = nullptr;
    // Removes the ini so that a later test without one, such as configurationMissing, finds none.
    QFile::remove(projectDir().filePath(QStringLiteral("QuorvaneScada.ini")));
}

void tst_CoreApp::writeIni(const QMap<QString, QVariant> &keys)
{
    // QSettings writes the keys when it is destroyed at the end of this function, so the file is
    // complete before the caller loads it.
    QSettings ini(projectDir().filePath(QStringLiteral("QuorvaneScada.ini")), QSettings::IniFormat);
    for (auto it = keys.cbegin(); it != keys.cend(); ++it)
        ini.setValue(it.key(), it.value());
}

// Each row gives a run time, an optional earlier tick, the tick under test and whether that tick
// must emit alarm. The clock rings when the run time's second is reached between the previous tick
// and this one. For example, 11:59:59.999 followed by 12:00:01.005 still rings for noon, while
// 12:00:00.900 after 12:00:00.100 does not ring.
void tst_CoreApp::cleanupClock_data()
{
    QTest::addColumn<QTime>("runTime");
    QTest::addColumn<QDateTime>("previous");
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<bool>("rings");

    const QDate d(2024, 3, 5);
    const QTime noon(12, 0);
    // Without a previous tick, only a first tick inside the run time's own second rings:
    // 12:00:00.400 does and 12:00:01.100 does not.
    QTest::newRow("first tick inside the second")
        << noon << QDateTime() << QDateTime(d, QTime(12, 0, 0, 400)) << true;
    QTest::newRow("first tick a second late")
        << noon << QDateTime() << QDateTime(d, QTime(12, 0, 1, 100)) << false;
    QTest::newRow("crossing") << noon << QDateTime(d, QTime(11, 59, 59, 900))
                              << QDateTime(d, QTime(12, 0, 0, 900)) << true;
    QTest::newRow("late tick skips the second")
        << noon << QDateTime(d, QTime(11, 59, 59, 999)) << QDateTime(d, QTime(12, 0, 1, 5)) << true;
    QTest::newRow("same second again") << noon << QDateTime(d, QTime(12, 0, 0, 100))
                                       << QDateTime(d, QTime(12, 0, 0, 900)) << false;
    QTest::newRow("before") << noon << QDateTime(d, QTime(11, 0)) << QDateTime(d, QTime(11, 0, 1))
                            << false;
    // A midnight run time is reached by a tick dated the next day, so the comparison has to span
    // the date change.
    QTest::newRow("midnight across the date")
        << QTime(0, 0) << QDateTime(d, QTime(23, 59, 59, 800))
        << QDateTime(d.addDays(1), QTime(0, 0, 0, 700)) << true;
    // An invalid QTime means that no run time is set, and the crossing tick does not ring.
    QTest::newRow("no time set") << QTime() << QDateTime(d, QTime(11, 59, 59))
                                 << QDateTime(d, QTime(12, 0)) << false;
}

void tst_CoreApp::cleanupClock()
{
    QFETCH(QTime, runTime);
    QFETCH(QDateTime, previous);
    QFETCH(QDateTime, now);
    QFETCH(bool, rings);

    CleanupClock clock;
    clock.setTime(runTime);
    QSignalSpy spy(&clock, &CleanupClock::alarm);
    // The previous tick primes the clock; any alarm it raises is dropped by the clear, so only the
    // tick under test is counted.
    if (previous.isValid())
        clock.tick(previous);
    spy.clear();
    clock.tick(now);
    QCOMPARE(spy.count(), rings ? 1 : 0);
    if (rings)
        QCOMPARE(spy.at(0).at(0).toTime(), runTime);
}

// With auto clean enabled, alarm logs and then tag logs are cleared. When it is disabled,
// clearDbLogs is never emitted, yet both console lines are still expected.
void tst_CoreApp::clearLogs_data()
{
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QList<int>>("expected");
    QTest::newRow("enabled") << true << QList<int> {int(AlarmLogs), int(TagLogs)};
    QTest::newRow("disabled deletes nothing") << false << QList<int>();
}

void tst_CoreApp::clearLogs()
{
    QFETCH(bool, enabled);
    QFETCH(QList<int>, expected);
    writeIni({{QStringLiteral("Proje/PROJECT_NAME"), QStringLiteral("clean")},
        {QStringLiteral("Proje/EnableAutoClean"), enabled},
        {QStringLiteral("Proje/AutoCleanOlderThan"), 30},
        {QStringLiteral("Proje/CleanAlarmLogs"), true},
        {QStringLiteral("Proje/CleanTagLogs"), true}});
    QVERIFY(m_core->loadConfiguration());
    // The cleanup clock gets a valid run time only when auto clean is enabled.
    QCOMPARE(m_core->cleanupClock()->time().isValid(), enabled);

    QSignalSpy spy(m_core, &CoreApp::clearDbLogs);
    m_console.clear();
    // Called directly with a time instead of waiting for the clock; that time appears in the first
    // console line.
    m_core->clearLogs(QTime(12, 0));
    QList<int> kinds;
    for (const auto &args : spy) {
        kinds << int(args.at(0).value<LogType>());
        // Every emission carries AutoCleanOlderThan, 30, as its second argument.
        QCOMPARE(args.at(1).toLongLong(), 30LL);
    }
    QCOMPARE(kinds, expected);
    QCOMPARE(m_console,
        (QStringList {QStringLiteral("1Now it is time to clean old logs: 12:00:00"),
            QStringLiteral("1Cleaning old logs finished...")}));
}

// With no PROJECT_NAME, the name is derived from the EtiketFile value: "Plant.tcf" gives "plant",
// and the database is plant.db in the project folder.
void tst_CoreApp::configurationLoad()
{
    writeIni({{QStringLiteral("EtiketDosyasi/EtiketFile"), QStringLiteral("Plant.tcf")}});
    QSignalSpy title(m_core, &CoreApp::windowTitleChanged);
    QVERIFY(m_core->loadConfiguration());
    QCOMPARE(m_core->projectName(), QStringLiteral("plant"));
    QCOMPARE(m_core->databaseName(), m_dir.path() + QStringLiteral("/plant.db"));
    // One title change per load, ending with the project name.
    QCOMPARE(title.count(), 1);
    QCOMPARE(title.at(0).at(0).toString(), QStringLiteral("ZuziriDerazu 0.9.150 - plant"));
    QCOMPARE(m_console.size(), 2);
    QCOMPARE(m_console.at(0),
        QStringLiteral("0ini file found : ") + m_dir.path() + QStringLiteral("/QuorvaneScada.ini"));
    QCOMPARE(m_console.at(1), QStringLiteral("1< plant > project selected"));
    // Without -start in the arguments autoStart is false; the second load adds the flag.
    QVERIFY(!m_core->autoStart());

    // setArguments replaces the whole list, so -dir must be given again to keep the same folder.
    m_core->setArguments({QStringLiteral("-start"), QStringLiteral("-dir"), m_dir.path()});
    QVERIFY(m_core->loadConfiguration());
    QVERIFY(m_core->autoStart());
}

void tst_CoreApp::configurationMissing()
{
    // Without an ini file the load fails with a single level-2 line naming the path it looked at,
    // and no project is set.
    QVERIFY(!m_core->loadConfiguration());
    QVERIFY(!m_core->hasProject());
    QCOMPARE(m_console,
        QStringList {QStringLiteral("2\" ") + m_dir.path()
            + QStringLiteral("/QuorvaneScada.ini \"   : project file not found here  ")});
    // No database without a project, and none without the database layer.
    QVERIFY(!m_core->initDBServer());
}

void tst_CoreApp::databaseSetUp()
{
    // The name is given as "Db" and reaches the store's login as database name "db".
    writeIni({{QStringLiteral("Proje/PROJECT_NAME"), QStringLiteral("Db")},
        {QStringLiteral("Proje/DB_TYPE"), 1}});
    QVERIFY(m_core->loadConfiguration());
    // The settings loaded for this project with DB_PGSQL become current; initDBServer builds its
    // login from them, which gives user postgres and port 5432 as checked below.
    ServerSettings::setCurrent(ServerSettings::load(m_core->projectName(), DB_PGSQL));

    QVERIFY(!m_core->initDBServer()); // no database layer wired
    QVERIFY(!m_core->isDatabaseReady());

    TableStore store;
    // A store that refuses to open still receives the login, so its fields can be checked even
    // though initDBServer fails.
    store.openResult = false;
    m_core->setProjectStore(&store);
    QVERIFY(!m_core->initDBServer());
    QCOMPARE(store.openedWith.dbType, DB_PGSQL);
    QCOMPARE(store.openedWith.dbName, QStringLiteral("db"));
    QCOMPARE(store.openedWith.userName, QStringLiteral("postgres"));
    QCOMPARE(store.openedWith.port, 5432);

    store.openResult = true;
    // Once open succeeds, the database is ready and the project version, 7 by default, is read
    // from the store.
    QVERIFY(m_core->initDBServer());
    QVERIFY(m_core->isDatabaseReady());
    QCOMPARE(m_core->projectVersion(), 7);
    QCOMPARE(m_core->activeAlarmModel()->columnCount(), 12);
    QCOMPARE(m_core->activeAlarmModel()->headerData(11, Qt::Horizontal).toString(),
        QStringLiteral("Event Time"));
    // The store lives on this stack frame, so it is detached before returning; the instance then
    // holds no pointer to it.
    m_core->setProjectStore(nullptr);
}

// Feeds CoreApp the lists read from TableStore models and checks which rows are kept. Channels
// with id -1 or disabled are left out. Tags with id -1, tags that are disabled and tags on a
// disabled channel are also left out.
void tst_CoreApp::projectLists()
{
    TableStore store;
    store.channels.appendRow(row(channelCells(1, QStringLiteral("ModbusA"), 1), 22));
    store.channels.appendRow(row(channelCells(-1, QStringLiteral("Placeholder"), 1), 22));
    store.channels.appendRow(row(channelCells(2, QStringLiteral("Off"), 0), 22));
    store.tags.appendRow(
        row(tagCells(10, QStringLiteral("P1"), 1, 1, QStringLiteral("ModbusA")), 31));
    store.tags.appendRow(
        row(tagCells(11, QStringLiteral("Disabled"), 1, 0, QStringLiteral("ModbusA")), 31));
    store.tags.appendRow(
        row(tagCells(12, QStringLiteral("OnOffChannel"), 2, 1, QStringLiteral("Off")), 31));
    store.tags.appendRow(
        row(tagCells(-1, QStringLiteral("NoId"), 1, 1, QStringLiteral("ModbusA")), 31));
    // Alarm definitions are child rows of a group item named General; the 20-cell row becomes one
    // alarm item.
    auto *general = new QStandardItem(QStringLiteral("General"));
    QVariantList alarm
        = {5, QStringLiteral("High"), QStringLiteral("too high"), QStringLiteral("General"), 1, 0,
            1, 10, 1, 2, 3, 8.5, 1.0, 9.0, 11, 12, 4, 0, QStringLiteral("{ 3,7 }"), 2};
    general->appendRow(row(alarm, 20));
    store.alarms.appendRow(general);
    // ProjectLists::read takes all three models from the store, and CoreApp then loads each of its
    // lists from the result.
    const ProjectLists lists = ProjectLists::read(store);
    m_core->loadAlarmList(lists);
    m_core->loadChannelList(lists);
    m_core->loadTagList(lists);

    QCOMPARE(m_core->channelList().size(), 1);
    const pKanalDef_t k = m_core->channelList().at(0);
    QCOMPARE(k.kanal_id, 1);
    QCOMPARE(k.kanal_name, QStringLiteral("ModbusA"));
    QCOMPARE(k.protocoltype_id, 3);
    QCOMPARE(k.serverip, QStringLiteral("10.0.0.5"));
    QCOMPARE(k.frameto, 300);
    QCOMPARE(k.station, QStringLiteral("North"));
    // The disabled channel is missing from channelList, but its name is reported here.
    QCOMPARE(m_core->disabledChannelNames(), QStringList {QStringLiteral("Off")});
    // Maps channel id 1 to protocol 3, taken from column 4 of its row.
    QCOMPARE(m_core->channelProtocols().value(1), 3);

    QCOMPARE(m_core->tagCount(), 1);
    const pEtiketDef_t t = m_core->tagAt(0);
    QCOMPARE(t.tag_id, 10);
    QCOMPARE(t.variabletype, 7);
    QCOMPARE(t.loggingfreq, 2.5);
    QCOMPARE(t.writeright1, 3LL);
    QCOMPARE(t.filtertype, 3);
    QCOMPARE(t.refval2, 9.0);
    QCOMPARE(t.formula, QStringLiteral("a*2"));
    QCOMPARE(t.KanalName, QStringLiteral("ModbusA"));
    QVERIFY(m_core->tagById(10).has_value());
    // Tag 12 sits on the disabled channel Off, so looking it up by id finds nothing.
    QVERIFY(!m_core->tagById(12).has_value());
    QVERIFY(m_core->isListedTag(10));
    // Tag 11 is disabled, so it is not listed even though its channel is enabled.
    QVERIFY(!m_core->isListedTag(11));

    QCOMPARE(m_core->alarmList().size(), 1);
    const pAlarmItem_t a = m_core->alarmList().at(0);
    // Fields are read by position: the enabled and ack flags from columns 4 and 5, tag 10 from
    // column 7, limit 8.5 from column 11 and read right 4 from column 16.
    QCOMPARE(a.alarm_id, 5);
    QVERIFY(a.enabled);
    QVERIFY(!a.ackrequired);
    QCOMPARE(a.tag_id, 10);
    QCOMPARE(a.limitVal, 8.5);
    QCOMPARE(a.readright1, 4LL);
    // The whole definition: limit tags, subscribers and state as well.
    QCOMPARE(a.limit_tag_id, 11);
    QCOMPARE(a.limit_tag2_id, 12);
    // The text "{ 3,7 }" in column 18 is parsed into ids 3 and 7.
    QCOMPARE(a.subscribers, (QList<int> {3, 7}));
    QCOMPARE(a.state, 2);
}

// projectVersionChanged is emitted only for a readable version that differs from the held one. The
// same 7 and an unreadable -1 emit nothing; 8 emits once and becomes the held version.
void tst_CoreApp::versionCheck()
{
    writeIni({{QStringLiteral("Proje/PROJECT_NAME"), QStringLiteral("v")}});
    QVERIFY(m_core->loadConfiguration());
    TableStore store;
    m_core->setProjectStore(&store);
    QVERIFY(m_core->initDBServer());
    QSignalSpy spy(m_core, &CoreApp::projectVersionChanged);
    m_core->checkVersion();
    QCOMPARE(spy.count(), 0);
    store.version = -1; // unreadable: no reload
    m_core->checkVersion();
    QCOMPARE(spy.count(), 0);
    store.version = 8;
    m_core->checkVersion();
    QCOMPARE(spy.count(), 1);
    QCOMPARE(m_core->projectVersion(), 8);
    QVERIFY(m_console.contains(QStringLiteral("0Project Version Changed")));
    m_core->setProjectStore(nullptr);
}

// Without -uid there is no watchdog path and writes fail. With -uid 77 the file is named by the
// uid, sits in a folder under the config home, and exists as soon as the arguments are set.
void tst_CoreApp::watchdogFile()
{
    QVERIFY(m_core->watchdogFilePath().isEmpty());
    QVERIFY(!m_core->writeWathchdogData(QStringLiteral("x")));

    m_core->setArguments({QStringLiteral("-uid"), QStringLiteral("77")});
    const QString path = m_core->watchdogFilePath();
    QCOMPARE(path, m_home.path() + QStringLiteral("/Quorvane/77"));
    QVERIFY(QFile::exists(path)); // written at once
    QVERIFY(m_core->writeWathchdogData(QStringLiteral("SERVER_STOPPED")));
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("SERVER_STOPPED"));
    f.close();
    // Writing with no argument truncates the file to zero bytes.
    QVERIFY(m_core->writeWathchdogData());
    QCOMPARE(QFileInfo(path).size(), 0);
}

// prepareProjectFile reads project.zip from the project folder into projectFile. If the file is
// absent, the bytes stay empty and one level-2 line is shown.
void tst_CoreApp::requestedFiles()
{
    writeIni({{QStringLiteral("Proje/PROJECT_NAME"), QStringLiteral("files")}});
    QVERIFY(m_core->loadConfiguration());

    m_console.clear();
    m_core->prepareProjectFile();
    QVERIFY(m_core->projectFile().isEmpty());
    QCOMPARE(m_console.size(), 1);
    QVERIFY(m_console.at(0).startsWith(QLatin1Char('2')));

    QFile zip(projectDir().filePath(QStringLiteral("project.zip")));
    QVERIFY(zip.open(QIODevice::WriteOnly));
    zip.write("PK-bytes");
    zip.close();
    m_core->prepareProjectFile();
    QCOMPARE(m_core->projectFile(), QByteArray("PK-bytes"));

    QCOMPARE(m_core->readRequestedFile(QStringLiteral("project.zip"), 1), QByteArray("PK-bytes"));
    // A component file is named by its path, in the project's component folder.
    QVERIFY(QDir().mkpath(projectDir().filePath(QStringLiteral("components"))));
    QVERIFY(
        QFile::copy(zip.fileName(), projectDir().filePath(QStringLiteral("components/p.comx"))));
    QCOMPARE(m_core->readRequestedFile(projectDir().filePath(QStringLiteral("components/p.comx")),
                 CoreApp::ComponentFile),
        QByteArray("PK-bytes"));
    m_console.clear();
    QVERIFY(m_core->readRequestedFile(QStringLiteral("nope.bin"), 1).isEmpty());
    QVERIFY(m_core->readRequestedFile(QString(), 1).isEmpty()); // the directory itself
    // Each failed request adds one level-2 line; the first one says the file cannot be found.
    QCOMPARE(m_console.size(), 2);
    QVERIFY(m_console.at(0).startsWith(QStringLiteral("2Cannot find requested file ")));
}

// Kinds 3 and 5 take names relative to the project and web folders, and kind 4 takes component
// paths. Each row that leads outside its folder, whether by .. segments, a file link or a linked
// folder, must be refused.
void tst_CoreApp::requestedFilesStayInTheirFolder_data()
{
    // Names relative to the folder of their kind; "@" stands for the
    // component folder's absolute path (components are named by path).
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("served");
    QTest::newRow("project file") << 3 << "plain.txt" << true;
    QTest::newRow("project dot-dot") << 3 << "../secret.txt" << false;
    QTest::newRow("project dot-dot inside") << 3 << "sub/../../secret.txt" << false;
    QTest::newRow("project link out") << 3 << "link-out.txt" << false;
    QTest::newRow("project folder link out") << 3 << "linked/secret.txt" << false;
    QTest::newRow("web file") << 5 << "index.html" << true;
    QTest::newRow("web dot-dot") << 5 << "../secret.txt" << false;
    QTest::newRow("web link out") << 5 << "link-out.txt" << false;
    QTest::newRow("component by path") << 4 << "@/pump.comx" << true;
    QTest::newRow("component dot-dot") << 4 << "@/../../secret.txt" << false;
    QTest::newRow("component link out") << 4 << "@/link-out.comx" << false;
    // Replaced in the test by the absolute path of secret.txt, which lies outside the component
    // folder.
    QTest::newRow("component outside its folder") << 4 << "SECRET" << false;
}

void tst_CoreApp::requestedFilesStayInTheirFolder()
{
    QFETCH(int, kind);
    QFETCH(QString, name);
    QFETCH(bool, served);

    // Layout: root holds secret.txt beside the project and web folders, and the component folder
    // sits inside the project.
    QTemporaryDir root;
    const QString project = root.filePath(QStringLiteral("project"));
    const QString web = root.filePath(QStringLiteral("web"));
    const QString components = project + QStringLiteral("/components");
    const QString secret = root.filePath(QStringLiteral("secret.txt"));
    QVERIFY(QDir().mkpath(components) && QDir().mkpath(web) && QDir().mkpath(project + "/sub"));
    const auto write = [](const QString &path) {
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write("bytes") == 5;
    };
    QVERIFY(write(secret));
    QVERIFY(write(project + QStringLiteral("/plain.txt")));
    QVERIFY(write(web + QStringLiteral("/index.html")));
    QVERIFY(write(components + QStringLiteral("/pump.comx")));
    const QStringList linksOut = {project + QStringLiteral("/link-out.txt"),
        web + QStringLiteral("/link-out.txt"), components + QStringLiteral("/link-out.comx")};
    // Each folder gets a link-out file that links to secret.txt at root.
    for (const QString &link : linksOut)
        QVERIFY(QFile::link(secret, link));
    // project/linked points at root itself, so linked/secret.txt reaches the secret through a
    // folder link.
    QVERIFY(QFile::link(root.path(), project + QStringLiteral("/linked")));

    // This temporary QSettings writes the ini when it is destroyed at the end of the statement,
    // before loadConfiguration reads it.
    QSettings(project + QStringLiteral("/QuorvaneScada.ini"), QSettings::IniFormat)
        .setValue(QStringLiteral("Proje/PROJECT_NAME"), QStringLiteral("confined"));
    m_core->setArguments({QStringLiteral("-dir"), project});
    QVERIFY(m_core->loadConfiguration());
    // Requests of kind 5 are served from the web folder in the current server settings, which is
    // set here to the test's web folder.
    ServerSettings settings = ServerSettings::current();
    settings.webDir = web;
    ServerSettings::setCurrent(settings);

    name.replace(QLatin1Char('@'), components);
    if (name == QLatin1String("SECRET"))
        name = secret;
    m_console.clear();
    const QByteArray bytes = m_core->readRequestedFile(name, kind);
    // A served file returns its five bytes; a refusal returns no bytes at all.
    QCOMPARE(bytes, served ? QByteArray("bytes") : QByteArray());
    // A refusal says so on the console, as an error.
    QCOMPARE(m_console.size(), served ? 0 : 1);
    if (!served)
        QVERIFY2(m_console.at(0).startsWith(QLatin1Char('2')), qPrintable(m_console.at(0)));
}

// Adds alarm 5 singly and alarm 6 through the list call. Column 11 shows the trigger time in
// day.month.year hours:minutes:seconds form; for alarm 6, whose trigger time is -1, it shows the
// ack time instead.
void tst_CoreApp::activeAlarmModel()
{
    ActiveAlarmModel *model = m_core->activeAlarmModel();
    AlarmLog a;
    a.alarmId = 5;
    a.actType = 1;
    a.dataVal = 12.5;
    a.trigertime = QDateTime(QDate(2024, 3, 5), QTime(14, 3, 9)).toMSecsSinceEpoch();
    AlarmLog b = a;
    b.alarmId = 6;
    b.trigertime = -1;
    b.acktime = a.trigertime;
    m_core->newLogAAModel(a);
    m_core->newLogAAListModel({&b});
    QCOMPARE(model->rowCount(), 2);
    QCOMPARE(model->index(0, 11).data().toString(), QStringLiteral("05.03.2024 14:03:09"));
    QCOMPARE(model->index(1, 11).data().toString(), QStringLiteral("05.03.2024 14:03:09"));

    a.actType = 2;
    a.dataVal = 3;
    a.user_name = QStringLiteral("op");
    a.ackmessage = QStringLiteral("seen");
    // Rewrites the row of alarm 5: action type in column 0, value in column 9, user in column 1
    // and message in column 2.
    m_core->updateAALogModel(a);
    QCOMPARE(model->index(0, 0).data().toInt(), 2);
    QCOMPARE(model->index(0, 9).data().toString(), QStringLiteral("3"));
    QCOMPARE(model->index(0, 1).data().toString(), QStringLiteral("op"));
    QCOMPARE(model->index(0, 2).data().toString(), QStringLiteral("seen"));

    // Removing alarm 5 leaves only alarm 6, whose id sits in column 3.
    m_core->removeAALogModel(a);
    QCOMPARE(model->rowCount(), 1);
    QCOMPARE(model->index(0, 3).data().toInt(), 6);

    QStandardItemModel *sessions = m_core->sessionModel();
    m_core->setSessionHeaders();
    // Three sessions with keys 3, 4 and 3 in column 2. onFederateKilled(3) removes both rows with
    // key 3 and leaves one row.
    for (int key : {3, 4, 3})
        sessions->appendRow(row({QStringLiteral("127.0.0.1"), QStringLiteral("u"), key, 0}, 4));
    m_core->onFederateKilled(3);
    QCOMPARE(sessions->rowCount(), 1);
    QCOMPARE(sessions->headerData(2, Qt::Horizontal).toString(), QStringLiteral("Session Key"));
}

// A new cache answers NaN for tag 0, which was never set, and a log time of now minus 31536000000
// ms, that is 365 days, for tag 63999. It answers -1 for the connection of an unknown channel.
// setValue then stores the value under tag 42 and the state under channel 3.
void tst_CoreApp::lastValueCache()
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    LastValueCache cache(now);
    QVERIFY(std::isnan(cache.value(0).value));
    QCOMPARE(cache.value(63999).logtime, now - 31536000000LL);
    QCOMPARE(cache.channelConnected(3), -1);
    TagLog log;
    log.tagId = 42;
    log.value = 1.5;
    log.kanalId = 3;
    log.channelOk = 1;
    cache.setValue(log);
    QCOMPARE(cache.value(42).value, 1.5);
    QCOMPARE(cache.channelConnected(3), 1);
}

QTEST_MAIN(tst_CoreApp)
#include "tst_coreapp.moc"
