// Sessions and login rules over real TLS connections: greeting, admission
// before login, keep-alive, the credential check on a SQLite project
// database, failed-login counting and lockout, address lists, multiple
// connections, "localops", client kinds, logout and the inactivity sweep.

#include "servicefixture.h"

#include <QTcpServer>
#include <QTcpSocket>

using namespace zdtest;
using qorv::qRti::user::JsonLogout;

namespace {

// Collects the session_event of the SessionLog carried as first argument of each recorded
// logSessionData emission, in emission order, so tests can compare the whole sequence or only its
// last entry.
QStringList sessionEvents(const QSignalSpy &spy)
{
    QStringList events;
    for (const QList<QVariant> &args : spy)
        events.append(args.at(0).value<SessionLog>().session_event);
    return events;
}

// Gathers the text of every notice the client received; tests look for exact refusal texts,
// including the two blanks after "Login failed".
QStringList noticeTexts(const TestClient &client)
{
    QStringList texts;
    for (const auto &n : client.notices)
        texts.append(n.messageContent);
    return texts;
}

bool ipv6Loopback(TestClient &client, int port)
{
    client.ambassador.connectToHost(QStringLiteral("::1"), port);
    return QTest::qWaitFor([&] { return client.accepted; }, LongWait);
}

} // namespace

// Qt Test runs the private slots in declaration order; each test builds its own ServiceFixture,
// while ServerSettings and LoginPolicy are changed through static setters before the fixture
// starts.
class tst_Comm : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void greetingAdmissionAndLogin();
    void passwordNeverLogged();
    void wrongPasswordLockout_data();
    void wrongPasswordLockout();
    void whitelist();
    void multipleConnections_data();
    void multipleConnections();
    void storedPasswordsOverTls();
    void localops_data();
    void localops();
    void otherClientKindRefused();
    void logoutFreesSession_data();
    void logoutFreesSession();
    void sweepClosesSilentClients();
    void listenAddress_data();
    void listenAddress();
    void listenAddressNotNumeric();

private:
    // Lives for the whole run; initTestCase points the private directories below it, so every
    // fixture writes there.
    QTemporaryDir m_root;
};

// Runs once before all tests; the metatype registrations let QSignalSpy record SessionLog and
// EventLog arguments and let value<SessionLog>() unpack them.
void tst_Comm::initTestCase()
{
    QVERIFY(m_root.isValid());
    usePrivateDirectories(m_root);
    Records::registerMetaTypes();
    qRegisterMetaType<SessionLog>();
    qRegisterMetaType<EventLog>();
}

void tst_Comm::greetingAdmissionAndLogin()
{
    ServiceFixture f;
    // dbOk tells whether the fixture's project database opened; lastError puts the reason into the
    // failure message.
    QVERIFY2(f.dbOk, qPrintable(f.db->lastError()));
    // Rights 0x15 and rights2 0x2 must come back unchanged in the auth answer checked below.
    QVERIFY(f.addUser(storedUser(QStringLiteral("op"), QStringLiteral("pw"), 0x15, 0x2)));
    // Spies are attached before start so that the first session events are not missed.
    QSignalSpy sessions(f.comm.get(), &Comm::logSessionData);
    QSignalSpy counts(f.comm.get(), &Comm::connectionCountChanged);
    QVERIFY(f.start());

    TestClient c;
    QVERIFY(c.connectTo(f.port()));
    // A connection counts as a session as soon as it is accepted, before any login.
    QTRY_COMPARE_WITH_TIMEOUT(ServiceFixture::sessionCount(), 1, LongWait);

    // Before login only keep-alive and login are admitted.
    c.requestTags({1, 2});
    // The tag request sent first gets no answer, while this keep-alive does; once the keep-alive
    // answer is in, an empty tagStates shows the earlier request was refused, not just still
    // pending.
    c.keepAlive();
    QTRY_COMPARE_WITH_TIMEOUT(c.clockAnswers, 1, LongWait);
    QVERIFY(c.tagStates.isEmpty());

    // login returns 1 for an accepted login and 0 for a refused one, as every test here compares
    // it.
    QCOMPARE(c.login(QStringLiteral("op"), QStringLiteral("pw")), 1);
    const auto &answer = c.authAnswers.last();
    QCOMPARE(answer.getRights(), qint64(0x15));
    QCOMPARE(answer.getRights2(), qint64(0x2));
    QCOMPARE(answer.getProjectVersion(), quint64(7));
    QVERIFY(answer.getClientReportsText().contains(QLatin1String("\"autoLogOffTout\"")));
    // The server spells the event "Succesfull"; the comparison has to match that text exactly.
    QCOMPARE(sessionEvents(sessions),
        QStringList({QStringLiteral("UserAuth Requested"), QStringLiteral("UserAuth Succesfull")}));
    const SessionLog ok = sessions.last().at(0).value<SessionLog>();
    QCOMPARE(ok.user_name, QStringLiteral("op"));
    QCOMPARE(ok.ip_addr, QStringLiteral("127.0.0.1"));
    // The first argument of connectionCountChanged is the new count; its latest emission must be
    // 1.
    QVERIFY(!counts.isEmpty());
    QCOMPARE(counts.last().at(0).toInt(), 1);

    // One row per session: column 0 holds the peer address, column 1 the user name, and the item
    // in column 2 must not be editable.
    QCOMPARE(f.sessionModel.rowCount(), 1);
    QCOMPARE(f.sessionModel.index(0, 0).data().toString(), QStringLiteral("127.0.0.1"));
    QCOMPARE(f.sessionModel.index(0, 1).data().toString(), QStringLiteral("op"));
    QVERIFY(!(f.sessionModel.item(0, 2)->flags() & Qt::ItemIsEditable));

    // After login requests are served.
    QCOMPARE(c.readTags({70000}).size(), 1);
}

