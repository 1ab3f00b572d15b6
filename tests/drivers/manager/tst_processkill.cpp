/*
 * Tests the Platform process lookup and kill functions against fake driver programs that
 * FakeDriverDir installs in a temporary directory. Each test installs programs under run-unique
 * names, starts them as QProcess children through start(), and then checks which pids
 * findProcessesByName and findProcesses report and which of them killProcessesByName,
 * killProcesses and killProcess end, using isProcessAlive to decide. init gives every test
 * function a fresh FakeDriverDir. cleanup kills and waits for every child that was started, and
 * only then drops the directory, so no test leaks a process into the next one.
 */
#include "fakedrivers.h"

#include "platform/process/processkill.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QtTest>

#include <memory>
#include <unistd.h>

// Names unique to this run, so that nothing of a parallel run is touched.
static QString uniqueName(const char *tag)
{
    // The pid keeps names apart between concurrent runs: pid 4242 with tag "a" gives "zdk4242a".
    return QStringLiteral("zdk%1%2")
        .arg(QCoreApplication::applicationPid())
        .arg(QLatin1String(tag));
}

class tst_ProcessKill : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void killsOnlyNamedProcesses();
    void directoryNarrowsTheMatch();
    void argumentDirectoryPicksOneProject();
    void matchesProgramsStartedThroughLinks();
    void killOneProcessChecksItsName();
    void neverKillsTheCaller();

private:
    // Starts a child that m_procs keeps until cleanup, or returns nullptr when it fails to start.
    QProcess *start(const QString &program, const QStringList &args = QStringList());
    // Asks the platform layer and not QProcess, so the check is the same one the kill functions
    // rely on.
    static bool gone(QProcess *p) { return !Platform::isProcessAlive(p->processId()); }

    // Recreated for each test function; holds the installed programs that the children run from.
    std::unique_ptr<FakeDriverDir> m_fake;
    // Every child started in the current test function, owned here so that cleanup can end them
    // all.
    std::vector<std::unique_ptr<QProcess>> m_procs;
};

void tst_ProcessKill::init()
{
    // A directory that could not be made fails the test function before any program is installed.
    m_fake = std::make_unique<FakeDriverDir>();
    QVERIFY(m_fake->isValid());
}

void tst_ProcessKill::cleanup()
{
    // Dead children are killed too; that is harmless, and waitForFinished reaps them so none stays
    // a zombie.
    for (auto &p : m_procs) {
        p->kill();
        p->waitForFinished(5000);
    }
    m_procs.clear();
    // Dropped only after the loop above, once the programs in it are no longer running.
    m_fake.reset();
}

QProcess *tst_ProcessKill::start(const QString &program, const QStringList &args)
{
    auto p = std::make_unique<QProcess>();
    p->start(program, args);
    // A failed start destroys the QProcess with the unique_ptr, so the caller's QVERIFY on the
    // pointer fails.
    if (!p->waitForStarted(20000))
        return nullptr;
    m_procs.push_back(std::move(p));
    return m_procs.back().get();
}

// Starts two copies of a, one of b and one of c; c is never named, so it must survive both the
// search and the kill.
void tst_ProcessKill::killsOnlyNamedProcesses()
{
    const QString a = uniqueName("a"), b = uniqueName("b"), c = uniqueName("c");
    QVERIFY(m_fake->install({a, b, c}));
    const QDir app(m_fake->appDir());
    QProcess *pa1 = start(app.filePath(a));
    QProcess *pa2 = start(app.filePath(a));
    QProcess *pb = start(app.filePath(b));
    QProcess *pc = start(app.filePath(c));
    QVERIFY(pa1 && pa2 && pb && pc);

    QList<qint64> expected {pa1->processId(), pa2->processId(), pb->processId()};
    // A name with no running process adds nothing to the result and causes no error.
    QList<qint64> found = Platform::findProcessesByName({a, b, uniqueName("none")});
    std::sort(expected.begin(), expected.end());
    std::sort(found.begin(), found.end());
    QCOMPARE(found, expected);

    // An empty directory puts no restriction on where the executables live; the kill waits up to
    // 20 s for the processes to end.
    const Platform::ProcessKillResult r = Platform::killProcessesByName({a, b}, QString(), 20000);
    QVERIFY(r.ok());
    QList<qint64> killed = r.killed;
    std::sort(killed.begin(), killed.end());
    QCOMPARE(killed, expected);
    // The killed ones are our children: until reaped they are zombies,
    // which already count as gone.
    QVERIFY(gone(pa1) && gone(pa2) && gone(pb));
    QVERIFY(!gone(pc));
    QCOMPARE(pc->state(), QProcess::Running);

    // A name with no process gives an empty kill list, and an empty name list finds nothing at
    // all.
    QVERIFY(Platform::killProcessesByName({uniqueName("none")}).killed.isEmpty());
    QVERIFY(Platform::findProcessesByName({}).isEmpty());
}

// The same program name is installed in two directories, so only the directory can tell the two
// processes apart.
void tst_ProcessKill::directoryNarrowsTheMatch()
{
    const QString name = uniqueName("d");
    const QString other = m_fake->path() + QStringLiteral("/other");
    QVERIFY(m_fake->install({name}));
    QVERIFY(m_fake->install({name}, other));
    QProcess *mine = start(QDir(m_fake->appDir()).filePath(name));
    QProcess *theirs = start(QDir(other).filePath(name));
    QVERIFY(mine && theirs);

    // The directory given with a trailing separator and a detour still matches.
    const QString dir = m_fake->path() + QStringLiteral("/other/../app/");
    // The path "<fake>/other/../app/" has to resolve to the app directory before it is compared,
    // or mine would not be found.
    QCOMPARE(Platform::findProcessesByName({name}, dir), QList<qint64> {mine->processId()});
    QVERIFY(Platform::killProcessesByName({name}, dir, 20000).ok());
    QVERIFY(gone(mine));
    QVERIFY(!gone(theirs));

    // A directory that does not exist matches no process.
    QVERIFY(
        Platform::findProcessesByName({name}, m_fake->path() + QStringLiteral("/none")).isEmpty());
}

