// The real program, started headless: configuration messages, single
// instance, SIGTERM/SIGINT shutdown, watchdog file, settings and language.

#include <QProcess>
#include <QTcpServer>
#include <QtTest>

#include <csignal>

namespace {

// ZD_BIN_DIR must expand to a string literal, because the preprocessor joins it with the literal
// that follows.
const QString program = QStringLiteral(ZD_BIN_DIR "/zuziriderazu");
// Every wait in the file uses this limit: output polling, stopping, and the kill in the
// destructor.
const int timeoutMs = 60000;

// Listening on port 0 lets the system pick a free localhost port. The listener closes when probe
// leaves scope, so the number is free for the server to use. It returns 0 if listen fails, which
// init checks.
quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Runs one copy of the program with its own config home and guard port, and collects everything it
// writes to stdout in out.
class Server {
public:
    Server(const QString &home, quint16 guardPort)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Settings, watchdog and locale files all resolve under the test's temporary home, which
        // is why the later paths start with m_home.
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home);
        // Both servers in secondInstance get the same port, and the second must see the first. A
        // fresh port per test function keeps servers from different tests apart.
        env.insert(QStringLiteral("ZD_INSTANCE_PORT"), QString::number(guardPort));
        env.remove(QStringLiteral("QT_QPA_PLATFORM")); // -headless must choose it
        process.setProcessEnvironment(env);
        // The slot only runs while an event loop turns, which QTRY_VERIFY_WITH_TIMEOUT and qWait
        // provide.
        QObject::connect(&process, &QProcess::readyReadStandardOutput,
            [this] { out += QString::fromLocal8Bit(process.readAllStandardOutput()); });
    }
    // A test that fails part way still leaves no server behind. kill() sends SIGKILL, so the
    // program gets no chance to clean up here.
    ~Server()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(timeoutMs);
        }
    }
    void start(const QStringList &args) { process.start(program, args); }
    // Sends the signal with POSIX kill, not QProcess::terminate, so SIGINT can be tested too. It
    // returns false if the process has not finished within timeoutMs; callers check exit status
    // and code themselves.
    bool stop(int signalNumber = SIGTERM)
    {
        ::kill(pid_t(process.processId()), signalNumber);
        return process.waitForFinished(timeoutMs);
    }
    // Drains bytes the slot has not read yet, so callers that poll without an event loop still see
    // fresh output.
    QString output()
    {
        out += QString::fromLocal8Bit(process.readAllStandardOutput());
        return out;
    }

    QProcess process;
    QString out;
};

} // namespace

class tst_Headless : public QObject {
    Q_OBJECT
private slots:
    void init();
    void missingConfiguration();
    void projectSelectedAndSigterm();
    void sigintShutsDown();
    void secondInstance();
    void language_data();
    void language();

private:
    void writeIni(const QString &name);
    // QScopedPointer lets init replace the directories for every run; reset deletes the old
    // QTemporaryDir, which removes it from disk.
    QScopedPointer<QTemporaryDir> m_home;
    QScopedPointer<QTemporaryDir> m_dir;
    quint16 m_guardPort = 0;
};

// Runs before each test function and each data row, giving every run a fresh home, project
// directory and guard port.
void tst_Headless::init()
{
    QVERIFY(QFileInfo(program).isExecutable());
    m_home.reset(new QTemporaryDir);
    m_dir.reset(new QTemporaryDir);
    m_guardPort = freePort();
    QVERIFY(m_guardPort != 0);
}

void tst_Headless::writeIni(const QString &name)
{
    // The QSettings object writes the file when it is destroyed at the end of this function, so
    // the file exists before any server starts. The tests then expect the name in lower case, e.g.
    // "LineOne" becomes "lineone" and lineone.db.
    QSettings ini(m_dir->filePath(QStringLiteral("QuorvaneScada.ini")), QSettings::IniFormat);
    ini.setValue(
        QStringLiteral("EtiketDosyasi/EtiketFile"), QString(name + QStringLiteral(".tcf")));
    ini.setValue(QStringLiteral("Proje/DB_TYPE"), 0);
}