void tst_Comm::passwordNeverLogged()
{
    ServiceFixture f;
    QVERIFY(f.addUser(storedUser(QStringLiteral("op"), QStringLiteral("Secret-7"), 1)));
    // Verbose mode traces messages to the console; every traced line is then searched for the
    // password text.
    f.comm->setVerbose(true);
    QSignalSpy lines(&f.console, &ConsoleSink::reported);
    QVERIFY(f.start());
    TestClient c;
    QVERIFY(c.connectTo(f.port()));
    QCOMPARE(c.login(QStringLiteral("op"), QStringLiteral("Secret-7")), 1);
    bool loginTraced = false;
    for (const QList<QVariant> &args : qAsConst(lines)) {
        const QString text = args.at(0).toString();
        QVERIFY2(!text.contains(QLatin1String("Secret-7")), qPrintable(text));
        // A line with this prefix proves the login itself was traced, so a missing password is not
        // just missing output.
        loginTraced = loginTraced || text.startsWith(QLatin1String("UserAuthRequestMessage from"));
    }
    QVERIFY(loginTraced);
}

void tst_Comm::wrongPasswordLockout_data()
{
    QTest::addColumn<bool>("lockout");
    QTest::newRow("blacklisting on") << true;
    QTest::newRow("blacklisting off") << false;
}

void tst_Comm::wrongPasswordLockout()
{
    // Each row runs the whole sequence once with blacklisting switched as given.
    QFETCH(bool, lockout);
    ServiceFixture f;
    QVERIFY(f.addUser(storedUser(QStringLiteral("op"), QStringLiteral("pw"), 1)));
    QVERIFY(f.addUser(storedUser(QStringLiteral("eng"), QStringLiteral("pw2"), 1)));
    // The address lists are loaded before start, so blacklist() can be queried below.
    f.loadAddressLists();
    LoginPolicy::setEnableBlacklistUserAfterFail(lockout);
    QSignalSpy sessions(f.comm.get(), &Comm::logSessionData);
    QVERIFY(f.start());

    // Counted per user and address; every refusal closes the connection.
    const QList<QPair<QString, int>> attempts {{QStringLiteral("op"), 1}, {QStringLiteral("op"), 2},
        {QStringLiteral("eng"), 1}, {QStringLiteral("op"), 3}};
    // Each pair is a user name and the fail count the event must show: op gets 1 and 2, eng starts
    // again at 1, op's third attempt reaches 3.
    for (const auto &attempt : attempts) {
        // A fresh client per attempt, because every refusal closes the connection.
        TestClient c;
        QVERIFY(c.connectTo(f.port()));
        QCOMPARE(c.login(attempt.first, QStringLiteral("wrong")), 0);
        QVERIFY(c.waitDisconnected());
        // The count is appended to the event text, e.g. op's second attempt gives "UserAuth Failed
        // : ERR_USER_PASSWORD : 2".
        QCOMPARE(sessionEvents(sessions).last(),
            QStringLiteral("UserAuth Failed : ERR_USER_PASSWORD : %1").arg(attempt.second));
        // Only op's third failure with blacklisting on brings the blocked-account notice; eng's
        // single failure never does.
        const bool blocked = lockout && attempt.second == 3;
        QCOMPARE(noticeTexts(c).contains(
                     QStringLiteral("Login failed  : The account is temporarily blocked")),
            blocked);
    }

    // The fourth attempt, even with the right password.
    QTRY_COMPARE_WITH_TIMEOUT(f.comm->blacklist()->containsAddress(QStringLiteral("127.0.0.1")),
        lockout, lockout ? LongWait : 500);
    sessions.clear();
    TestClient c;
    QVERIFY(c.connectTo(f.port()));
    // With lockout on, the correct password is refused as well; with it off, op logs in despite
    // three failures.
    QCOMPARE(c.login(QStringLiteral("op"), QStringLiteral("pw")), lockout ? 0 : 1);
    if (lockout) {
        QVERIFY(
            noticeTexts(c).contains(QStringLiteral("Login failed  : This IP address is blocked")));
        // A blocked address is refused before the credential check, so no "UserAuth Requested"
        // event appears.
        QVERIFY(!sessionEvents(sessions).contains(QStringLiteral("UserAuth Requested")));
        QVERIFY(c.waitDisconnected());
    }
}

