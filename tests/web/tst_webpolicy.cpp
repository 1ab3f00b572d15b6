// The login rules that the project switches on ("enableBlacklistUserAfterFail",
// "dontAllowMultipleConnect" in appsettings), on the real server. These
// switches are read when the window's security pages are made, so this
// server runs with its window (offscreen), on the certificate it makes
// for itself, which the clients verify.

#include "e2e/plantfixture.h"
#include "web/webclient.h"

#include <QtTest>

#include <memory>

using namespace WebTest;
using PlantFixture::WaitMs;

// Both slots share the one server that initTestCase starts, and they run in the order they are
// declared.
class tst_WebPolicy : public QObject {
    Q_OBJECT

private:
    // Each call opens a new connection named "policy" to demo.db. It returns the first column of
    // the first row, or an invalid QVariant if opening, running or fetching fails. The inner scope
    // ends the QSqlDatabase handle before removeDatabase, because Qt warns when a connection is
    // removed while still in use.
    QVariant mainValue(const QString &sql);
    bool execMain(const QStringList &statements);

    PlantFixture::Plant m_plant;
    WebTest::Server m_web;
    // Kept as a member so that cleanupTestCase can kill it if the slot that starts it ends early.
    QProcess m_watch; // a TLS client session kept open

private slots:
    void initTestCase();
    void cleanupTestCase();
    void thirdWrongPasswordBlacklistsTheAddress();
    void oneSessionPerUserAcrossBothWaysIn();
};

QVariant tst_WebPolicy::mainValue(const QString &sql)
{
    QVariant result;
    {
        QSqlDatabase db
            = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("policy"));
        db.setDatabaseName(m_plant.projectDir() + QStringLiteral("/demo.db"));
        // Lets the read wait up to ten seconds while the running server holds a lock on the file.
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000"));
        if (db.open()) {
            QSqlQuery q(db);
            if (q.exec(sql) && q.next())
                result = q.value(0);
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("policy"));
    return result;
}

// The && stops running statements after the first one that fails. The result is false if the open
// or any statement failed.
bool tst_WebPolicy::execMain(const QStringList &statements)
{
    bool ok = true;
    {
        QSqlDatabase db
            = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("policy"));
        db.setDatabaseName(m_plant.projectDir() + QStringLiteral("/demo.db"));
        ok = db.open();
        for (const QString &sql : statements)
            ok = ok && QSqlQuery(db).exec(sql);
    }
    QSqlDatabase::removeDatabase(QStringLiteral("policy"));
    return ok;
}

void tst_WebPolicy::initTestCase()
{
    QVERIFY(m_plant.startSimulator());
    QVERIFY(m_plant.createDemoProject());
    m_web.port = PlantFixture::freePort();
    const QString dir = m_plant.projectDir();
    // Rights -1 are given to every user, so any refusal below comes from the login rules and not
    // from missing rights.
    for (const char *user : {"op", "tls", "webonly"})
        QVERIFY(m_plant.runTool({"user", dir, user, "--password", "pw", "--rights", "-1"}));
    QVERIFY(m_plant.runTool(
        {"settings", dir, QStringLiteral("Web/Listen=127.0.0.1:%1").arg(m_web.port)}));
    // Deleting first leaves exactly one row for each switch, whatever the demo project held
    // before.
    QVERIFY(execMain({"DELETE FROM appsettings WHERE code IN ('enableBlacklistUserAfterFail', "
                      "'dontAllowMultipleConnect')",
        "INSERT INTO appsettings (code, value) VALUES ('enableBlacklistUserAfterFail', 'true')",
        "INSERT INTO appsettings (code, value) VALUES ('dontAllowMultipleConnect', 'true')"}));

    QProcessEnvironment env = m_plant.environment();
    // offscreen lets the server build its window without a display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    m_plant.server.setProcessEnvironment(env);
    m_plant.server.start(QStringLiteral(ZD_BIN_DIR "/zuziriderazu"), {"-dir", dir, "-start"});
    QVERIFY(m_plant.server.waitForStarted(WaitMs));
    // The certificate this installation made for itself at its first start.
    const QString certificate = m_plant.settingsDir() + QStringLiteral("/zuziriderazu-tls.crt");
    // The certificate appears only after the server has started. Its file is polled until it can
    // be loaded, and then the open openapi.json route is polled until the server answers.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(certificate), WaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(
        !(m_web.trust = QSslCertificate::fromPath(certificate)).isEmpty(), WaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(
        m_web.client()->request("GET", "/api/openapi.json").status, 200, WaitMs);
}

