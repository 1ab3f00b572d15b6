// The Ambassador against the real server transport over loopback TLS.

#include "transportfixture.h"

#include "protocol/client/ambassador.h"
#include "protocol/client/ambassadorlisteners.h"
#include "protocol/msg/tagmessages.h"
#include "protocol/server/servertls.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace zdtest;
using qorv::qRti::TessarApi;
using qorv::qRti::amb::Ambassador;
using qorv::qRti::msg::Message;
using qorv::qRti::srvr::ServerProcess;
using qorv::qRti::user::ClockUpdateMessage;

namespace {

// Records everything an ambassador reports.
class Recorder : public qorv::qRti::net::IConnectionListener,
                 public qorv::qRti::net::IMessageListener,
                 public qorv::qRti::net::IAmbassadorErrorListener {
public:
    // Registers on all three listener lists of the given ambassador, so one Recorder sees
    // connection events, traffic and errors.
    explicit Recorder(Ambassador &a)
    {
        a.addConnectionListener(this);
        a.addMessageListener(this);
        a.addAmbassadorErrorListener(this);
    }
    // Events are stored as strings in arrival order, which lets tests compare whole sequences and
    // pick out single positions.
    void onConnected() override { events << QStringLiteral("connected"); }
    void onAccepted() override { events << QStringLiteral("accepted"); }
    void onDisconnected() override { events << QStringLiteral("disconnected"); }
    void onMessage(Message &m) override { messages << m; }
    void onMessageSent(Message &m) override { sent << m; }
    // Accumulates a byte total across every write notification instead of keeping one entry per
    // write.
    void onBytesWritten(qint64 n) override { written += n; }
    void onError(QAbstractSocket::SocketError e) override { errors << e; }

    QStringList events;
    QList<Message> messages;
    QList<Message> sent;
    qint64 written = 0;
    QList<QAbstractSocket::SocketError> errors;
};

// The path is returned even if the file could not be opened, so a failed write only shows up later
// when the CA file is loaded.
QString writePem(const QTemporaryDir &dir, const QString &name, const QByteArray &pem)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(pem);
    return path;
}

} // namespace

// init gives every test a fresh listening TestServer; cleanup destroys it and waits until
// ClientManager holds no sessions, so no test inherits connections from another.
class tst_Ambassador : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void acceptedFederateId();
    void senderIdBeforeAcceptance();
    void firstMessageHandshake();
    void disconnectionKeepsPreviousIds();
    void reconnectAbortsOldConnection();
    void lastMessageSurvivesDisconnect();
    void caVerification_data();
    void caVerification();

private:
    std::unique_ptr<TestServer> server;
};

// Checks the facade's lifecycle: it hands out nothing before initialize(), initialize succeeds
// only once, the acceptor is shared until removed, and ambassadors() lists only live ambassadors.
void tst_Ambassador::initTestCase()
{
    // Before initialize() the facade hands out nothing.
    QVERIFY(!TessarApi::newClientAcceptor());
    QVERIFY(!TessarApi::newAmbassador());
    QVERIFY(TessarApi::initialize());
    QVERIFY(!TessarApi::initialize());

    auto *acceptor = TessarApi::newClientAcceptor();
    QVERIFY(acceptor);
    // A second call returns the same acceptor instead of creating another.
    QCOMPARE(TessarApi::newClientAcceptor(), acceptor);
    std::unique_ptr<Ambassador> a(TessarApi::newAmbassador());
    std::unique_ptr<Ambassador> b(TessarApi::newAmbassador());
    QVERIFY(a && b && a != b);
    QCOMPARE(TessarApi::ambassadors().size(), 2);
    a.reset();
    // Deleting ambassador a takes it off the list, leaving only b.
    QCOMPARE(TessarApi::ambassadors(), QList<Ambassador *>() << b.get());
    TessarApi::removeAcceptor();
    // After removal, removedAcceptor yields the old instance and the caller deletes it.
    QCOMPARE(TessarApi::removedAcceptor(), acceptor);
    QVERIFY(TessarApi::newClientAcceptor() != acceptor);
    delete acceptor;
    // The replacement acceptor made at the previous check is removed and deleted too.
    TessarApi::removeAcceptor();
    delete TessarApi::removedAcceptor();
}

void tst_Ambassador::init()
{
    server = std::make_unique<TestServer>();
    QVERIFY(server->listen());
}

void tst_Ambassador::cleanup()
{
    server.reset();
    // Waits for the server side to drop every session, because sessions close asynchronously after
    // the sockets go away.
    QTRY_COMPARE_WITH_TIMEOUT(sessionCount(), 0, LongWait);
}