void tst_Comm::whitelist()
{
    ServiceFixture f;
    QVERIFY(f.addUser(storedUser(QStringLiteral("op"), QStringLiteral("pw"), 1)));
    f.loadAddressLists();
    QVERIFY(f.start());
    // Whitelisting is switched on after start; the connections below show it still applies to
    // them.
    ServerSettings s = ServerSettings::current();
    s.securityWhitelisting = true;
    ServerSettings::setCurrent(s);

    // An empty whitelist still admits 127.0.0.1 ...
    TestClient v4;
    QVERIFY(v4.connectTo(f.port()));
    QCOMPARE(v4.login(QStringLiteral("op"), QStringLiteral("pw")), 1);

    // ... and refuses everybody else at the first message.
    TestClient v6;
    // Skips the rest when no IPv6 loopback exists; the IPv4 part has already passed by then.
    if (!ipv6Loopback(v6, f.port()))
        QSKIP("no IPv6 loopback here");
    // A keep-alive, admitted before login elsewhere, is refused here: no clock answer, one failed
    // auth answer and a notice, then the close.
    v6.keepAlive();
    QVERIFY(v6.waitDisconnected());
    QCOMPARE(v6.clockAnswers, 0);
    QVERIFY(
        noticeTexts(v6).contains(QStringLiteral("Login failed  : This IP address is not allowed")));
    QCOMPARE(v6.authAnswers.size(), 1);
    QVERIFY(!v6.authAnswers.first().getAuthState());
    // A refused keep-alive (a backup server watching this one sends one every
    // few seconds) is no login attempt: it is not counted ...
    for (int i = 0; i < 3; ++i) {
        // A new connection per keep-alive, since each refusal closes it.
        TestClient watcher;
        QVERIFY(ipv6Loopback(watcher, f.port()));
        watcher.keepAlive();
        QVERIFY(watcher.waitDisconnected());
    }
    // ... a refused login is, once.
    TestClient loginV6;
    QVERIFY(ipv6Loopback(loginV6, f.port()));
    QCOMPARE(loginV6.login(QStringLiteral("op"), QStringLiteral("pw")), 0);
    QVERIFY(loginV6.waitDisconnected());
    // The record is keyed by "BLOCK_IP" and the address; after three refused keep-alives and one
    // refused login its failcount must be 1.
    FailedLogin row;
    QTRY_VERIFY_WITH_TIMEOUT(
        f.db->getFailedlogin(QStringLiteral("BLOCK_IP"), QStringLiteral("::1"), row), LongWait);
    QCOMPARE(row.failcount, 1);

    // Entries match by containing the address: "fe80::10" contains "::1".
    QVERIFY(f.db->insertWhitelistItem(QStringLiteral("fe80::10")).isValid());
    // Waits until the comm's whitelist model has picked up the new database entry.
    QTRY_VERIFY_WITH_TIMEOUT(f.comm->whitelist()->rowCount() == 1, LongWait);
    TestClient admitted;
    QVERIFY(ipv6Loopback(admitted, f.port()));
    QCOMPARE(admitted.login(QStringLiteral("op"), QStringLiteral("pw")), 1);
}