void tst_WebPolicy::cleanupTestCase()
{
    if (m_watch.state() != QProcess::NotRunning) {
        m_watch.kill();
        m_watch.waitForFinished(WaitMs);
    }
    if (m_plant.server.state() != QProcess::NotRunning)
        QVERIFY(m_plant.stopServer());
}

void tst_WebPolicy::thirdWrongPasswordBlacklistsTheAddress()
{
    const QString source = QStringLiteral("127.0.0.2");
    QCOMPARE(m_web.login("op", "wrong", source).status, 401);
    QCOMPARE(m_web.login("op", "wrong", source).status, 401);
    const Response third = m_web.login("op", "wrong", source);
    QCOMPARE(third.status, 401);
    QVERIFY2(third.error().contains("temporarily blocked"), qPrintable(third.error()));
    // The blacklist row may be written after the reply, so the count is polled.
    QTRY_COMPARE_WITH_TIMEOUT(
        mainValue("SELECT count(*) FROM blacklist WHERE ip_addr = '127.0.0.2'").toInt(), 1, WaitMs);
    // The address is refused now, whatever it asks, the right password too.
    QTRY_COMPARE_WITH_TIMEOUT(m_web.login("op", "pw", source).error(),
        QStringLiteral("This IP address is blocked"), WaitMs);
    // Once blocked, the route that needs no login still answers 200, while login and the tag API
    // get 403.
    QCOMPARE(m_web.login("op", "pw", source).status, 403);
    QCOMPARE(m_web.client(source)->request("GET", "/api/openapi.json").status, 200);
    QCOMPARE(m_web.client(source)->request("GET", "/api/tags").status, 403);
    // Another address is not.
    QCOMPARE(m_web.login("op", "pw").status, 200);
}

void tst_WebPolicy::oneSessionPerUserAcrossBothWaysIn()
{
    // Web and web: the same address may, another may not.
    QCOMPARE(m_web.login("op", "pw", "127.0.0.1").status, 200);
    // The server's message is compared letter for letter.
    const Response other = m_web.login("op", "pw", "127.0.0.3");
    QCOMPARE(other.status, 403);
    QCOMPARE(other.error(), QStringLiteral("There is an existing sesion with this username"));

    // A TLS client session of "tls" from 127.0.0.1 keeps the web out elsewhere.
    m_watch.setProcessEnvironment(m_plant.environment());
    m_watch.setProcessChannelMode(QProcess::MergedChannels);
    m_watch.start(QStringLiteral(ZD_BIN_DIR "/zd-client"),
        {"--port", QString::number(m_plant.clientPort), "--user", "tls", "--password", "pw",
            "watch", "1", "--interval", "1000"});
    QVERIFY(m_watch.waitForStarted(WaitMs));
    // Waiting for the first output or an exit and then requiring Running makes a refused client
    // login fail here, and not pass as a false 403 below.
    QTRY_VERIFY_WITH_TIMEOUT(
        m_watch.bytesAvailable() > 0 || m_watch.state() == QProcess::NotRunning, WaitMs);
    QCOMPARE(m_watch.state(), QProcess::Running);
    QCOMPARE(m_web.login("tls", "pw", "127.0.0.3").status, 403);

    // A web session of "webonly" from 127.0.0.3 keeps the TLS client out here.
    QCOMPARE(m_web.login("webonly", "pw", "127.0.0.3").status, 200);
    // A one-shot "read". Merging the channels finds the server's message on either stream.
    QProcess zd;
    zd.setProcessEnvironment(m_plant.environment());
    zd.setProcessChannelMode(QProcess::MergedChannels);
    zd.start(QStringLiteral(ZD_BIN_DIR "/zd-client"),
        {"--port", QString::number(m_plant.clientPort), "--user", "webonly", "--password", "pw",
            "read", "1"});
    QVERIFY(zd.waitForFinished(WaitMs));
    const QByteArray said = zd.readAll();
    QVERIFY2(zd.exitCode() != 0, said.constData());
    QVERIFY2(said.contains("existing sesion"), said.constData());
}

QTEST_GUILESS_MAIN(tst_WebPolicy)
#include "tst_webpolicy.moc"