void tst_Headless::missingConfiguration()
{
    Server s(m_home->path(), m_guardPort);
    s.start({QStringLiteral("-headless"), QStringLiteral("-dir"), m_dir->path()});
    QTRY_VERIFY_WITH_TIMEOUT(
        s.output().contains(QStringLiteral("project file not found here")), timeoutMs);
    // Matches one whole log line: the [ERR] tag, a dd.mm.yyyy date, a time, the quoted path ending
    // in QuorvaneScada.ini, and the message with two trailing spaces. MultilineOption makes ^ and
    // $ match at each line of the collected output.
    const QRegularExpression line(
        QStringLiteral(
            R"(^\[ERR\] \d\d\.\d\d\.\d{4} , \d\d:\d\d:\d\d " .*/QuorvaneScada\.ini "   : project file not found here  $)"),
        QRegularExpression::MultilineOption);
    QVERIFY2(line.match(s.output()).hasMatch(), qPrintable(s.output()));
    // NoProject: the server stays up and waits, with nothing else to report.
    QTest::qWait(500);
    QCOMPARE(s.process.state(), QProcess::Running);
    QVERIFY(!s.output().contains(QStringLiteral("Cannot connect database")));
    QVERIFY(s.stop());
    QCOMPARE(s.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(s.process.exitCode(), 0);
}

void tst_Headless::projectSelectedAndSigterm()
{
    writeIni(QStringLiteral("LineOne"));
    Server s(m_home->path(), m_guardPort);
    // With -uid 4242 the watchdog file becomes Quorvane/4242 under the home, checked further down.
    s.start({QStringLiteral("-headless"), QStringLiteral("-dir"), m_dir->path(),
        QStringLiteral("-uid"), QStringLiteral("4242")});
    // A SQLite project gets its database at the first connect: the server
    // reaches the state that database allows.
    QTRY_VERIFY_WITH_TIMEOUT(s.output().contains(QStringLiteral("All Init Done")), timeoutMs);
    const QString out = s.output();
    QVERIFY2(out.contains(QStringLiteral("[OK ]"))
            && out.contains(QStringLiteral("ini file found : ") + m_dir->path()),
        qPrintable(out));
    QVERIFY(out.contains(QStringLiteral("< lineone > project selected")));
    QVERIFY(out.contains(QStringLiteral("DB Server Init OK")));
    QVERIFY(!out.contains(QStringLiteral("Server will not start!")));
    QVERIFY(QFile::exists(m_dir->filePath(QStringLiteral("lineone.db"))));
    // No screen, no GUI application: no platform plugin was ever loaded.
    QFile maps(QStringLiteral("/proc/%1/maps").arg(s.process.processId()));
    QVERIFY(maps.open(QIODevice::ReadOnly));
    QVERIFY(!maps.readAll().contains("/platforms/"));

    const QString watchdog = m_home->filePath(QStringLiteral("Quorvane/4242"));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(watchdog), timeoutMs);

    QVERIFY(s.stop(SIGTERM));
    QCOMPARE(s.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(s.process.exitCode(), 0);
    QFile f(watchdog);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // After SIGTERM the watchdog file must hold exactly these bytes, with no newline.
    QCOMPARE(f.readAll(), QByteArray("SERVER_STOPPED"));

    // Settings are saved per lower-cased project name. The expected values are the user postgres,
    // port 3344 and the full path of the created .db file.
    const QString settingsFile
        = m_home->filePath(QStringLiteral("Quorvane/ScadaServer/lineone.ini"));
    QVERIFY(QFile::exists(settingsFile));
    QSettings saved(settingsFile, QSettings::IniFormat);
    QCOMPARE(
        saved.value(QStringLiteral("Login/DbUserName")).toString(), QStringLiteral("postgres"));
    QCOMPARE(saved.value(QStringLiteral("Connection/Port")).toInt(), 3344);
    QCOMPARE(saved.value(QStringLiteral("Login/DbName")).toString(),
        m_dir->path() + QStringLiteral("/lineone.db"));
}

void tst_Headless::sigintShutsDown()
{
    writeIni(QStringLiteral("ctrlc"));
    Server s(m_home->path(), m_guardPort);
    s.start({QStringLiteral("-headless"), QStringLiteral("-dir"), m_dir->path()});
    // Only "project selected" is awaited, so SIGINT can arrive before initialisation ends; the
    // settings file must still be written.
    QTRY_VERIFY_WITH_TIMEOUT(s.output().contains(QStringLiteral("project selected")), timeoutMs);
    QVERIFY(s.stop(SIGINT));
    QCOMPARE(s.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(s.process.exitCode(), 0);
    QVERIFY(QFile::exists(m_home->filePath(QStringLiteral("Quorvane/ScadaServer/ctrlc.ini"))));
}

void tst_Headless::secondInstance()
{
    writeIni(QStringLiteral("first"));
    Server first(m_home->path(), m_guardPort);
    first.start({QStringLiteral("-headless"), QStringLiteral("-dir"), m_dir->path()});
    QTRY_VERIFY_WITH_TIMEOUT(
        first.output().contains(QStringLiteral("project selected")), timeoutMs);

    // An empty directory: had the second server carried on, it would have logged "project file not
    // found", which is checked below.
    QTemporaryDir otherDir;
    Server second(m_home->path(), m_guardPort);
    second.start({QStringLiteral("-headless"), QStringLiteral("-dir"), otherDir.path(),
        QStringLiteral("-uid"), QStringLiteral("5")});
    // The second copy must exit by itself, with a normal exit and code 0.
    QVERIFY(second.process.waitForFinished(timeoutMs));
    QCOMPARE(second.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.process.exitCode(), 0);
    QVERIFY(second.output().contains(
        QStringLiteral("There is a server instance already running. Check system tray icon.")));
    // It changed nothing: no watchdog, no console, the first one still runs.
    QVERIFY(!QFile::exists(m_home->filePath(QStringLiteral("Quorvane/5"))));
    QVERIFY(!second.output().contains(QStringLiteral("project file not found")));
    QCOMPARE(first.process.state(), QProcess::Running);
    QVERIFY(first.stop());
    QCOMPARE(first.process.exitCode(), 0);
}

void tst_Headless::language_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("expected");
    // The project is named "tr" by writeIni below, so the Turkish line reads "< tr > projesi
    // seçildi".
    QTest::newRow("turkish") << QStringLiteral("tr") << QStringLiteral("< tr > projesi seçildi");
    // No translation file exists for "xx", so the server reports the missing .qm file instead.
    QTest::newRow("missing file") << QStringLiteral("xx")
                                  << QStringLiteral("lang/zuziriderazu_xx.qm is not found");
}

void tst_Headless::language()
{
    QFETCH(QString, code);
    QFETCH(QString, expected);
    {
        QSettings locale(
            m_home->filePath(QStringLiteral("QUORVANE/LocaleSettings.ini")), QSettings::IniFormat);
        locale.setValue(QStringLiteral("Other/Language"), code);
    }
    writeIni(QStringLiteral("tr"));
    Server s(m_home->path(), m_guardPort);
    s.start({QStringLiteral("-headless"), QStringLiteral("-dir"), m_dir->path()});
    QTRY_VERIFY_WITH_TIMEOUT(s.output().contains(expected), timeoutMs);
    // The translated message is logged at [INF] level; the missing translation is logged at [ERR].
    if (code == QLatin1String("tr"))
        QVERIFY(s.output().contains(QStringLiteral("[INF]")));
    else
        QVERIFY(s.output().contains(QStringLiteral("[ERR]")));
    QVERIFY(s.stop());
}

// QTEST_GUILESS_MAIN creates a QCoreApplication, which gives QProcess and QTcpServer an event loop
// without any GUI.
QTEST_GUILESS_MAIN(tst_Headless)
#include "tst_headless.moc"