void tst_Comm::multipleConnections_data()
{
    QTest::addColumn<bool>("refuse");
    QTest::newRow("dontAllowMultipleConnect on") << true;
    QTest::newRow("dontAllowMultipleConnect off") << false;
}

void tst_Comm::multipleConnections()
{
    // refuse sets DontAllowMultipleConnect for this row before the server starts.
    QFETCH(bool, refuse);
    ServiceFixture f;
    QVERIFY(f.addUser(storedUser(QStringLiteral("op"), QStringLiteral("pw"), 1)));
    LoginPolicy::setDontAllowMultipleConnect(refuse);
    QVERIFY(f.start());

    TestClient first;
    QVERIFY(first.connectTo(f.port()));
    QCOMPARE(first.login(QStringLiteral("op"), QStringLiteral("pw")), 1);
    // The same address may always log in again.
    TestClient sameAddress;
    QVERIFY(sameAddress.connectTo(f.port()));
    QCOMPARE(sameAddress.login(QStringLiteral("op"), QStringLiteral("pw")), 1);

    TestClient other;
    if (!ipv6Loopback(other, f.port()))
        QSKIP("no IPv6 loopback here");
    // ::1 is a different address, so the same user is refused there only when the setting is on.
    QCOMPARE(other.login(QStringLiteral("op"), QStringLiteral("pw")), refuse ? 0 : 1);
    QCOMPARE(noticeTexts(other).contains(
                 QStringLiteral("Login failed  : There is an existing sesion with this username")),
        refuse);
    // first and sameAddress always keep their sessions; other keeps one only when admitted, giving
    // 3, otherwise 2 once the refused connection is gone.
    QTRY_COMPARE_WITH_TIMEOUT(ServiceFixture::sessionCount(), refuse ? 2 : 3, LongWait);
}

// Over a real TLS login: the schema's default admin password is refused
// and the console says once how to set one; a row that holds its password
// as given logs in and holds a hash afterwards.
void tst_Comm::storedPasswordsOverTls()
{
    ServiceFixture f;
    QVERIFY2(f.dbOk, qPrintable(f.db->lastError()));
    // The user is created with "x" and the password column is then overwritten with plain text,
    // which the login below must still accept.
    QVERIFY(f.addUser(storedUser(QStringLiteral("op"), QStringLiteral("x"), 0x15, 0)));
    QVERIFY(f.db->executeQuery(
        QStringLiteral("UPDATE users SET password = 'plain pw' WHERE username = 'op'")));
    QSignalSpy console(&f.console, &ConsoleSink::reported);
    QVERIFY(f.start());

    const QString schemaDefault = QStringLiteral("5e3c9a1f07b2d4e68a90c1f3b5d7e9021a4c6e8f");
    // Two refused admin logins, yet the warning count below settles at 1: the hint is given once,
    // not per attempt.
    for (int i = 0; i < 2; ++i) {
        TestClient admin;
        QVERIFY(admin.connectTo(f.port()));
        QCOMPARE(admin.login(QStringLiteral("admin"), schemaDefault), 0);
    }
    // Counts console lines mentioning "default password"; each call rescans everything the spy has
    // recorded so far.
    const auto warnings = [&console] {
        int n = 0;
        for (const QList<QVariant> &args : console)
            n += args.at(0).toString().contains(QLatin1String("default password")) ? 1 : 0;
        return n;
    };
    QTRY_COMPARE_WITH_TIMEOUT(warnings(), 1, LongWait);

    // Two logins: the first must replace the plain text with an argon2id hash, the second must
    // then verify against that hash.
    for (int i = 0; i < 2; ++i) {
        TestClient op;
        QVERIFY(op.connectTo(f.port()));
        QCOMPARE(op.login(QStringLiteral("op"), QStringLiteral("plain pw")), 1);
        UserData_t stored;
        QVERIFY(f.db->getUser(QStringLiteral("op"), stored));
        QVERIFY2(
            stored.password.startsWith(QLatin1String("$argon2id$")), qPrintable(stored.password));
    }
    // The plain-password logins and rehashing add no further default-password warning.
    QCOMPARE(warnings(), 1);
}

void tst_Comm::localops_data()
{
    QTest::addColumn<bool>("allowed");
    QTest::newRow("LocalOpsLogin on (default)") << true;
    QTest::newRow("LocalOpsLogin off") << false;
}