// The argument directory selects by the paths in the command line: north and northGroup name ini
// files under north/tmp, south names one elsewhere, relative names only a relative path, and bare
// has no arguments at all.
void tst_ProcessKill::argumentDirectoryPicksOneProject()
{
    // Two servers on one machine run the same driver program, each with the
    // ini files of its own project.
    const QString name = uniqueName("p");
    QVERIFY(m_fake->install({name}));
    const QDir root(m_fake->path());
    QVERIFY(root.mkpath(QStringLiteral("north/tmp")) && root.mkpath(QStringLiteral("south/tmp")));
    // The link n points to north, so the query can reach the same files by a path that no command
    // line contains.
    QVERIFY(
        QFile::link(root.filePath(QStringLiteral("north")), root.filePath(QStringLiteral("n"))));
    const QString program = QDir(m_fake->appDir()).filePath(name);
    QProcess *north = start(program, {root.filePath(QStringLiteral("north/tmp/Plant.ini")), "1"});
    QProcess *northGroup = start(program,
        {root.filePath(QStringLiteral("north/tmp/A.ini")),
            root.filePath(QStringLiteral("north/tmp/B.ini"))});
    QProcess *south = start(program, {root.filePath(QStringLiteral("south/tmp/Plant.ini")), "1"});
    QProcess *relative = start(program, {QStringLiteral("tmp/Plant.ini"), "1"});
    QProcess *bare = start(program);
    QVERIFY(north && northGroup && south && relative && bare);

    Platform::ProcessQuery query;
    query.names = QStringList {name};
    query.executableDirectory = m_fake->appDir();
    // The directory as the server builds it: with a trailing separator, and
    // through a link the command lines do not use.
    query.argumentDirectory = root.filePath(QStringLiteral("n/tmp/"));
    QList<qint64> expected {north->processId(), northGroup->processId()};
    // northGroup matches although both of its arguments are ini paths, and north matches although
    // its second argument is "1".
    QList<qint64> found = Platform::findProcesses(query);
    std::sort(expected.begin(), expected.end());
    std::sort(found.begin(), found.end());
    QCOMPARE(found, expected);

    QVERIFY(Platform::killProcesses(query, 20000).ok());
    QVERIFY(gone(north) && gone(northGroup));
    QVERIFY(!gone(south) && !gone(relative) && !gone(bare));

    // An argument directory that no process uses, and that does not exist, matches nothing.
    query.argumentDirectory = root.filePath(QStringLiteral("east/tmp"));
    QVERIFY(Platform::findProcesses(query).isEmpty());
}

void tst_ProcessKill::matchesProgramsStartedThroughLinks()
{
    const QString target = uniqueName("t");
    const QString link = uniqueName("l");
    QVERIFY(m_fake->install({target}));
    const QDir app(m_fake->appDir());
    // The program is started through a symbolic link, so the link name and the target name of the
    // same process differ.
    QVERIFY(QFile::link(app.filePath(target), app.filePath(link)));
    QProcess *p = start(app.filePath(link));
    QVERIFY(p);
    // The executable is the target, the command name is the link's.
    QCOMPARE(Platform::findProcessesByName({link}), QList<qint64> {p->processId()});
    QCOMPARE(Platform::findProcessesByName({target}), QList<qint64> {p->processId()});
    // Killing by the link name reaches the process whose executable is the target.
    QVERIFY(Platform::killProcessesByName({link}, QString(), 20000).ok());
    QVERIFY(gone(p));
}

// killProcess checks the name of the program behind the pid before it signals, and then reports
// success or failure.
void tst_ProcessKill::killOneProcessChecksItsName()
{
    const QString name = uniqueName("o");
    QVERIFY(m_fake->install({name}));
    QProcess *p = start(QDir(m_fake->appDir()).filePath(name));
    QVERIFY(p);
    const qint64 pid = p->processId();

    // A remembered pid that now runs something else is left alone.
    QVERIFY(Platform::killProcess(pid, uniqueName("else")));
    QVERIFY(Platform::isProcessAlive(pid));

    QVERIFY(Platform::killProcess(pid, name, 20000));
    QVERIFY(!Platform::isProcessAlive(pid));
    QVERIFY(p->waitForFinished(20000));
    // The child ended from a signal, not from exiting on its own, so QProcess reports a crash
    // exit.
    QCOMPARE(p->exitStatus(), QProcess::CrashExit);
    // Gone already: nothing to do, and still a success.
    QVERIFY(Platform::killProcess(pid, name));
    // Pid 0 is refused outright, whatever name is given.
    QVERIFY(!Platform::killProcess(0, name));
}

// The test's own program name matches its own pid, yet neither the search nor the kill may include
// it.
void tst_ProcessKill::neverKillsTheCaller()
{
    const QString self = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    QVERIFY(!Platform::findProcessesByName({self}).contains(QCoreApplication::applicationPid()));
    QVERIFY(!Platform::killProcess(QCoreApplication::applicationPid(), self));
    QVERIFY(Platform::isProcessAlive(QCoreApplication::applicationPid()));
}

QTEST_GUILESS_MAIN(tst_ProcessKill)
#include "tst_processkill.moc"
