// The web API against the real server: zuziriderazu -headless -start on a
// SQLite project with a ModbusLink driver polling zd-modbus-sim, its
// certificate made by this test and verified by every client. Logins and
// their records, the flood limit, rights, a write reaching the device
// register, the live socket, an alarm acknowledged over the API, trends and
// reports equal to zd-client's, pages and components, a table of bad input
// answered while another session keeps receiving values, a client too slow
// to read, logout and the idle sweep.

#include "alarms/smtpfixture.h"
#include "e2e/plantfixture.h"
#include "web/webclient.h"

#include <QDomDocument>
#include <QJsonArray>
#include <QtTest>

#include <modbus/modbus.h>

#include <cmath>
#include <cstring>
#include <memory>

using namespace WebTest;
using PlantFixture::WaitMs;

namespace {

using Headers = QList<QPair<QByteArray, QByteArray>>;

// Builds the header list that get(), post() and liveSocket() send. An empty token still yields the
// header, with nothing after "Bearer ", which the server answers as not logged in.
Headers bearer(const QByteArray &token)
{
    return {{"Authorization", "Bearer " + token}};
}

// The value entries of a values message by id.
QMap<int, QJsonObject> valuesById(const QJsonObject &message)
{
    QMap<int, QJsonObject> byId;
    // A value entry without an "id" lands under key 0, because toInt() of a missing value is 0.
    // When an id appears twice, QMap::insert keeps the later entry, so duplicate checks must read
    // the raw array, as liveSocketSnapshotAndChanges() does.
    for (const QJsonValue &v : message.value(QStringLiteral("values")).toArray())
        byId.insert(v.toObject().value(QStringLiteral("id")).toInt(), v.toObject());
    return byId;
}

// Only the first child element with that name is returned. When there is none, the result is a
// null element.
QDomElement child(const QDomElement &e, const QString &name)
{
    return e.firstChildElement(name);
}

// The element is taken by value, but QDomElement is a shared handle, so the edit lands in the
// owning document. Every child node is removed first, nested elements included, and then exactly
// one text node is added.
void setText(QDomElement e, const QString &text)
{
    while (e.hasChildNodes())
        e.removeChild(e.firstChild());
    e.appendChild(e.ownerDocument().createTextNode(text));
}

} // namespace

// QtTest runs the private slots in the order they are declared here: initTestCase once, then init
// before each test function and each data row. State carries over from test to test: the server
// process, the session tokens, m_watcher and the clock m_sinceStart. logoutAndIdleSessionsEnd must
// stay last, because it waits until 80 s after the start and needs m_idle to have gone unused
// since initTestCase.
class tst_Web : public QObject {
    Q_OBJECT

private:
    // Each call opens a new connection. A client made inside an expression is destroyed at the end
    // of that statement, so callers that want to keep a connection must hold the unique_ptr.
    std::unique_ptr<Client> client(const QString &source = QString()) const
    {
        return m_web.client(source);
    }
    Response login(
        const QByteArray &user, const QByteArray &password, const QString &source = QString()) const
    {
        return m_web.login(user, password, source);
    }
    // Yields an empty QByteArray when the login is refused, because a missing "token" converts to
    // an empty string. Callers check isEmpty() for that reason.
    QByteArray token(const QByteArray &user, const QByteArray &password)
    {
        return login(user, password).json().value(QStringLiteral("token")).toString().toLatin1();
    }
    // Each request runs on a throwaway connection that carries the token as a bearer header, with
    // no cookie. The server's CSRF check is therefore never triggered here.
    Response get(const QByteArray &token, const QByteArray &path)
    {
        return client()->request("GET", path, QByteArray(), bearer(token));
    }
    Response post(const QByteArray &token, const QByteArray &path, const QByteArray &body)
    {
        return client()->request("POST", path, body, bearer(token));
    }
    // An open live socket of the session; null when the upgrade failed.
    std::unique_ptr<Client> liveSocket(const QByteArray &token, const Headers &extra = {})
    {
        // A non-empty extra list replaces the bearer header instead of adding to it. Callers that
        // pass extra headers must include their own credentials, as the cookie cases do.
        auto c = client();
        Headers h = extra.isEmpty() ? bearer(token) : extra;
        // 101 (Switching Protocols) is the only status taken as a successful WebSocket upgrade.
        // Anything else, including a refused origin, returns null.
        if (c->upgrade("/api/live", h).status != 101)
            return nullptr;
        return c;
    }
    // The file name follows from projectName, which createProject() sets to "demo", and from the
    // project directory of the plant fixture.
    QString mainDatabase() const { return m_plant.projectDir() + QStringLiteral("/demo.db"); }
    QVariant mainValue(const QString &sql) const;
    bool execMain(const QString &sql) const;
    double deviceSetpoint() const;
    // Writes the edited definitions, pages, component, users and settings into the project before
    // the server starts. Returns false on the first step that fails.
    bool createProject();
    // The watcher's next pushed change within a few seconds.
    bool watcherReceives();
    // Runs zd-client as user op against the TLS client port and asks for JSON output. Returns -1
    // when the process does not finish within WaitMs; in that case output is left untouched.
    int runClient(const QStringList &args, QByteArray *output);

    // Owns the simulator and server processes. Its ports and project name are filled in by
    // createProject().
    PlantFixture::Plant m_plant;
    zdtest::TestCa m_ca;
    WebTest::Server m_web;
    // Fresh tokens for op and viewer, replaced by init() before every test, so no test depends on
    // another test's session.
    QByteArray m_op;
    QByteArray m_viewer;
    // Logged in once in initTestCase and never used again until the idle check in the last test.
    QByteArray m_idle;
    // Started right after the server reports it is listening. Both the history range and the idle
    // wait are measured from this point.
    QElapsedTimer m_sinceStart;
    // One op session's live socket, opened lazily by watcherReceives() and kept across tests. It
    // shows that other clients keep getting values while one client misbehaves.
    std::unique_ptr<Client> m_watcher;

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void tlsHeadersAndDescription();
    void login_data();
    void login();
    void loginFloodIsAnswered429();
    void plainPasswordRowUpgraded();
    void cookieSessionsNeedTheCsrfHeader();
    void rightsHideTagsAndRefuseWrites();
    void writeReachesTheDevice();
    void liveSocketSnapshotAndChanges();
    void alarmAcknowledged();
    void historyEqualsZdClient();
    void pagesAndComponents();
    void badInput_data();
    void badInput();
    void slowClientIsClosed();
    void logoutAndIdleSessionsEnd();
};

QVariant tst_Web::mainValue(const QString &sql) const
{
    const QString name = QStringLiteral("web-main");
    QVariant result;
    {
        // The connection lives in an inner block so the QSqlDatabase handle is gone before
        // removeDatabase(); otherwise Qt warns that the connection is still in use. The busy
        // timeout waits up to 10 s when the running server holds a lock on the file.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(mainDatabase());
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000"));
        if (db.open()) {
            QSqlQuery q(db);
            // Only the first column of the first row is returned. A failed open, a failed query or
            // an empty result gives an invalid QVariant, which converts to 0 or an empty string.
            if (q.exec(sql) && q.next())
                result = q.value(0);
        }
    }
    QSqlDatabase::removeDatabase(name);
    return result;
}

