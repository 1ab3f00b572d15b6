// The project's login rules enforced by a headless server, the way the
// service runs: stored before the start, or changed in the table while it
// runs (then within a version check, about 5 s).

#include "plantfixture.h"

using namespace PlantFixture;

// Each test function sets the rules it needs and starts the server itself; cleanup stops the
// server and clears the lists and rules again, so every case and every data row begins from the
// same project.
class tst_LoginPolicy : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void blacklistAfterThreeFailures_data();
    void blacklistAfterThreeFailures();
    void oneConnectionPerUser_data();
    void oneConnectionPerUser();
    void whitelist();

private:
    // zd-client read 1 as USER from the local address FROM; its exit code.
    int login(const QString &password, const QString &from = QString(),
        const QString &user = QStringLiteral("operator"));
    bool setPolicy(const QString &key, bool on);
    // A statement on the project database, the server stopped or not.
    bool execProject(const QString &sql);
    QVariant projectValue(const QString &sql);

    Plant m_plant;
};

void tst_LoginPolicy::initTestCase()
{
    QVERIFY(m_plant.startSimulator());
    QVERIFY(m_plant.createDemoProject());
    QVERIFY(m_plant.runTool(
        {"user", m_plant.projectDir(), "operator", "--password", "op-pw", "--rights", "-1"}));
    QVERIFY(m_plant.runTool(
        {"user", m_plant.projectDir(), "viewer", "--password", "view-pw", "--rights", "-1"}));
}

void tst_LoginPolicy::cleanup()
{
    // The server is stopped before the tables and settings change, so the next case's server reads
    // them fresh at its start.
    if (m_plant.server.state() != QProcess::NotRunning)
        QVERIFY(m_plant.stopServer());
    // Each case starts from a project without rules and lists.
    QVERIFY(execProject(QStringLiteral("DELETE FROM blacklist")));
    QVERIFY(execProject(QStringLiteral("DELETE FROM failedlogins")));
    QVERIFY(execProject(QStringLiteral("DELETE FROM whitelist")));
    QVERIFY(setPolicy(QStringLiteral("enableBlacklistUserAfterFail"), false));
    QVERIFY(setPolicy(QStringLiteral("dontAllowMultipleConnect"), false));
    QVERIFY(m_plant.runTool(
        {"settings", m_plant.projectDir(), "SECURITY/security_whitelisting=false"}));
}

int tst_LoginPolicy::login(const QString &password, const QString &from, const QString &user)
{
    QStringList args {"--port", QString::number(m_plant.clientPort), "--user", user, "--password",
        password, "--timeout", "15000"};
    if (!from.isEmpty())
        args << "--bind" << from;
    args << "read"
         << "1";
    QProcess client;
    client.setProcessEnvironment(m_plant.environment());
    client.start(QStringLiteral(ZD_BIN_DIR "/zd-client"), args);
    // A client still running after WaitMs gives -1, which the callers count as a refusal like any
    // other non-zero code.
    if (!client.waitForFinished(WaitMs))
        return -1;
    return client.exitCode();
}

// Writes key=true or key=false through the tool's settings command and returns whether the tool
// succeeded.
bool tst_LoginPolicy::setPolicy(const QString &key, bool on)
{
    return m_plant.runTool({"settings", m_plant.projectDir(),
        QStringLiteral("%1=%2").arg(key, on ? QStringLiteral("true") : QStringLiteral("false"))});
}