void tst_Comm::localops()
{
    QFETCH(bool, allowed);
    ServiceFixture f;
    // The settings are copied, changed and set back as current before the fixture starts.
    ServerSettings s = ServerSettings::current();
    s.localOpsLogin = allowed;
    ServerSettings::setCurrent(s);
    QVERIFY(f.start());
    TestClient local;
    QVERIFY(local.connectTo(f.port()));
    QCOMPARE(local.login(QStringLiteral("localops"), QString()), allowed ? 1 : 0);
    if (!allowed) {
        // Off, it is an ordinary user name: with a password it logs in.
        UserData_t u;
        u.username = QStringLiteral("localops");
        u.password = QStringLiteral("panel pw");
        u.active = true;
        // specialroles 1 is returned as roles 1 below, unlike the roles 3 of the built-in login.
        u.specialroles = 1;
        QVERIFY(f.addUser(u));
        TestClient again;
        QVERIFY(again.connectTo(f.port()));
        // Even with the user stored, the empty password is refused.
        QCOMPARE(again.login(QStringLiteral("localops"), QString()), 0);
        TestClient withPassword;
        QVERIFY(withPassword.connectTo(f.port()));
        QCOMPARE(withPassword.login(QStringLiteral("localops"), QStringLiteral("panel pw")), 1);
        QCOMPARE(withPassword.authAnswers.last().getRoles(), 1);
        return;
    }
    // The built-in localops login is given roles 3.
    QCOMPARE(local.authAnswers.last().getRoles(), 3);

    // From elsewhere it is an ordinary user name, unknown here.
    TestClient remote;
    if (!ipv6Loopback(remote, f.port()))
        QSKIP("no IPv6 loopback here");
    QCOMPARE(remote.login(QStringLiteral("localops"), QString()), 0);
    QVERIFY(remote.waitDisconnected());
}

void tst_Comm::otherClientKindRefused()
{
    ServiceFixture f;
    QVERIFY(f.addUser(storedUser(QStringLiteral("op"), QStringLiteral("pw"), 1)));
    QSignalSpy sessions(f.comm.get(), &Comm::logSessionData);
    QVERIFY(f.start());
    TestClient c;
    QVERIFY(c.connectTo(f.port()));
    // The third argument is the client kind; "104" passes the credential check but gets project
    // version 0, no session row, and a closed connection.
    QCOMPARE(c.login(QStringLiteral("op"), QStringLiteral("pw"), QStringLiteral("104")), 0);
    QCOMPARE(c.authAnswers.last().getProjectVersion(), quint64(0));
    QVERIFY(c.waitDisconnected());
    QCOMPARE(f.sessionModel.rowCount(), 0);
    // The records still say the credentials were right.
    QCOMPARE(sessionEvents(sessions).last(), QStringLiteral("UserAuth Succesfull"));
}

void tst_Comm::logoutFreesSession_data()
{
    QTest::addColumn<int>("msgId");
    // Logout is tried under both message ids the server takes for JSON data.
    QTest::newRow("JsonDataMessage") << int(qorv::qRti::user::JsonDataMessage::Type);
    QTest::newRow("alternative id 5") << int(qorv::qRti::user::JsonDataMessage::AlternativeType);
}

void tst_Comm::logoutFreesSession()
{
    QFETCH(int, msgId);
    ServiceFixture f;
    QVERIFY(f.addUser(storedUser(QStringLiteral("op"), QStringLiteral("pw"), 1)));
    QSignalSpy sessions(f.comm.get(), &Comm::logSessionData);
    QSignalSpy killed(f.comm.get(), &Comm::federateKilled);
    QVERIFY(f.start());
    TestClient c;
    QVERIFY(c.connectTo(f.port()));
    QCOMPARE(c.login(QStringLiteral("op"), QStringLiteral("pw")), 1);
    // The key of the only session, or -1 when there is none, which the next check rejects.
    const int key = qorv::qRti::srvr::ClientManager::instance()->sessionKeyIds().value(0, -1);
    QVERIFY(key != -1);
    // QPointer turns null when the ServerProcess is deleted, so its later removal can be awaited
    // without a dangling pointer.
    QPointer<qorv::qRti::srvr::ServerProcess> process
        = qorv::qRti::srvr::ClientManager::instance()->getFeder(key);

    // A logout carries no payload; only the message id varies by row.
    c.sendJson(JsonLogout, QString(), msgId);
    QVERIFY(c.waitDisconnected());
    QCOMPARE(sessionEvents(sessions).last(), QStringLiteral("Disconnected : On user request"));
    // The session goes at once: count 0, no process under the key, and federateKilled carried that
    // key, while the object itself goes later.
    QCOMPARE(ServiceFixture::sessionCount(), 0);
    QVERIFY(qorv::qRti::srvr::ClientManager::instance()->getFeder(key) == nullptr);
    QCOMPARE(killed.first().at(0).toInt(), key);
    // The connection object goes about 3 s later.
    QTRY_VERIFY_WITH_TIMEOUT(process.isNull(), LongWait);
}