// With fedIdOverride at 7 the greeting assigns federate id 7; the ambassador must adopt it and
// stamp it as the sender id of what it sends.
void tst_Ambassador::acceptedFederateId()
{
    server->fedIdOverride = 7;
    Ambassador a;
    Recorder r(a);
    QVERIFY(a.initialize());
    QVERIFY(!a.isAccepted());
    a.connectToHost(QStringLiteral("127.0.0.1"), server->port());
    QTRY_VERIFY_WITH_TIMEOUT(a.isAccepted(), LongWait);
    QCOMPARE(a.getFederateId(), 7);
    QVERIFY(a.isConnected());
    QCOMPARE(r.events,
        QStringList() << "connected"
                      << "accepted");
    // The only message reported is the greeting itself.
    QCOMPARE(r.messages.size(), 1);
    QCOMPARE(r.messages.first().getMsgId(), int(qorv::qRti::user::ConnectionAcceptedMessage::Type));
    QCOMPARE(a.getRemotePort(), server->port());
    QCOMPARE(a.getRemoteIP(), QStringLiteral("127.0.0.1"));

    ClockUpdateMessage keepAlive;
    keepAlive.setTransactionId(3);
    a.sendMessage(keepAlive);
    // onMessageSent is checked without waiting, so it is expected to fire during sendMessage. The
    // written byte count is only awaited later.
    QCOMPARE(r.sent.size(), 1);
    QCOMPARE(r.sent.first().getSenderId(), 7);
    QTRY_COMPARE_WITH_TIMEOUT(server->received.size(), 1, LongWait);
    QCOMPARE(server->received.first().message.getSenderId(), 7);
    // The server-side copy carries a positive time, so sendMessage stamps a time before the
    // message goes out.
    QVERIFY(server->received.first().message.getTime() > 0);
    QTRY_VERIFY_WITH_TIMEOUT(r.written > 0, LongWait);
    QVERIFY(a.lastActivity() > 0);
}

// Without a greeting the ambassador connects but is never accepted, and what it sends carries
// sender id -1.
void tst_Ambassador::senderIdBeforeAcceptance()
{
    server->greet = false;
    Ambassador a;
    Recorder r(a);
    a.connectToHost(QStringLiteral("127.0.0.1"), server->port());
    QTRY_COMPARE_WITH_TIMEOUT(r.events, QStringList() << "connected", LongWait);
    ClockUpdateMessage keepAlive;
    a.sendMessage(keepAlive);
    QTRY_COMPARE_WITH_TIMEOUT(server->received.size(), 1, LongWait);
    QCOMPARE(server->received.first().message.getSenderId(), -1);
    QVERIFY(!a.isAccepted());
}

// The server opens with a FirstMessage, and the ambassador answers with a ConnectionRequestMessage
// carrying its type and tag numbers, cut to 8 and 16 bits.
void tst_Ambassador::firstMessageHandshake()
{
    server->greet = false;
    Ambassador a;
    Recorder r(a);
    a.setFederateTypeId(0x105); // only the low 8 bits travel
    a.setFederateTagNo(0x12345); // only the low 16 bits travel
    a.connectToHost(QStringLiteral("127.0.0.1"), server->port());
    QTRY_COMPARE_WITH_TIMEOUT(server->connected.size(), 1, LongWait);

    qorv::qRti::user::FirstMessage first;
    first.setNodeId(55);
    first.setFedIP(QStringLiteral("127.0.0.1"));
    server->connected.first()->sendMessage(first);
    QTRY_COMPARE_WITH_TIMEOUT(server->received.size(), 1, LongWait);
    QCOMPARE(a.getNodeId(), 55);
    const qorv::qRti::user::ConnectionRequestMessage request(server->received.first().message);
    QCOMPARE(request.getMsgId(), int(qorv::qRti::user::ConnectionRequestMessage::Type));
    QVERIFY(request.isDecoded());
    // 0x105 keeps only its low 8 bits, 0x05, and 0x12345 keeps 0x2345.
    QCOMPARE(int(request.getFedTypeId()), 5);
    QCOMPARE(int(request.getFedKitId()), 0x2345);
    QCOMPARE(request.getReceiverId(), TessarApi::SERVER_ID);
    QCOMPARE(request.getSenderId(), -1);
    // One message was received (the FirstMessage) and one was sent (the request).
    QCOMPARE(r.messages.size(), 1);
    QCOMPARE(r.sent.size(), 1);
}

void tst_Ambassador::disconnectionKeepsPreviousIds()
{
    server->fedIdOverride = 9;
    Ambassador a;
    Recorder r(a);
    a.connectToHost(QStringLiteral("127.0.0.1"), server->port());
    QTRY_VERIFY_WITH_TIMEOUT(a.isAccepted(), LongWait);

    // The server side is dropped by hand: the process leaves ClientManager, its client link is
    // closed and the object is deleted.
    ServerProcess *process = server->connected.first();
    qorv::qRti::srvr::ClientManager::instance()->removeKey(process);
    process->disconnectFromClient();
    delete process;
    QTRY_COMPARE_WITH_TIMEOUT(r.events.last(), QStringLiteral("disconnected"), LongWait);
    QVERIFY(!a.isAccepted());
    QVERIFY(!a.isConnected());
    // The current id resets to -1 while the previous one keeps 9, and finalize() then clears the
    // previous id as well.
    QCOMPARE(a.getFederateId(), -1);
    QCOMPARE(a.getPrevFederateId(), 9);

    a.finalize();
    QCOMPARE(a.getPrevFederateId(), -1);
    // Still usable after finalize().
    a.connectToHost(QStringLiteral("127.0.0.1"), server->port());
    QTRY_VERIFY_WITH_TIMEOUT(a.isAccepted(), LongWait);
}