// Each call opens a new named connection and removes it only after the inner block has destroyed
// the QSqlDatabase handle, so the same name can be added again on the next call without Qt
// reporting it still in use.
bool tst_LoginPolicy::execProject(const QString &sql)
{
    bool ok = false;
    const QString name = QStringLiteral("loginpolicy-project");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(
            QDir(m_plant.projectDir()).filePath(m_plant.projectName + QStringLiteral(".db")));
        // The busy timeout lets the statement wait up to 10 s for a running server's lock on the
        // file instead of failing at once.
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000"));
        if (db.open()) {
            QSqlQuery q(db);
            ok = q.exec(sql);
            if (!ok)
                qWarning().noquote() << sql << q.lastError().text();
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

// Returns the first column of the first row, or an invalid QVariant when the statement fails or
// yields no row, which toInt() reads as 0.
QVariant tst_LoginPolicy::projectValue(const QString &sql)
{
    QVariant value;
    const QString name = QStringLiteral("loginpolicy-project");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(
            QDir(m_plant.projectDir()).filePath(m_plant.projectName + QStringLiteral(".db")));
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000"));
        if (db.open()) {
            QSqlQuery q(db);
            if (q.exec(sql) && q.next())
                value = q.value(0);
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return value;
}

// The rule is either set with the tool before the server starts, or written into appsettings after
// it is running.
void tst_LoginPolicy::blacklistAfterThreeFailures_data()
{
    QTest::addColumn<bool>("changedWhileRunning");
    QTest::newRow("stored before the start") << false;
    QTest::newRow("changed in the table while running") << true;
}

void tst_LoginPolicy::blacklistAfterThreeFailures()
{
    QFETCH(bool, changedWhileRunning);
    if (!changedWhileRunning)
        QVERIFY(setPolicy(QStringLiteral("enableBlacklistUserAfterFail"), true));
    QVERIFY2(m_plant.startServer(), m_plant.out.constData());
    // A good login before any failure shows the address is accepted at first, so the later refusal
    // comes from the blacklist.
    QCOMPARE(login(QStringLiteral("op-pw")), 0);
    if (changedWhileRunning) {
        // Written by another tool: the server takes it at its next version check.
        QVERIFY(execProject(QStringLiteral("UPDATE appsettings SET value='true' WHERE "
                                           "code='enableBlacklistUserAfterFail'")));
        // 7 s is longer than the server's version check of about 5 s, so the changed rule is in
        // force before the failures start.
        QTest::qWait(7000);
    }

    for (int i = 0; i < 3; ++i)
        QVERIFY(login(QStringLiteral("wrong")) != 0);
    // The blacklist row can appear after the third client has exited, so the table is polled for
    // up to WaitMs.
    QVERIFY(QTest::qWaitFor(
        [&] {
            return projectValue(
                       QStringLiteral("SELECT COUNT(*) FROM blacklist WHERE ip_addr='127.0.0.1'"))
                       .toInt()
                > 0;
        },
        WaitMs));
    // The address is refused now, even with the right password.
    QVERIFY(login(QStringLiteral("op-pw")) != 0);
}

// Only the row with the rule on and the same user expects the second login to be refused.
void tst_LoginPolicy::oneConnectionPerUser_data()
{
    QTest::addColumn<bool>("rule");
    QTest::addColumn<QString>("secondUser");
    QTest::addColumn<bool>("secondAccepted");
    QTest::newRow("rule on, same user") << true << "operator" << false;
    QTest::newRow("rule on, another user") << true << "viewer" << true;
    QTest::newRow("rule off, same user") << false << "operator" << true;
}

void tst_LoginPolicy::oneConnectionPerUser()
{
    QFETCH(bool, rule);
    QFETCH(QString, secondUser);
    QFETCH(bool, secondAccepted);
    QVERIFY(setPolicy(QStringLiteral("dontAllowMultipleConnect"), rule));
    QVERIFY2(m_plant.startServer(), m_plant.out.constData());

    // The first session stays while the second logs in from another address.
    QProcess first;
    first.setProcessEnvironment(m_plant.environment());
    // watch keeps the first session logged in, reading tag 1 every 500 ms for 60 reads, about 30
    // s, long enough for the second login.
    first.start(QStringLiteral(ZD_BIN_DIR "/zd-client"),
        {"--port", QString::number(m_plant.clientPort), "--user", "operator", "--password", "op-pw",
            "watch", "1", "--interval", "500", "--count", "60"});
    QByteArray firstOut;
    // The first output line means the session is up; the wait also ends if the client exits early,
    // and the next check then fails with its error output.
    QVERIFY(QTest::qWaitFor(
        [&] {
            firstOut += first.readAllStandardOutput();
            return firstOut.contains('\n') || first.state() == QProcess::NotRunning;
        },
        WaitMs));
    QVERIFY2(first.state() == QProcess::Running, first.readAllStandardError().constData());

    const QString password = secondUser == QLatin1String("viewer") ? QStringLiteral("view-pw")
                                                                   : QStringLiteral("op-pw");
    QCOMPARE(login(password, QStringLiteral("127.0.0.2"), secondUser) == 0, secondAccepted);
    // The watching client is ended here so it does not outlive the case; cleanup then stops the
    // server.
    first.kill();
    first.waitForFinished(WaitMs);
}

void tst_LoginPolicy::whitelist()
{
    QVERIFY(
        m_plant.runTool({"settings", m_plant.projectDir(), "SECURITY/security_whitelisting=true"}));
    // Whitelisting and the listed address are both written while no server runs, so the server has
    // them from its start.
    QVERIFY(execProject(QStringLiteral("INSERT INTO whitelist (ip_addr) VALUES ('127.0.0.2')")));
    QVERIFY2(m_plant.startServer(), m_plant.out.constData());
    // The server's own host (127.0.0.1) always passes; others only if listed.
    QVERIFY(login(QStringLiteral("op-pw"), QStringLiteral("127.0.0.3")) != 0);
    QCOMPARE(login(QStringLiteral("op-pw"), QStringLiteral("127.0.0.2")), 0);
}

QTEST_GUILESS_MAIN(tst_LoginPolicy)
#include "tst_loginpolicy.moc"