void tst_Comm::sweepClosesSilentClients()
{
    ServiceFixture f;
    QVERIFY(f.addUser(storedUser(QStringLiteral("op"), QStringLiteral("pw"), 1)));
    // With 600 ms between sweeps, the 1800 ms wait below covers three sweeps.
    f.comm->setSweepInterval(600);
    QSignalSpy sessions(f.comm.get(), &Comm::logSessionData);
    QVERIFY(f.start());

    TestClient alive; // keep-alives only, never logged in
    TestClient silent; // logged in, then quiet
    QVERIFY(alive.connectTo(f.port()));
    QVERIFY(silent.connectTo(f.port()));
    QCOMPARE(silent.login(QStringLiteral("op"), QStringLiteral("pw")), 1);
    QTimer keepAlive;
    // A keep-alive every 50 ms keeps this client active well inside each 600 ms sweep.
    QObject::connect(&keepAlive, &QTimer::timeout, &alive, [&alive] { alive.keepAlive(); });
    keepAlive.start(50);

    // The logged-in but silent client is closed by a sweep.
    QVERIFY(silent.waitDisconnected());
    QVERIFY(sessionEvents(sessions).contains(
        QStringLiteral("Disconnected : Forcefully disconnected on inactivity")));
    QTest::qWait(1800); // three more sweeps
    // The client that never logged in survives by keep-alives alone, leaving one session.
    QVERIFY(!alive.disconnected);
    QCOMPARE(ServiceFixture::sessionCount(), 1);
}

void tst_Comm::listenAddress_data()
{
    // Each row gives the listen setting, an address that must accept and one that must refuse; an
    // empty third column skips the refusal check.
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QString>("reachable");
    QTest::addColumn<QString>("unreachable");
    QTest::newRow("one loopback address") << "127.0.0.2"
                                          << "127.0.0.2"
                                          << "127.0.0.3";
    QTest::newRow("blanks around it") << " 127.0.0.3 "
                                      << "127.0.0.3"
                                      << "127.0.0.2";
    QTest::newRow("every address") << ""
                                   << "127.0.0.3"
                                   << "";
}

void tst_Comm::listenAddress()
{
    QFETCH(QString, setting);
    QFETCH(QString, reachable);
    QFETCH(QString, unreachable);
    ServiceFixture f;
    ServerSettings s = ServerSettings::current();
    // Kept to restore the current settings right after starting, before any check can end the
    // test.
    const ServerSettings saved = s;
    // Two servers side by side take the same port on their own addresses.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress(QStringLiteral("127.0.0.4")), 0));
    s.port = probe.serverPort();
    probe.close();
    s.listenAddress = setting;
    ServerSettings::setCurrent(s);
    // Without arguments the service takes port and listen address from the current settings.
    const bool listening = f.comm->startClientService();
    ServerSettings::setCurrent(saved);
    QVERIFY2(listening, qPrintable(f.comm->errorString()));

    TestClient client;
    client.ambassador.connectToHost(reachable, f.port());
    QVERIFY(QTest::qWaitFor([&] { return client.accepted; }, LongWait));
    if (!unreachable.isEmpty()) {
        QTcpSocket other;
        // Another loopback address on the same port must be refused, because the server bound only
        // its own address.
        other.connectToHost(unreachable, quint16(f.port()));
        QVERIFY(!other.waitForConnected(LongWait));
        QCOMPARE(other.error(), QAbstractSocket::ConnectionRefusedError);
    }
}

void tst_Comm::listenAddressNotNumeric()
{
    ServiceFixture f;
    // A host name in place of a numeric address makes the start fail, and the error string names
    // the given text.
    QVERIFY(!f.comm->startClientService(0, QStringLiteral("plant.example")));
    QVERIFY(!f.comm->isListening());
    QVERIFY2(f.comm->errorString().contains(QLatin1String("plant.example")),
        qPrintable(f.comm->errorString()));
}

// Creates a QCoreApplication and runs the slots; the moc include is needed because the Q_OBJECT
// class lives in this .cpp file.
QTEST_GUILESS_MAIN(tst_Comm)
#include "tst_comm.moc"