// Calling connectToHost while connected closes the old connection synchronously before the new one
// starts.
void tst_Ambassador::reconnectAbortsOldConnection()
{
    Ambassador a;
    Recorder r(a);
    a.connectToHost(QStringLiteral("127.0.0.1"), server->port());
    QTRY_VERIFY_WITH_TIMEOUT(a.isAccepted(), LongWait);
    QPointer<ServerProcess> first = server->connected.first();
    const int firstId = a.getFederateId();

    a.connectToHost(QStringLiteral("127.0.0.1"), server->port());
    // Index 2 follows "connected" and "accepted", and it is checked without waiting.
    QCOMPARE(r.events.mid(2, 1), QStringList() << "disconnected");
    QCOMPARE(a.getPrevFederateId(), firstId);
    QTRY_VERIFY_WITH_TIMEOUT(a.isAccepted(), LongWait);
    // No override is set, so the greeting uses the node id; the new connection's process is
    // expected to have the next node id.
    QCOMPARE(a.getFederateId(), firstId + 1);
    // The old session left the server's table as soon as its socket closed.
    QTRY_VERIFY_WITH_TIMEOUT(!first, LongWait);
    QCOMPARE(sessionCount(), 1);
}

// A large message (5000 ints) sent just before disconnectFromHost must still reach the server
// whole; the socket flushes pending data before closing.
void tst_Ambassador::lastMessageSurvivesDisconnect()
{
    Ambassador a;
    Recorder r(a);
    a.connectToHost(QStringLiteral("127.0.0.1"), server->port());
    QTRY_VERIFY_WITH_TIMEOUT(a.isAccepted(), LongWait);
    qorv::qRti::user::TagRequestMessage request;
    request.setTagIds(QVector<qint32>(5000, 17));
    request.setTransactionId(77);
    a.sendMessage(request);
    a.disconnectFromHost();
    QTRY_COMPARE_WITH_TIMEOUT(r.events.last(), QStringLiteral("disconnected"), LongWait);
    QTRY_COMPARE_WITH_TIMEOUT(server->received.size(), 1, LongWait);
    QCOMPARE(server->received.first().message.getTransactionId(), qint64(77));
    QCOMPARE(
        qorv::qRti::user::TagRequestMessage(server->received.first().message).getTagIds().size(),
        5000);
}

void tst_Ambassador::caVerification_data()
{
    QTest::addColumn<bool>("trustServer");
    // The server's own self-signed certificate serves as its CA, so the chain checks out.
    QTest::newRow("server's own certificate as CA") << true;
    QTest::newRow("an unrelated CA") << false;
}

// Loads a CA file into the ambassador and connects: a trusting CA leads to acceptance, an
// unrelated one to a handshake error and no server session.
void tst_Ambassador::caVerification()
{
    QFETCH(bool, trustServer);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QByteArray pem;
    if (trustServer) {
        pem = qorv::qRti::srvr::testServerTlsConfiguration().localCertificate().toPem();
    } else {
        // Needs an openssl executable on PATH. Without -out, the new self-signed certificate's PEM
        // goes to standard output, which is read below.
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"),
            {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-days"),
                QStringLiteral("2"), QStringLiteral("-keyout"), dir.filePath(QStringLiteral("k")),
                QStringLiteral("-subj"), QStringLiteral("/CN=other")});
        QVERIFY(openssl.waitForFinished(LongWait));
        QCOMPARE(openssl.exitCode(), 0);
        pem = openssl.readAllStandardOutput();
    }
    Ambassador a;
    Recorder r(a);
    // A CA path that does not exist fails, and the error string names the file.
    QVERIFY(!a.loadCaFile(dir.filePath(QStringLiteral("missing.pem"))));
    QVERIFY(a.getErrorString().contains(QLatin1String("missing.pem")));
    QVERIFY(a.loadCaFile(writePem(dir, QStringLiteral("ca.pem"), pem)));
    a.connectToHost(QStringLiteral("127.0.0.1"), server->port());
    if (trustServer) {
        QTRY_VERIFY_WITH_TIMEOUT(a.isAccepted(), LongWait);
        QVERIFY(r.errors.isEmpty());
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(!r.errors.isEmpty(), LongWait);
        QCOMPARE(r.errors.first(), QAbstractSocket::SslHandshakeFailedError);
        QVERIFY(a.getErrorString().contains(QLatin1String("not trusted")));
        QVERIFY(!a.isAccepted());
        // A failed handshake leaves no session in ClientManager, checked right away once the error
        // has arrived.
        QCOMPARE(sessionCount(), 0);
    }
}

QTEST_GUILESS_MAIN(tst_Ambassador)
#include "tst_ambassador.moc"