bool tst_Web::execMain(const QString &sql) const
{
    const QString name = QStringLiteral("web-main-write");
    bool ok = false;
    {
        // Uses a connection name different from mainValue(), so a read and a write never share one
        // Qt connection. Returns false when either the open or the statement fails.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(mainDatabase());
        ok = db.open() && QSqlQuery(db).exec(sql);
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

double tst_Web::deviceSetpoint() const
{
    // Reads holding registers 0 and 1 straight from the simulator, bypassing the server. Returns
    // NaN when the connect or the read fails, and a NaN never equals a number in the comparisons
    // that use it.
    uint16_t regs[2] = {};
    modbus_t *ctx = modbus_new_tcp("127.0.0.1", m_plant.simPort);
    double result = std::nan("");
    if (ctx && modbus_connect(ctx) == 0 && modbus_read_registers(ctx, 0, 2, regs) == 2) {
        // The high word comes first. For example, regs {0x422A, 0x0000} give bits 0x422A0000,
        // which memcpy turns into the float 42.5.
        const quint32 bits = (quint32(regs[0]) << 16) | regs[1];
        float f;
        std::memcpy(&f, &bits, sizeof f);
        result = f;
    }
    // The context is closed and freed on both paths, whether the connect or read succeeded or not.
    if (ctx) {
        modbus_close(ctx);
        modbus_free(ctx);
    }
    return result;
}

int tst_Web::runClient(const QStringList &args, QByteArray *output)
{
    QProcess zd;
    // The plant's environment is used, presumably so the client resolves the same paths as the
    // server. Standard output is kept apart from standard error so the JSON parses cleanly.
    zd.setProcessEnvironment(m_plant.environment());
    zd.setProcessChannelMode(QProcess::SeparateChannels);
    zd.start(QStringLiteral(ZD_BIN_DIR "/zd-client"),
        QStringList {"--port", QString::number(m_plant.clientPort), "--ca-file", m_ca.caFile(),
            "--user", "op", "--password", "op-pw", "--json"}
            + args);
    if (!zd.waitForFinished(WaitMs))
        return -1;
    *output = zd.readAllStandardOutput();
    return zd.exitCode();
}

bool tst_Web::createProject()
{
    // The demo project with rights on two tags and a second alarm on the
    // setpoint (holding register 40001): tag 7 needs read right bit 3, a
    // write of tag 6 write right bit 2, alarm 2 read right bit 3.
    QFile demo(QStringLiteral(ZD_SOURCE_DIR "/demo/demo-project.xml"));
    QDomDocument doc;
    if (!demo.open(QIODevice::ReadOnly) || !doc.setContent(&demo))
        return false;
    // Edits the rights on tags 7 and 6 in place. The values 8 and 4 are single bits (1 << 3 and 1
    // << 2), so a user whose rights value is 1 has neither bit.
    const QDomNodeList tags = doc.elementsByTagName(QStringLiteral("Tag"));
    for (int i = 0; i < tags.size(); ++i) {
        const QDomElement tag = tags.at(i).toElement();
        const int id = child(tag, QStringLiteral("Id")).text().toInt();
        if (id == 7)
            setText(child(tag, QStringLiteral("ReadRight1")), QStringLiteral("8"));
        if (id == 6)
            setText(child(tag, QStringLiteral("WriteRight1")), QStringLiteral("4"));
    }
    // Points the first channel at the simulator's port so the driver polls the simulator started
    // in initTestCase.
    const QDomElement channel = doc.elementsByTagName(QStringLiteral("Channel")).at(0).toElement();
    setText(child(channel, QStringLiteral("ServerPORT")), QString::number(m_plant.simPort));
    const QDomElement alarm = doc.elementsByTagName(QStringLiteral("Alarm")).at(0).toElement();
    // Deep-copies the first alarm and changes its id, tag, limit and read right. Appending the
    // copy to the same parent means alarmAcknowledged() expects two registered alarms, the second
    // named "High setpoint".
    QDomElement second = alarm.cloneNode(true).toElement();
    setText(child(second, QStringLiteral("Id")), QStringLiteral("2"));
    setText(child(second, QStringLiteral("alarm_name")), QStringLiteral("High setpoint"));
    setText(child(second, QStringLiteral("tagID")), QStringLiteral("6"));
    setText(child(second, QStringLiteral("limitVal")), QStringLiteral("50"));
    setText(child(second, QStringLiteral("readRight1")), QStringLiteral("8"));
    alarm.parentNode().appendChild(second);
    QFile definitions(m_plant.path(QStringLiteral("web.xml")));
    if (!definitions.open(QIODevice::WriteOnly))
        return false;
    definitions.write(doc.toByteArray());
    definitions.close();

    // The ports are chosen here, before the settings command writes them into the project. The
    // project name must be set before projectDir() and mainDatabase() are used.
    m_plant.projectName = QStringLiteral("demo");
    m_plant.clientPort = PlantFixture::freePort();
    m_web.port = PlantFixture::freePort();
    const QString dir = m_plant.projectDir();
    // The project is created empty, then filled from the edited copy of the definitions rather
    // than the demo file itself.
    if (!m_plant.runTool({"create", dir, "--name", "demo"})
        || !m_plant.runTool({"import", dir, definitions.fileName()}))
        return false;
    // The demo page, the same page for bit 3 only, a component.
    QDir().mkpath(dir + QStringLiteral("/pages"));
    QDir().mkpath(dir + QStringLiteral("/components"));
    QFile page(QStringLiteral(ZD_SOURCE_DIR "/demo/pages/plant.sca"));
    if (!page.open(QIODevice::ReadOnly))
        return false;
    QByteArray xml = page.readAll();
    QFile plain(dir + QStringLiteral("/pages/plant.sca"));
    QFile secret(dir + QStringLiteral("/pages/secret.sca"));
    QFile component(dir + QStringLiteral("/components/pump.comx"));
    if (!plain.open(QIODevice::WriteOnly) || !secret.open(QIODevice::WriteOnly)
        || !component.open(QIODevice::WriteOnly))
        return false;
    // The plain copy is byte for byte the demo page. If either replaced string is not found,
    // replace() changes nothing and secret.sca would carry the same name and no access rights.
    plain.write(xml);
    xml.replace("<fileName>plant.sca</fileName>",
        "<fileName>secret.sca</fileName>\n  <pageAccessRights>8</pageAccessRights>");
    xml.replace("<pageName>Plant overview</pageName>", "<pageName>Secret</pageName>");
    secret.write(xml);
    // The Uid pump-01, the size 64×48 and the base64 SVG are exactly what pagesAndComponents()
    // reads back, both as JSON and as a raw image.
    component.write(
        "<Component><Name>Pump</Name><Category>Motors</Category><DefaultWidth>64</DefaultWidth>"
        "<DefaultHeight>48</DefaultHeight><Uid>pump-01</Uid><ImageList>"
        "<ImageData Suffix=\"svg\" Index=\"0\">"
        + QByteArray("<svg xmlns='http://www.w3.org/2000/svg'/>").toBase64()
        + "</ImageData></ImageList></Component>");
    plain.close();
    secret.close();
    component.close();
    // The steps are chained with &&, so the first failing tool call stops the rest. Rights -1 has
    // every bit set: -1 & 8 = 8 gives op tag 7, while viewer's 1 & 8 = 0 hides it. The idle user
    // is given no alarm access.
    return m_plant.runTool({"pack", dir})
        && m_plant.runTool(
            {"user", dir, "op", "--password", "op-pw", "--rights", "-1", "--alarms", "all"})
        && m_plant.runTool(
            {"user", dir, "viewer", "--password", "view-pw", "--rights", "1", "--alarms", "all"})
        && m_plant.runTool({"user", dir, "idle", "--password", "idle-pw", "--rights", "-1"})
        && m_plant.runTool({"user", dir, "gone", "--password", "gone-pw", "--inactive"})
        && m_plant.runTool({"user", dir, "legacy", "--password", "x", "--rights", "1"})
        && m_plant.runTool({"settings", dir,
            QStringLiteral("Connection/Port=%1").arg(m_plant.clientPort),
            "Connection/TlsCertificate=" + m_ca.certFile(), "Connection/TlsKey=" + m_ca.keyFile(),
            QStringLiteral("Web/Listen=127.0.0.1:%1").arg(m_web.port), "Web/IdleMinutes=1",
            "Web/SlowClientSeconds=2", "Web/AllowOrigins=https://hmi.example"})
        // An address on the blacklist before the start: the lists load then.
        && execMain(QStringLiteral("INSERT INTO blacklist (ip_addr) VALUES ('127.0.0.4')"));
}

void tst_Web::initTestCase()
{
    // The CA files must exist before anything trusts or serves them. Exactly one certificate is
    // expected in the CA file, and it becomes the only trust anchor of every Client.
    QVERIFY2(m_ca.isValid(), qPrintable(m_ca.error()));
    m_web.trust = QSslCertificate::fromPath(m_ca.caFile());
    QCOMPARE(m_web.trust.size(), 1);
    // The order matters: the simulator's port goes into the project, and the project must exist
    // before the server can start on it.
    QVERIFY(m_plant.startSimulator());
    QVERIFY(createProject());
    QVERIFY2(m_plant.startServer(), m_plant.out.right(3000).constData());
    // The server is used only after it logs this line; on failure the last 3000 bytes of output
    // are shown.
    QVERIFY2(m_plant.waitForOutput("Web API listening"), m_plant.out.right(3000).constData());
    m_sinceStart.start();
    // The idle session is taken right after start and then left alone, so by the last test it has
    // gone unused for more than a minute.
    m_idle = token("idle", "idle-pw");
    QVERIFY(!m_idle.isEmpty());
}

void tst_Web::init()
{
    // Sessions of their own for every test: [Web] IdleMinutes is 1 here.
    const Response op = login("op", "op-pw");
    // The op login is checked with its body shown, so a refused login reports the server's reason
    // instead of an empty token.
    QVERIFY2(op.status == 200, op.body.constData());
    m_op = op.json().value("token").toString().toLatin1();
    m_viewer = token("viewer", "view-pw");
    QVERIFY(!m_op.isEmpty() && !m_viewer.isEmpty());
}

void tst_Web::cleanupTestCase()
{
    // The watcher's socket is closed first so its session ends before the server is stopped.
    m_watcher.reset();
    m_plant.collect();
    if (qEnvironmentVariableIsSet("ZD_E2E_VERBOSE"))
        qDebug().noquote() << m_plant.out << m_plant.err;
    // The server must still be running at the end; if it exited during the tests, its standard
    // error is shown. A failing QVERIFY2 returns from this function.
    QVERIFY2(m_plant.server.state() == QProcess::Running, m_plant.err.right(3000).constData());
    if (m_plant.server.state() != QProcess::NotRunning) {
        QVERIFY(m_plant.stopServer());
        // After shutdown, no output line may be an error line that mentions the web API.
        for (const QByteArray &line : m_plant.out.split('\n'))
            QVERIFY2(!line.startsWith("[ERR]") || !line.contains("web API"), line.constData());
    }
}

void tst_Web::tlsHeadersAndDescription()
{
    // A client that does not trust the test's CA does not get through.
    Client untrusting(m_web.port, {});
    QVERIFY(!untrusting.connect());

    // TLS 1.3, and TLS 1.2 with AEAD ciphers only, as the client service
    // (openssl's own client; SECLEVEL=0 lets it offer what the server refuses).
    const auto handshake = [this](const QStringList &options) {
        // Output and errors are merged because s_client prints the negotiated cipher on either
        // channel. Closing the write channel gives s_client end of input, so it exits after the
        // handshake instead of waiting for typed input.
        QProcess openssl;
        openssl.setProcessChannelMode(QProcess::MergedChannels);
        openssl.start(QStringLiteral("openssl"),
            QStringList {"s_client", "-connect", QStringLiteral("127.0.0.1:%1").arg(m_web.port)}
                + options);
        openssl.closeWriteChannel();
        openssl.waitForFinished(30000);
        const QByteArray out = openssl.readAll();
        // A handshake counts as made only when a cipher line appears that is not "(NONE)"; a
        // timeout or refusal lacks that line.
        return out.contains("Cipher is ") && !out.contains("Cipher is (NONE)");
    };
    // TLS 1.3 and TLS 1.2 with ECDHE and AES-GCM must connect. TLS 1.2 with only CBC suites and
    // TLS 1.1 must not.
    QVERIFY(handshake({"-tls1_3"}));
    QVERIFY(handshake({"-tls1_2", "-cipher", "ECDHE+AESGCM"}));
    QVERIFY(!handshake({"-tls1_2", "-cipher", "ECDHE+AES+SHA1:ECDHE+AES+SHA256:ECDHE+AES+SHA384"}));
    QVERIFY(!handshake({"-tls1_1", "-cipher", "ALL@SECLEVEL=0"}));

    // The API description is fetched without any login. It must carry the security headers, and no
    // CORS header when no Origin is sent.
    const Response description = client()->request("GET", "/api/openapi.json");
    QCOMPARE(description.status, 200);
    QCOMPARE(description.header("content-security-policy"), QByteArray("default-src 'self'"));
    QVERIFY(description.header("strict-transport-security").startsWith("max-age="));
    QCOMPARE(description.header("x-content-type-options"), QByteArray("nosniff"));
    QCOMPARE(description.header("cache-control"), QByteArray("no-store"));
    QVERIFY(!description.headers.contains("access-control-allow-origin"));
    const QJsonObject doc = description.json();
    QVERIFY(doc.value("openapi").toString().startsWith("3."));
    const QJsonObject paths = doc.value("paths").toObject();
    // Every route of the API must appear in the description under exactly these path templates.
    for (const char *route : {"/api/login", "/api/logout", "/api/tags", "/api/values", "/api/write",
             "/api/alarms", "/api/alarms/ack", "/api/trend", "/api/report", "/api/pages",
             "/api/pages/{file}", "/api/components/{uid}", "/api/components/{uid}/images/{index}",
             "/api/live", "/api/openapi.json"})
        QVERIFY2(paths.contains(QLatin1String(route)), route);

    // Outside /api/ the browser screens, without a login, with the same
    // safety headers, revalidated by their ETag; nothing else.
    const Response page = client()->request("GET", "/");
    QCOMPARE(page.status, 200);
    QCOMPARE(page.header("content-type"), QByteArray("text/html; charset=utf-8"));
    QCOMPARE(page.header("content-security-policy"), QByteArray("default-src 'self'"));
    QCOMPARE(page.header("x-content-type-options"), QByteArray("nosniff"));
    QVERIFY(page.body.contains("<script type=\"module\" src=\"app.js\">"));
    const QByteArray etag = page.header("etag");
    QVERIFY(!etag.isEmpty());
    // "/" and "/index.html" share one ETag, so asking for the latter with the former's ETag gives
    // 304 Not Modified.
    QCOMPARE(client()->request("GET", "/index.html", {}, {{"If-None-Match", etag}}).status, 304);
    QCOMPARE(client()->request("GET", "/app.js").header("content-type"),
        QByteArray("text/javascript; charset=utf-8"));
    // Plain and percent-encoded ".." paths must give 404, never a file from outside the served
    // screens.
    for (const char *path : {"/missing.html", "/%2e%2e/CMakeLists.txt", "/..%2fweb.qrc"})
        QVERIFY2(client()->request("GET", path).status == 404, path);

    // Cross-origin headers for the allowed origin only.
    const Response allowed
        = client()->request("GET", "/api/openapi.json", {}, {{"Origin", "https://hmi.example"}});
    QCOMPARE(allowed.header("access-control-allow-origin"), QByteArray("https://hmi.example"));
    const Response other
        = client()->request("GET", "/api/openapi.json", {}, {{"Origin", "https://evil.example"}});
    QVERIFY(!other.headers.contains("access-control-allow-origin"));
    // A preflight for POST from the allowed origin is answered 204 with no body, and must allow
    // the CSRF header that cookie sessions need.
    const Response preflight = client()->request("OPTIONS", "/api/write", {},
        {{"Origin", "https://hmi.example"}, {"Access-Control-Request-Method", "POST"}});
    QCOMPARE(preflight.status, 204);
    QVERIFY(preflight.header("access-control-allow-headers").contains("X-ZD-CSRF"));
}

// A row another tool wrote with the password as given logs in through the
// web API too, and holds a hash afterwards.
void tst_Web::plainPasswordRowUpgraded()
{
    // Reads the raw password column, so the test sees exactly what the login stored.
    const auto stored = [this] {
        return mainValue(QStringLiteral("SELECT password FROM users WHERE username = 'legacy'"))
            .toString();
    };
    // Stores the password unhashed, as another tool would, and checks that the row now holds
    // exactly that text.
    QVERIFY(execMain(
        QStringLiteral("UPDATE users SET password = 'legacy-pw' WHERE username = 'legacy'")));
    QCOMPARE(stored(), QStringLiteral("legacy-pw"));
    QCOMPARE(login("legacy", "legacy-pw").status, 200);
    // The first successful login replaces the plain text with an argon2id hash. The second login
    // must accept the hash and leave it unchanged, so no rehash happens on every login.
    const QString hash = stored();
    QVERIFY2(hash.startsWith(QLatin1String("$argon2id$")), qPrintable(hash));
    QCOMPARE(login("legacy", "legacy-pw").status, 200);
    QCOMPARE(stored(), hash);
}

void tst_Web::login_data()
{
    QTest::addColumn<QByteArray>("user");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<QString>("source");
    QTest::addColumn<int>("status");
    // Event is the exact session_event text the server writes for that answer, spelling included.
    QTest::addColumn<QString>("event"); // the session record of the answer

    // Each refusal from an address of its own: three refusals from one
    // address within a minute bring the flood limit.
    QTest::newRow("right password")
        << QByteArray("op") << QByteArray("op-pw") << "127.0.0.1" << 200 << "UserAuth Succesfull";
    QTest::newRow("wrong password") << QByteArray("op") << QByteArray("nope") << "127.0.0.5" << 401
                                    << "UserAuth Failed : ERR_USER_PASSWORD : 1";
    QTest::newRow("unknown user") << QByteArray("nobody") << QByteArray("x") << "127.0.0.6" << 401
                                  << "UserAuth Failed : ERR_USER_PASSWORD : 1";
    QTest::newRow("inactive user") << QByteArray("gone") << QByteArray("gone-pw") << "127.0.0.7"
                                   << 401 << "UserAuth Failed : ERR_USER_PASSWORD : 1";
    QTest::newRow("localops needs a password on the web")
        << QByteArray("localops") << QByteArray("") << "127.0.0.1" << 401
        << "UserAuth Failed : ERR_USER_PASSWORD : 1";
    QTest::newRow("blacklisted address") << QByteArray("op") << QByteArray("op-pw") << "127.0.0.4"
                                         << 403 << "UserAuth Failed : This IP address is blocked";
}

void tst_Web::login()
{
    QFETCH(QByteArray, user);
    QFETCH(QByteArray, password);
    QFETCH(QString, source);
    QFETCH(int, status);
    QFETCH(QString, event);

    const Response r = login(user, password, source);
    QCOMPARE(r.status, status);
    if (status == 200) {
        const QString token = r.json().value("token").toString();
        // The token must be at least 40 characters. The cookie must start with zd_session set to
        // that same token, followed by ";".
        QVERIFY(token.size() >= 40);
        QCOMPARE(
            r.json().value("user").toObject().value("name").toString(), QString::fromUtf8(user));
        const QByteArray cookie = r.header("set-cookie");
        QVERIFY2(cookie.startsWith("zd_session=" + token.toLatin1() + ";"), cookie.constData());
        for (const char *flag : {"HttpOnly", "Secure", "SameSite=Strict"})
            QVERIFY2(cookie.contains(flag), flag);
    } else {
        // A refusal carries an error text and never a token, whatever the reason.
        QVERIFY(!r.error().isEmpty());
        QVERIFY(!r.json().contains("token"));
    }
    // The session record is polled for up to WaitMs because the server may write it after the
    // answer has been sent. The user, address and event text all come from the data row.
    const QString sql = QStringLiteral(
        "SELECT count(*) FROM session_log WHERE user_name = '%1' AND ip_addr = '%2' "
        "AND session_event = '%3' AND session_key >= 32768")
                            .arg(QString::fromUtf8(user), source, event);
    QTRY_VERIFY_WITH_TIMEOUT(m_plant.logValue(sql).toInt() >= 1, WaitMs);
    // Each 401 row uses a user and address pair not used before in the run, so its failcount is
    // exactly 1.
    if (status == 401) {
        // Counted per user and address, as for the TLS clients.
        QCOMPARE(mainValue(
                     QStringLiteral("SELECT failcount FROM failedlogins WHERE user_name = '%1' AND "
                                    "ip_addr = '%2'")
                         .arg(QString::fromUtf8(user), source))
                     .toInt(),
            1);
    }
}

void tst_Web::loginFloodIsAnswered429()
{
    const QString source = QStringLiteral("127.0.0.2");
    for (int i = 0; i < 3; ++i)
        QCOMPARE(login("op", "wrong", source).status, 401);
    // Even the right password waits now, without reaching the database.
    const Response r = login("op", "op-pw", source);
    QCOMPARE(r.status, 429);
    // Retry-After must be a whole number of seconds between 1 and 60.
    const int wait = r.header("retry-after").toInt();
    QVERIFY2(wait >= 1 && wait <= 60, r.header("retry-after").constData());
    QVERIFY(r.error().contains("too many failed logins"));
    // failcount stays at 3 after the fourth attempt, which shows the 429 answer did not count the
    // login as a failure.
    QTRY_COMPARE_WITH_TIMEOUT(
        mainValue(
            "SELECT failcount FROM failedlogins WHERE user_name = 'op' AND ip_addr = '127.0.0.2'")
            .toInt(),
        3, WaitMs);
    // Other addresses are not held up.
    QCOMPARE(login("op", "op-pw").status, 200);
}

void tst_Web::cookieSessionsNeedTheCsrfHeader()
{
    // No credentials and an unknown bearer token are both 401; the session cookie alone is enough
    // for a GET.
    QCOMPARE(client()->request("GET", "/api/tags").status, 401);
    QCOMPARE(get("not-a-token", "/api/tags").status, 401);
    const Headers cookie {{"Cookie", "zd_session=" + m_op}};
    QCOMPARE(client()->request("GET", "/api/tags", {}, cookie).status, 200);
    // 12.5 keeps the setpoint under the alarm limit of 50 set in createProject, so these writes
    // raise no alarm.
    const QByteArray write = R"({"id": 6, "value": 12.5})";
    const Response missing = client()->request("POST", "/api/write", write, cookie);
    // A POST with only the cookie is refused with 403, and so is one with a wrong X-ZD-CSRF value.
    // It is accepted when the header equals the session token.
    QCOMPARE(missing.status, 403);
    QVERIFY(missing.error().contains("X-ZD-CSRF"));
    QCOMPARE(client()
                 ->request("POST", "/api/write", write, cookie + Headers {{"X-ZD-CSRF", "wrong"}})
                 .status,
        403);
    QCOMPARE(client()
                 ->request("POST", "/api/write", write, cookie + Headers {{"X-ZD-CSRF", m_op}})
                 .status,
        200);
    // A bearer token is not sent by a browser on its own: no header needed.
    QCOMPARE(post(m_op, "/api/write", write).status, 200);

    // The live socket with the cookie: from this server's pages or an allowed origin.
    auto port = QByteArray::number(m_web.port);
    // The returned sockets are dropped at once; only whether the upgrade succeeds matters here.
    // The server's own https origin on the web port is accepted without being listed.
    QVERIFY(!liveSocket(m_op, cookie + Headers {{"Origin", "https://evil.example"}}));
    QVERIFY(liveSocket(m_op, cookie + Headers {{"Origin", "https://127.0.0.1:" + port}}));
    QVERIFY(liveSocket(m_op, cookie + Headers {{"Origin", "https://hmi.example"}}));
}

void tst_Web::rightsHideTagsAndRefuseWrites()
{
    // Maps each tag id the user can see to its writable flag; a tag missing from the map is hidden
    // from that user.
    const auto tagsOf = [this](const QByteArray &token) {
        QMap<int, bool> writable;
        for (const QJsonValue &t : get(token, "/api/tags").json().value("tags").toArray())
            writable.insert(
                t.toObject().value("id").toInt(), t.toObject().value("writable").toBool());
        return writable;
    };
    const QMap<int, bool> op = tagsOf(m_op);
    const QMap<int, bool> viewer = tagsOf(m_viewer);
    // op sees tag 7 and may write tag 6. viewer sees tag 6 read-only and not tag 7, because of
    // rights bits 3 and 2.
    QVERIFY(op.contains(7) && op.value(6));
    QVERIFY(!viewer.contains(7));
    QVERIFY(viewer.contains(6) && !viewer.value(6));
    // The first tag of the list, presumably tag 1, is checked for its name, data type and channel
    // name.
    const QJsonObject first
        = get(m_op, "/api/tags").json().value("tags").toArray().at(0).toObject();
    QCOMPARE(first.value("name").toString(), QStringLiteral("Uptime"));
    QCOMPARE(first.value("type").toString(), QStringLiteral("UInt16"));
    QCOMPARE(first.value("channel").toString(), QStringLiteral("Plant"));

    // A hidden tag reads like one that does not exist.
    const QMap<int, QJsonObject> values
        = valuesById(get(m_viewer, "/api/values?ids=6,7,70000").json());
    QVERIFY(values.value(6).contains("value"));
    QCOMPARE(values.value(7), (QJsonObject {{"id", 7}, {"error", "unknown tag"}}));
    QCOMPARE(values.value(70000), (QJsonObject {{"id", 70000}, {"error", "unknown tag"}}));
    QCOMPARE(get(m_viewer, "/api/trend?ids=7&from=0&to=1").status, 404);
    QCOMPARE(get(m_viewer, "/api/report?ids=7&from=0&to=1").status, 404);

    // A refused write changes nothing and is recorded.
    const double before = deviceSetpoint();
    const Response refused = post(m_viewer, "/api/write", R"({"id": 6, "value": 33})");
    QCOMPARE(refused.status, 403);
    // The count must be exactly 1: this is the only write viewer makes in the whole run.
    QTRY_VERIFY_WITH_TIMEOUT(
        m_plant.logValue("SELECT count(*) FROM event_log WHERE user_name = 'viewer' AND "
                         "event_desc = 'DataWriteRequest Failed' AND tag_id = 6")
                .toInt()
            == 1,
        WaitMs);
    // Waits two more seconds so a write that was wrongly forwarded would have reached the
    // simulator before the setpoint is compared.
    QTest::qWait(2000);
    QCOMPARE(deviceSetpoint(), before);

    // The live socket neither subscribes nor sends it.
    auto socket = liveSocket(m_viewer);
    QVERIFY(socket);
    // Tag 7 in the subscribe request is answered as unknown in the snapshot and is then left out
    // of every change message.
    socket->sendText(R"({"subscribe": [1, 7]})");
    const QMap<int, QJsonObject> snapshot = valuesById(socket->readMessageWith("values").json());
    QVERIFY(snapshot.value(1).contains("value"));
    QCOMPARE(snapshot.value(7).value("error").toString(), QStringLiteral("unknown tag"));
    for (int i = 0; i < 3; ++i) {
        const QJsonObject change = socket->readMessageWith("tick").json();
        QVERIFY(!change.isEmpty());
        QVERIFY(!valuesById(change).contains(7));
    }
}

void tst_Web::writeReachesTheDevice()
{
    // 42.5 is exactly representable as a float, so the value read back from the register can be
    // compared exactly.
    const Response r = post(m_op, "/api/write", R"({"id": 6, "value": 42.5})");
    QCOMPARE(r.status, 200);
    // The first wait checks the register itself. The second checks that the driver polled the new
    // value back into the server.
    QTRY_COMPARE_WITH_TIMEOUT(deviceSetpoint(), 42.5, WaitMs);
    // Read back by the driver.
    QTRY_COMPARE_WITH_TIMEOUT(
        valuesById(get(m_op, "/api/values?ids=6").json()).value(6).value("value").toDouble(), 42.5,
        WaitMs);
    // The event record of a client write, with the user and the address.
    QTRY_VERIFY_WITH_TIMEOUT(
        m_plant.logValue("SELECT count(*) FROM event_log WHERE user_name = 'op' AND ip_addr = "
                         "'127.0.0.1' AND tag_id = 6 AND event_desc = 'DataWriteRequest' AND "
                         "state_desc LIKE '%42.5'")
                .toInt()
            == 1,
        WaitMs);
}

void tst_Web::liveSocketSnapshotAndChanges()
{
    auto socket = liveSocket(m_op);
    QVERIFY(socket);
    // The first message after subscribing is a snapshot of all three ids; it has no "tick" field,
    // unlike the change messages.
    socket->sendText(R"({"subscribe": [1, 2, 99999]})");
    const QJsonObject snapshot = socket->readMessageWith("values").json();
    QVERIFY(!snapshot.contains("tick"));
    const QMap<int, QJsonObject> now = valuesById(snapshot);
    QCOMPARE(now.size(), 3);
    for (int id : {1, 2}) {
        const QJsonObject v = now.value(id);
        QVERIFY(v.value("value").isDouble());
        // The time is in milliseconds since the epoch: a value in seconds would be around 1.7e9,
        // far under 1.6e12.
        QVERIFY(v.value("time").toDouble() > 1.6e12);
        QCOMPARE(v.value("valid").toBool(), true);
        QCOMPARE(v.value("commFail").toBool(), false);
    }
    QCOMPARE(now.value(99999).value("error").toString(), QStringLiteral("unknown tag"));

    // Then only changes: each tag at most once per message, the uptime
    // counter going up; one message per update tick.
    double uptime = now.value(1).value("value").toDouble();
    double lastTick = 0;
    // Ticks must strictly increase from message to message, and only subscribed ids may appear.
    // The uptime counter must be higher in each message that carries it.
    for (int i = 0; i < 3; ++i) {
        const QJsonObject change = socket->readMessageWith("tick").json();
        QVERIFY(!change.isEmpty());
        QVERIFY(change.value("tick").toDouble() > lastTick);
        lastTick = change.value("tick").toDouble();
        const QJsonArray values = change.value("values").toArray();
        QSet<int> seen;
        for (const QJsonValue &v : values) {
            const int id = v.toObject().value("id").toInt();
            QVERIFY(id == 1 || id == 2);
            QVERIFY2(!seen.contains(id), "a tag twice in one message");
            seen.insert(id);
            if (id == 1) {
                QVERIFY(v.toObject().value("value").toDouble() > uptime);
                uptime = v.toObject().value("value").toDouble();
            }
        }
    }
    socket->sendText(R"({"unsubscribe": [1]})");
    // Messages of ticks before it may still be on their way; later ones
    // leave the counter out.
    const double unsubscribed = double(QDateTime::currentMSecsSinceEpoch());
    QJsonObject later;
    for (int i = 0; i < 8 && later.value("tick").toDouble() < unsubscribed + 1100; ++i)
        later = socket->readMessageWith("tick").json();
    QVERIFY(later.value("tick").toDouble() >= unsubscribed + 1100);
    QVERIFY(!valuesById(later).contains(1));
    // The alarm list, once asked for, arrives as a message with an "alarms" object holding an
    // "active" array.
    socket->sendText(R"({"alarms": true})");
    const QJsonObject alarms = socket->readMessageWith("alarms").json();
    QVERIFY(alarms.value("alarms").toObject().value("active").isArray());
}

void tst_Web::alarmAcknowledged()
{
    const QJsonArray registered = get(m_op, "/api/alarms").json().value("registered").toArray();
    QCOMPARE(registered.size(), 2);
    QCOMPARE(registered.at(1).toObject().value("alarm_name").toString(),
        QStringLiteral("High setpoint"));
    auto socket = liveSocket(m_op);
    QVERIFY(socket);
    socket->sendText(R"({"alarms": true})");
    // The first alarms message only confirms that alarm updates are on; the raise is looked for
    // after the write.
    QVERIFY(socket->readMessageWith("alarms").opcode == Text);

    // The setpoint above 50 raises alarm 2; it reaches the user's alarms.
    QCOMPARE(post(m_op, "/api/write", R"({"id": 6, "value": 60})").status, 200);
    const auto activeAlarm2 = [this] {
        for (const QJsonValue &a : get(m_op, "/api/alarms").json().value("active").toArray()) {
            if (a.toObject().value("alarmId").toInt() == 2)
                return a.toObject();
        }
        return QJsonObject();
    };
    QTRY_VERIFY_WITH_TIMEOUT(!activeAlarm2().isEmpty(), WaitMs);
    // A raised and not yet acknowledged alarm has actType 1 in the active list.
    QCOMPARE(activeAlarm2().value("actType").toInt(), 1);
    // ... and the live socket that asked for alarms.
    bool pushed = false;
    // Up to ten alarm messages are read, because the ones sent before the raise do not yet list
    // alarm 2.
    for (int i = 0; i < 10 && !pushed; ++i) {
        const QJsonObject m = socket->readMessageWith("alarms").json();
        for (const QJsonValue &a : m.value("alarms").toObject().value("active").toArray())
            pushed = pushed || a.toObject().value("alarmId").toInt() == 2;
    }
    QVERIFY(pushed);

    // The viewer may not (read right bit 3); the operator may, once.
    QCOMPARE(post(m_viewer, "/api/alarms/ack", R"({"id": 2, "text": "no"})").status, 403);
    const Response ack = post(m_op, "/api/alarms/ack", R"({"id": 2, "text": "seen"})");
    QCOMPARE(ack.status, 200);
    QCOMPARE(ack.json().value("result").toString(), QStringLiteral("acknowledged"));
    // After the acknowledgement, currentState 2 holds the text sent with it. The event record is
    // polled because it is written after the answer.
    QTRY_COMPARE_WITH_TIMEOUT(
        m_plant.logValue("SELECT currentState FROM aalm_table WHERE alarm_id = 2").toInt(), 2,
        WaitMs);
    QCOMPARE(m_plant.logValue("SELECT ackmessage FROM aalm_table WHERE alarm_id = 2").toString(),
        QStringLiteral("seen"));
    QTRY_COMPARE_WITH_TIMEOUT(
        m_plant
            .logValue("SELECT count(*) FROM event_log WHERE user_name = 'op' AND ip_addr = "
                      "'127.0.0.1' AND event_desc = 'AlarmAcknowlege' AND state_desc = "
                      "'Alarm id 2 Acknowledged'")
            .toInt(),
        1, WaitMs);
    // A second acknowledgement of the same alarm is refused with 400, not accepted again.
    const Response again = post(m_op, "/api/alarms/ack", R"({"id": 2, "text": "again"})");
    QCOMPARE(again.status, 400);
    QVERIFY(again.error().contains("already acknowledged"));
    // Brings the setpoint back below 50 so later tests run with no setpoint alarm active.
    QCOMPARE(post(m_op, "/api/write", R"({"id": 6, "value": 12.5})").status, 200);
}

void tst_Web::historyEqualsZdClient()
{
    // Some seconds of history of the uptime counter and the temperature,
    // up to five seconds ago: all of it written, so both readers see the same.
    const auto rowsBefore = [this](qint64 t) {
        return m_plant
            .logValue(QStringLiteral("SELECT count(*) FROM tag_log WHERE tag_id IN (1, 2) AND "
                                     "logtime <= %1")
                          .arg(t))
            .toInt();
    };
    // Waits until at least ten rows are older than five seconds. Everything up to "to" is then
    // written, so the server and zd-client read the same rows.
    QTRY_VERIFY_WITH_TIMEOUT(rowsBefore(QDateTime::currentMSecsSinceEpoch() - 5000) >= 10, WaitMs);
    const qint64 to = QDateTime::currentMSecsSinceEpoch() - 5000;
    // The range starts a minute before the server did. For example, after 40 s of running, from =
    // now - 105000 and to = now - 5000, which covers every row logged so far.
    const qint64 from = to - m_sinceStart.elapsed() - 60000;
    const QByteArray range = "&from=" + QByteArray::number(from) + "&to=" + QByteArray::number(to);
    const QStringList cliRange {"--from", QString::number(from), "--to", QString::number(to)};

    // Raw and sampled trends are each compared with zd-client's output for the same range. The web
    // gives each point as a [time, value] array; the client gives objects with time and value.
    for (const bool sampled : {false, true}) {
        const Response web
            = get(m_op, "/api/trend?ids=1,2" + range + (sampled ? "&sampled=1" : ""));
        QVERIFY2(web.status == 200, web.body.constData());
        QByteArray out;
        QCOMPARE(runClient(QStringList {"trend", "1", "2"} + cliRange
                         + (sampled ? QStringList {"--sampled"} : QStringList()),
                     &out),
            0);
        const QJsonArray cli = QJsonDocument::fromJson(out).object().value("tags").toArray();
        const QJsonArray tags = web.json().value("tags").toArray();
        QCOMPARE(tags.size(), 2);
        for (int i = 0; i < 2; ++i) {
            const QJsonObject w = tags.at(i).toObject();
            const QJsonObject c = cli.at(i).toObject();
            QCOMPARE(w.value("id").toInt(), c.value("id").toInt());
            const QJsonArray wv = w.value("values").toArray();
            const QJsonArray cv = c.value("values").toArray();
            QCOMPARE(wv.size(), cv.size());
            QVERIFY(!wv.isEmpty());
            for (int k = 0; k < wv.size(); ++k) {
                // Times are compared as doubles and values as raw JSON values, so a number must
                // also keep the same JSON type on both sides.
                QCOMPARE(wv.at(k).toArray().at(0).toDouble(),
                    cv.at(k).toObject().value("time").toDouble());
                QCOMPARE(wv.at(k).toArray().at(1), cv.at(k).toObject().value("value"));
            }
        }
    }

    const Response report = get(m_op, "/api/report?ids=1,2" + range);
    QCOMPARE(report.status, 200);
    QByteArray out;
    QCOMPARE(runClient(QStringList {"report", "1", "2"} + cliRange, &out), 0);
    const QJsonArray cliRows = QJsonDocument::fromJson(out).object().value("data").toArray();
    const QJsonArray rows = report.json().value("rows").toArray();
    // Report rows are arrays in column order, each matched against the client's c0/c1/c2 keys in
    // that row.
    QCOMPARE(report.json().value("columns").toArray(), (QJsonArray {"Time", "Tag", "Value"}));
    QCOMPARE(rows.size(), cliRows.size());
    QVERIFY(!rows.isEmpty());
    for (int i = 0; i < rows.size(); ++i) {
        const QJsonObject c = cliRows.at(i).toObject();
        QCOMPARE(rows.at(i).toArray(),
            (QJsonArray {c.value("c0.Time"), c.value("c1.Tag"), c.value("c2.Value")}));
    }
    const Response csv = get(m_op, "/api/report?ids=1,2&format=csv" + range);
    QCOMPARE(csv.status, 200);
    QVERIFY(csv.header("content-type").startsWith("text/csv"));
    const QList<QByteArray> lines = csv.body.split('\n');
    // CSV lines end in CRLF, so splitting on '\n' leaves "\r" at the end and an empty piece after
    // the last line. With 3 rows that gives 1 + 3 + 1 = 5 pieces.
    QCOMPARE(lines.first(), QByteArray("Time,Tag,Value\r"));
    QCOMPARE(lines.size(), rows.size() + 2); // the header, the rows, the empty end
}

void tst_Web::pagesAndComponents()
{
    const auto files = [this](const QByteArray &token) {
        QStringList list;
        for (const QJsonValue &p : get(token, "/api/pages").json().value("pages").toArray())
            list << p.toObject().value("file").toString();
        return list;
    };
    // secret.sca has page access rights 8, so op lists both pages while viewer gets only plant.sca
    // and a 404 when asking for secret.sca directly.
    QCOMPARE(files(m_op), (QStringList {"plant.sca", "secret.sca"}));
    QCOMPARE(files(m_viewer), QStringList {"plant.sca"});
    QCOMPARE(get(m_viewer, "/api/pages/secret.sca").status, 404);
    // An encoded "../" in the page name must not reach demo.db in the project directory.
    QCOMPARE(get(m_op, "/api/pages/..%2Fdemo.db").status, 404);
    QCOMPARE(get(m_op, "/api/pages/missing.sca").status, 404);

    const QJsonObject page = get(m_op, "/api/pages/plant.sca").json();
    QCOMPARE(page.value("name").toString(), QStringLiteral("Plant overview"));
    QCOMPARE(page.value("width").toInt(), 1024);
    QMap<QString, QJsonObject> byName;
    // Items are keyed as "type/Name" so the checks below can find a particular item regardless of
    // its position in the list.
    for (const QJsonValue &item : page.value("items").toArray()) {
        const QJsonObject o = item.toObject();
        byName.insert(o.value("type").toString() + '/'
                + o.value("properties").toObject().value("Name").toString(),
            o);
    }
    const QJsonObject uptime = byName.value("ScadaObject/Uptime");
    QCOMPARE(uptime.value("geometry").toObject().value("x").toDouble(), 40.0);
    QCOMPARE(uptime.value("geometry").toObject().value("height").toInt(), 60);
    QCOMPARE(uptime.value("properties").toObject().value("Tooltip").toString(),
        QStringLiteral("Seconds counted by the device"));
    QCOMPARE(uptime.value("tags").toArray(), QJsonArray {1});
    QCOMPARE(byName.value("RTChartItem/Trend").value("tags").toArray(), (QJsonArray {2, 3, 4}));
    QCOMPARE(byName.value("GaugeItem/TemperatureGauge").value("tags").toArray(), QJsonArray {2});

    // The component is fetched as viewer, with no page rights involved. Its images come as base64
    // text inside the JSON.
    const Response pump = get(m_viewer, "/api/components/pump-01");
    QVERIFY2(pump.status == 200, pump.body.constData());
    const QJsonObject component = pump.json();
    QCOMPARE(component.value("name").toString(), QStringLiteral("Pump"));
    QCOMPARE(component.value("width").toInt(), 64);
    const QJsonObject image = component.value("images").toArray().at(0).toObject();
    QCOMPARE(image.value("suffix").toString(), QStringLiteral("svg"));
    QCOMPARE(QByteArray::fromBase64(image.value("data").toString().toLatin1()),
        QByteArray("<svg xmlns='http://www.w3.org/2000/svg'/>"));
    // One image as itself, for an <image> of a screen.
    const Response svg = get(m_viewer, "/api/components/pump-01/images/0");
    QCOMPARE(svg.status, 200);
    QCOMPARE(svg.header("content-type"), QByteArray("image/svg+xml"));
    QCOMPARE(svg.body, QByteArray("<svg xmlns='http://www.w3.org/2000/svg'/>"));
    QCOMPARE(svg.header("cache-control"), QByteArray("private, max-age=300"));
    // An index past the image list, an unknown uid and a non-numeric index all give 404.
    QCOMPARE(get(m_viewer, "/api/components/pump-01/images/3").status, 404);
    QCOMPARE(get(m_viewer, "/api/components/nope/images/0").status, 404);
    QCOMPARE(get(m_viewer, "/api/components/pump-01/images/x").status, 404);
    QCOMPARE(get(m_op, "/api/components/nothing").status, 404);
}

bool tst_Web::watcherReceives()
{
    // The watcher logs in on a session of its own, so init() replacing m_op does not end it. If
    // opening fails, m_watcher stays null and the next call tries again.
    if (!m_watcher) {
        m_watcher = liveSocket(token("op", "op-pw"));
        if (!m_watcher)
            return false;
    }
    // A request now and then keeps its session from the idle sweep.
    m_watcher->sendText(R"({"subscribe": [1]})");
    // Every update tick changes the uptime counter.
    for (int i = 0; i < 5; ++i) {
        // Each read waits up to 5 s for the next tick message. A Close frame or a negative opcode
        // ends with false; after five frames that are neither, the result is false too.
        const Frame f = m_watcher->readMessageWith("tick", 5000);
        if (f.opcode == Text)
            return true;
        if (f.opcode < 0 || f.opcode == Close)
            return false;
    }
    return false;
}

void tst_Web::badInput_data()
{
    // kind: "http" (method path body), "socket" (a message on a live
    // socket: status is the close code, 0 when the answer is an error
    // message), "frames" (frames built by name), "plain" (bytes without TLS).
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("error");

    // "0" plus 1 to 10000 makes 10001 ids, one more than the limit the server states.
    QByteArray manyIds = "0";
    for (int i = 1; i <= 10000; ++i)
        manyIds += ',' + QByteArray::number(i);
    // One byte over 1 MiB, as the body of the 413 row.
    const QByteArray big(1024 * 1024 + 1, ' ');

    QTest::newRow("malformed JSON") << "http" << QByteArray("POST") << QByteArray("/api/write")
                                    << QByteArray(R"({"id": 6,)") << 400 << "malformed JSON";
    QTest::newRow("body not an object") << "http" << QByteArray("POST") << QByteArray("/api/write")
                                        << QByteArray("[6, 1]") << 400 << "JSON object";
    QTest::newRow("unknown tag") << "http" << QByteArray("POST") << QByteArray("/api/write")
                                 << QByteArray(R"({"id": 4242, "value": 1})") << 404
                                 << "unknown tag";
    QTest::newRow("id as text") << "http" << QByteArray("POST") << QByteArray("/api/write")
                                << QByteArray(R"({"id": "6", "value": 1})") << 400 << "tag id";
    QTest::newRow("no value") << "http" << QByteArray("POST") << QByteArray("/api/write")
                              << QByteArray(R"({"id": 6})") << 400 << "value";
    QTest::newRow("text for a Float32")
        << "http" << QByteArray("POST") << QByteArray("/api/write")
        << QByteArray(R"({"id": 6, "value": "high"})") << 400 << "number";
    QTest::newRow("fraction for an Int16")
        << "http" << QByteArray("POST") << QByteArray("/api/write")
        << QByteArray(R"({"id": 4, "value": 1.5})") << 400 << "whole";
    QTest::newRow("Int16 out of range")
        << "http" << QByteArray("POST") << QByteArray("/api/write")
        << QByteArray(R"({"id": 4, "value": 70000})") << 400 << "range";
    QTest::newRow("text for a Bool")
        << "http" << QByteArray("POST") << QByteArray("/api/write")
        << QByteArray(R"({"id": 5, "value": "on"})") << 400 << "true or false";
    QTest::newRow("body over 1 MiB")
        << "http" << QByteArray("POST") << QByteArray("/api/write") << big << 413 << "1 MiB";
    QTest::newRow("values without ids")
        << "http" << QByteArray("GET") << QByteArray("/api/values") << QByteArray() << 400 << "ids";
    QTest::newRow("values, an id not a number")
        << "http" << QByteArray("GET") << QByteArray("/api/values?ids=1,x") << QByteArray() << 400
        << "not a tag id";
    QTest::newRow("values, 10,001 ids")
        << "http" << QByteArray("GET") << QByteArray("/api/values?ids=" + manyIds) << QByteArray()
        << 400 << "at most 10000";
    QTest::newRow("trend from after to")
        << "http" << QByteArray("GET") << QByteArray("/api/trend?ids=1&from=10&to=5")
        << QByteArray() << 400 << "from";
    QTest::newRow("trend without to")
        << "http" << QByteArray("GET") << QByteArray("/api/trend?ids=1&from=10") << QByteArray()
        << 400 << "from";
    QTest::newRow("report, unknown content")
        << "http" << QByteArray("GET") << QByteArray("/api/report?ids=1&from=0&to=1&content=x")
        << QByteArray() << 400 << "content";
    QTest::newRow("report, unknown format")
        << "http" << QByteArray("GET") << QByteArray("/api/report?ids=1&from=0&to=1&format=xml")
        << QByteArray() << 400 << "format";
    QTest::newRow("acknowledge, id as text")
        << "http" << QByteArray("POST") << QByteArray("/api/alarms/ack")
        << QByteArray(R"({"id": "x"})") << 400 << "alarm id";
    QTest::newRow("acknowledge, unknown alarm")
        << "http" << QByteArray("POST") << QByteArray("/api/alarms/ack")
        << QByteArray(R"({"id": 999})") << 404 << "not defined";
    QTest::newRow("login without password")
        << "http" << QByteArray("POST") << QByteArray("/api/login")
        << QByteArray(R"({"user": "op"})") << 400 << "password";
    QTest::newRow("unknown route") << "http" << QByteArray("GET") << QByteArray("/api/nothing")
                                   << QByteArray() << 404 << "no such route";
    QTest::newRow("unknown method") << "http" << QByteArray("DELETE") << QByteArray("/api/tags")
                                    << QByteArray() << 404 << "no such route";
    QTest::newRow("live without upgrade") << "http" << QByteArray("GET") << QByteArray("/api/live")
                                          << QByteArray() << 400 << "WebSocket";

    QTest::newRow("socket, malformed JSON")
        << "socket" << QByteArray() << QByteArray() << QByteArray("{\"subscribe\": [1") << 0
        << "malformed JSON";
    QTest::newRow("socket, not an object")
        << "socket" << QByteArray() << QByteArray() << QByteArray("[1, 2]") << 0 << "JSON object";
    QTest::newRow("socket, unknown request")
        << "socket" << QByteArray() << QByteArray() << QByteArray(R"({"hello": 1})") << 0
        << "subscribe, unsubscribe";
    QTest::newRow("socket, ids as text")
        << "socket" << QByteArray() << QByteArray() << QByteArray(R"({"subscribe": ["1"]})") << 0
        << "whole numbers";
    QTest::newRow("socket, 10,001 ids")
        << "socket" << QByteArray() << QByteArray()
        << QByteArray("{\"subscribe\": [" + manyIds + "]}") << 0 << "at most 10000";
    QTest::newRow("socket, alarms not a flag")
        << "socket" << QByteArray() << QByteArray() << QByteArray(R"({"alarms": 1})") << 0
        << "true or false";
    // A rows' status is 0 when the answer is an error message. 1009 (message too big) and 1002
    // (protocol error) are WebSocket close codes. An empty error together with status 0 means the
    // row checks its own answer.
    QTest::newRow("socket, binary message")
        << "frames" << QByteArray("binary") << QByteArray() << QByteArray() << 0 << "binary";
    QTest::newRow("socket, fragmented request")
        << "frames" << QByteArray("fragmented") << QByteArray() << QByteArray() << 0 << QString();
    QTest::newRow("socket, message over 1 MiB")
        << "frames" << QByteArray("oversized") << QByteArray() << QByteArray() << 1009 << QString();
    QTest::newRow("socket, fragments over 1 MiB")
        << "frames" << QByteArray("oversized fragments") << QByteArray() << QByteArray() << 1009
        << QString();
    QTest::newRow("socket, continuation without a start")
        << "frames" << QByteArray("continuation") << QByteArray() << QByteArray() << 1002
        << QString();
    QTest::newRow("plain bytes on the port")
        << "plain" << QByteArray() << QByteArray()
        << QByteArray("GET /api/tags HTTP/1.1\r\nHost: x\r\n\r\n") << 400 << "HTTPS";
}

void tst_Web::badInput()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QString, error);
    // The watcher must get ticks before and after each row, so no bad request may disturb another
    // session.
    QVERIFY(watcherReceives());

    if (kind == QLatin1String("http")) {
        // HTTP rows all use op's bearer token, so the answer reflects the input rather than
        // missing rights.
        const Response r = client()->request(method, path, body, bearer(m_op));
        QCOMPARE(r.status, status);
        QVERIFY2(r.error().contains(error, Qt::CaseInsensitive), qPrintable(r.error()));
    } else if (kind == QLatin1String("plain")) {
        // Plain TCP on the TLS port: the server must answer with a readable HTTP 400 that mentions
        // HTTPS. Reading stops after TimeoutMs with no new data.
        QTcpSocket plain;
        plain.connectToHost(QHostAddress::LocalHost, m_web.port);
        QVERIFY(plain.waitForConnected(TimeoutMs));
        plain.write(body);
        QByteArray answer;
        while (plain.waitForReadyRead(TimeoutMs))
            answer += plain.readAll();
        QVERIFY2(answer.startsWith("HTTP/1.1 400"), answer.constData());
        QVERIFY(answer.contains(error.toLatin1()));
    } else {
        auto socket = liveSocket(m_op);
        QVERIFY(socket);
        if (kind == QLatin1String("socket")) {
            socket->sendText(body);
        } else if (method == "binary") {
            socket->sendFrame(Binary, "\x01\x02");
        } else if (method == "fragmented") {
            // Fragments are one message to the server: it answers the whole.
            socket->sendFrame(Text, R"({"subscr)", false);
            socket->sendFrame(Continuation, R"(ibe": [)", false);
            socket->sendFrame(Continuation, R"(1]})", true);
            // The three frames join into {"subscribe": [1]}, so a values snapshot for tag 1 must
            // come back.
            const QJsonObject answer = socket->readMessageWith("values").json();
            QVERIFY(valuesById(answer).value(1).contains("value"));
        } else if (method == "oversized") {
            socket->sendFrame(Text, QByteArray(1024 * 1024 + 1, ' '));
        } else if (method == "oversized fragments") {
            // Each fragment is 600 KiB, under the limit, but together they make 1228800 bytes,
            // over the 1048576 of 1 MiB, so the joined message closes the socket with 1009.
            socket->sendFrame(Text, QByteArray(600 * 1024, ' '), false);
            socket->sendFrame(Continuation, QByteArray(600 * 1024, ' '), true);
        } else if (method == "continuation") {
            // A continuation frame with no message started before it is a protocol error, so the
            // socket is closed with 1002.
            socket->sendFrame(Continuation, "{}", true);
        }
        if (status != 0) {
            Frame f;
            // Reads past any value messages until a Close frame arrives or reading fails, then
            // requires a Close with the row's code.
            do
                f = socket->readFrame();
            while (f.opcode >= 0 && f.opcode != Close);
            QCOMPARE(f.opcode, int(Close));
            QCOMPARE(f.closeCode(), status);
        } else if (!error.isEmpty()) {
            const Frame f = socket->readMessageWith("error");
            QVERIFY2(f.json().value("error").toString().contains(error), f.payload.constData());
            // The socket stays open for the next request.
            socket->sendText(R"({"subscribe": [2]})");
            QVERIFY(socket->readMessageWith("values").opcode == Text);
        }
    }
    // Nobody else was harmed.
    QVERIFY(watcherReceives());
}

void tst_Web::slowClientIsClosed()
{
    QVERIFY(watcherReceives());
    // Bound first, so that the small receive buffer holds from the start.
    auto slow = client(QStringLiteral("127.0.0.1"));
    QVERIFY(slow->setReceiveBuffer(4096));
    QVERIFY(slow->upgrade("/api/live", bearer(m_op)).status == 101);
    // Nor does the client's own socket read ahead while the test waits.
    slow->socket().setReadBufferSize(4096);
    slow->sendText(R"({"subscribe": [1, 2, 3, 4, 5]})");
    // Answers it never reads: a few MB, more than the sockets hold.
    QByteArray ids = "0";
    for (int i = 1; i < 10000; ++i)
        ids += ',' + QByteArray::number(i);
    for (int i = 0; i < 40; ++i)
        slow->sendText("{\"subscribe\": [" + ids + "]}");
    // Behind for [Web] SlowClientSeconds (2 here) while ticks come: closed.
    QTest::qWait(8000);
    QVERIFY(slow->waitForClosed(30000));
    QVERIFY(watcherReceives());
}

void tst_Web::logoutAndIdleSessionsEnd()
{
    const QByteArray session = token("op", "op-pw");
    // The logout goes through the cookie, so it also needs the CSRF header carrying the same
    // token.
    const Headers cookie {{"Cookie", "zd_session=" + session}, {"X-ZD-CSRF", session}};
    auto socket = liveSocket(session);
    QVERIFY(socket);
    const Response out = client()->request("POST", "/api/logout", QByteArray(), cookie);
    QCOMPARE(out.status, 200);
    // The reply clears the cookie with Max-Age=0, and the token is refused afterwards.
    QVERIFY(out.header("set-cookie").contains("Max-Age=0"));
    QCOMPARE(get(session, "/api/tags").status, 401);
    // Its live socket is closed with the session.
    Frame f;
    do
        f = socket->readFrame();
    while (f.opcode >= 0 && f.opcode != Close);
    QCOMPARE(f.opcode, int(Close));
    QCOMPARE(f.closeCode(), 1008);
    QTRY_VERIFY_WITH_TIMEOUT(
        m_plant.logValue("SELECT count(*) FROM session_log WHERE user_name = 'op' AND "
                         "session_event = 'Disconnected : On user request' AND "
                         "session_key >= 32768")
                .toInt()
            == 1,
        WaitMs);

    // [Web] IdleMinutes is 1 here: the idle user's session, unused since the
    // start, ends at a sweep (every 15 s) after a minute.
    while (m_sinceStart.elapsed() < 80000) {
        QCOMPARE(get(m_op, "/api/tags").status, 200);
        QTest::qWait(10000);
    }
    // The sweep also writes an inactivity record for the idle user, polled for up to WaitMs.
    QCOMPARE(get(m_idle, "/api/tags").status, 401);
    QTRY_VERIFY_WITH_TIMEOUT(
        m_plant.logValue("SELECT count(*) FROM session_log WHERE user_name = 'idle' AND "
                         "session_event = 'Disconnected : Forcefully disconnected on "
                         "inactivity'")
                .toInt()
            == 1,
        WaitMs);
    // The op session was used all along.
    QCOMPARE(get(m_op, "/api/tags").status, 200);
}

// A QCoreApplication without a GUI gives the event loop that the processes, sockets and QTRY waits
// need.
QTEST_GUILESS_MAIN(tst_Web)
#include "tst_web.moc"
