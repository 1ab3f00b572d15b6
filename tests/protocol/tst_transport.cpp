// The server transport over real TLS connections on loopback.

#include "transportfixture.h"

#include "protocol/msg/connectionmessages.h"
#include "protocol/msg/tagmessages.h"

#include <QFile>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

using namespace zdtest;
using qorv::qRti::msg::Message;
using qorv::qRti::srvr::ClientManager;
using qorv::qRti::srvr::ServerProcess;
using qorv::qRti::user::ClockUpdateMessage;
using qorv::qRti::user::ConnectionAcceptedMessage;

namespace {

// The project version repeats the transaction id, so a receiver can check that both fields came
// through.
QByteArray keepAliveFrame(qint64 transactionId)
{
    ClockUpdateMessage m;
    m.setTransactionId(transactionId);
    m.setProjectVersion(quint64(transactionId));
    return m.toFrame();
}

// Four little-endian bytes of v, the form of a frame's length field; negative values keep their
// two's complement bits.
QByteArray le32(qint32 v)
{
    QByteArray b(4, 0);
    for (int i = 0; i < 4; ++i)
        b[i] = char(quint32(v) >> (8 * i));
    return b;
}

} // namespace

class tst_Transport : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void greetingNodeIdsAndKeys();
    void messagesBothWays();
    void splitAndBatchedFrames();
    void sweepClosesSilentClient();
    void closedSocketLeavesTableAtOnce();
    void gracefulDisconnectDoesNotBlock();
    void badClientLeavesOthersServed_data();
    void badClientLeavesOthersServed();
    void clientThatDoesNotReadIsCutOff();
    void cancelListenClosesAll();
    void listenFailureReported();
    void handshakeTimeoutDropsSilentSocket();
    void installationCertificateFiles();
    void tlsVersionsAndCiphers_data();
    void tlsVersionsAndCiphers();

private:
    // Replaced in init() for every test, so no sessions or counters carry over between tests.
    std::unique_ptr<TestServer> server;

    // A client that finished its handshake and got the greeting.
    std::unique_ptr<RawClient> connectClient()
    {
        // The greeting is the first frame the server sends once TLS is up, so waiting for any
        // frame waits for the whole handshake; on time-out nullptr makes the caller's QVERIFY
        // fail.
        auto client = std::make_unique<RawClient>();
        client->connectTo(server->port());
        if (!QTest::qWaitFor([&] { return !client->frames.isEmpty(); }, LongWait))
            return nullptr;
        return client;
    }
};

void tst_Transport::init()
{
    server = std::make_unique<TestServer>();
    QVERIFY(server->listen());
    // A positive port shows that listen() really bound a socket.
    QVERIFY(server->port() > 0);
}

void tst_Transport::cleanup()
{
    // Destroying the server must end every session; the posted DeferredDelete events are then
    // flushed so processes queued with deleteLater() are gone before the next test.
    server.reset();
    // Deferred deletions of closed sessions run here.
    QTRY_COMPARE_WITH_TIMEOUT(sessionCount(), 0, LongWait);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void tst_Transport::greetingNodeIdsAndKeys()
{
    auto a = connectClient();
    QVERIFY(a);
    auto b = connectClient();
    QVERIFY(b);
    QCOMPARE(server->connected.size(), 2);
    ServerProcess *pa = server->connected[0];
    ServerProcess *pb = server->connected[1];
    // Node ids are given out in connection order, one apart.
    QCOMPARE(pb->getNodeId(), pa->getNodeId() + 1);
    QVERIFY(pa->sessionKey() != pb->sessionKey());
    QVERIFY(pa->sessionKey() >= 0 && pa->sessionKey() <= ClientManager::MaxSessionKey);
    ClientManager *manager = ClientManager::instance();
    QCOMPARE(manager->connectionCount(), 2);
    QCOMPARE(manager->getFeder(pa->sessionKey()), pa);
    QCOMPARE(manager->getKey(pb), pb->sessionKey());
    // endsWith leaves room for a prefix before the dotted address in the remote IP text.
    QVERIFY(pa->getRemoteIP().endsWith(QLatin1String("127.0.0.1")));
    QVERIFY(pa->isConnected());
    // Connecting alone does not authenticate; only a login sets this flag.
    QVERIFY(!pa->getIsFederateAuthOk());

    // The first frame a client gets is the greeting, and its federate id is the node id the server
    // gave that process.
    ConnectionAcceptedMessage hello(a->frames.first());
    QVERIFY(hello.isDecoded());
    QCOMPARE(int(hello.getFedId()), pa->getNodeId());
    QCOMPARE(hello.getProjectName(), QStringLiteral("testproject"));

    // A removed key finds nothing any more.
    const int key = pa->sessionKey();
    manager->removeKey(pa);
    QCOMPARE(manager->getFeder(key), static_cast<ServerProcess *>(nullptr));
    QCOMPARE(manager->getKey(pa), -1);
    // After removeKey() the test closes and deletes the process itself, because nothing else owns
    // it any more.
    pa->disconnectFromClient();
    delete pa;
}

void tst_Transport::messagesBothWays()
{
    auto client = connectClient();
    QVERIFY(client);
    ServerProcess *process = server->connected.first();
    client->send(keepAliveFrame(41));
    QTRY_COMPARE_WITH_TIMEOUT(server->received.size(), 1, LongWait);
    const Received &got = server->received.first();
    QCOMPARE(got.process.data(), process);
    QCOMPARE(got.message.getMsgId(), int(ClockUpdateMessage::Type));
    QCOMPARE(got.message.getTransactionId(), qint64(41));
    // The transport stamps each received message with the node id of the process it came from.
    QCOMPARE(got.message.getNodeId(), process->getNodeId());
    QCOMPARE(ClockUpdateMessage(got.message).projectVersion(), quint64(41));

    ClockUpdateMessage answer;
    answer.setTransactionId(42);
    answer.setProjectVersion(7);
    process->sendMessage(answer);
    // Two frames: the greeting and the answer.
    QTRY_COMPARE_WITH_TIMEOUT(client->frames.size(), 2, LongWait);
    QCOMPARE(client->frames.last().getTransactionId(), qint64(42));
    QCOMPARE(ClockUpdateMessage(client->frames.last()).projectVersion(), quint64(7));
}

void tst_Transport::splitAndBatchedFrames()
{
    auto client = connectClient();
    QVERIFY(client);
    ServerProcess *process = server->connected.first();

    const QByteArray frame = keepAliveFrame(1);
    // The third send takes the remainder, so a frame size not divisible by 3 still arrives
    // complete.
    const int third = frame.size() / 3;
    client->send(frame.left(third));
    // pendingBytes() grows by each part while no message is delivered, showing the partial frame
    // is held until complete.
    QTRY_COMPARE_WITH_TIMEOUT(process->pendingBytes(), third, LongWait);
    client->send(frame.mid(third, third));
    QTRY_COMPARE_WITH_TIMEOUT(process->pendingBytes(), 2 * third, LongWait);
    QVERIFY(server->received.isEmpty());
    client->send(frame.mid(2 * third));
    QTRY_COMPARE_WITH_TIMEOUT(server->received.size(), 1, LongWait);
    QCOMPARE(process->pendingBytes(), 0);

    // Two frames in one write come out as two messages, in order.
    client->send(keepAliveFrame(2) + keepAliveFrame(3));
    QTRY_COMPARE_WITH_TIMEOUT(server->received.size(), 3, LongWait);
    QCOMPARE(server->received[1].message.getTransactionId(), qint64(2));
    QCOMPARE(server->received[2].message.getTransactionId(), qint64(3));
}

void tst_Transport::sweepClosesSilentClient()
{
    auto silent = connectClient();
    QVERIFY(silent);
    auto alive = connectClient();
    QVERIFY(alive);
    QPointer<ServerProcess> silentProcess = server->connected[0];
    ServerProcess *aliveProcess = server->connected[1];
    ClientManager *manager = ClientManager::instance();

    // A new connection is not swept by the first sweep after it came.
    QVERIFY(manager->findZombies().isEmpty());
    // Only one client keeps its check set (a keep-alive, as the client
    // service handles it).
    aliveProcess->setConnectionCheck(true);
    // Only the process whose check is unset is found; the alive one is spared because its flag was
    // set.
    QList<ServerProcess *> zombies = manager->findZombies();
    QCOMPARE(zombies, QList<ServerProcess *>() << silentProcess.data());
    // killZombies() returns how many it closed, empties the list and deletes the process at once,
    // so the QPointer is already null.
    QCOMPARE(manager->killZombies(zombies), 1);
    QVERIFY(zombies.isEmpty());
    QVERIFY(!silentProcess);
    QTRY_VERIFY_WITH_TIMEOUT(silent->isClosed(), LongWait);
    QCOMPARE(manager->getFeder(aliveProcess->sessionKey()), aliveProcess);
    QVERIFY(!alive->isClosed());
}

void tst_Transport::closedSocketLeavesTableAtOnce()
{
    auto client = connectClient();
    QVERIFY(client);
    QPointer<ServerProcess> process = server->connected.first();
    QCOMPARE(sessionCount(), 1);
    // The client closes; the server side must notice and remove the session on its own.
    client->socket.disconnectFromHost();
    QTRY_COMPARE_WITH_TIMEOUT(sessionCount(), 0, LongWait);
    // disconnected is reported once for the client that left.
    QCOMPARE(server->disconnected.size(), 1);
    // Nobody asked for that close, so the transport deletes the process.
    QTRY_VERIFY_WITH_TIMEOUT(!process, LongWait);
}

void tst_Transport::gracefulDisconnectDoesNotBlock()
{
    auto client = connectClient();
    QVERIFY(client);
    QPointer<ServerProcess> process = server->connected.first();
    QSignalSpy finished(process.data(), &ServerProcess::finished);

    // A large last message is still delivered in full before the close.
    qorv::qRti::user::TagStateMessage big;
    // 20000 items make a frame too large to be written at once, so the close has to wait for the
    // queued bytes to go out.
    QVector<pEtiketItem_t> items(20000);
    for (int i = 0; i < items.size(); ++i)
        items[i].tagId = i;
    big.setTagData(items);
    big.setTransactionId(99);
    ClientManager::instance()->removeKey(process);
    process->sendMessage(big);
    // disconnectFromHost() returns straight away; the process and its finished signal stay pending
    // until the flush and close are done.
    process->disconnectFromHost();
    // It returned at once, with the close under way.
    QVERIFY(process);
    QVERIFY(finished.isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(client->isClosed(), LongWait);
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, LongWait);
    // The greeting and then the big message, complete.
    QCOMPARE(client->frames.size(), 2);
    const qorv::qRti::user::TagStateMessage got(client->frames.last());
    QCOMPARE(got.getTagData().size(), 20000);
    // A requested close leaves the deletion to the caller.
    QVERIFY(process);
    delete process;
}

void tst_Transport::badClientLeavesOthersServed_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("cutOff");

    // Forty repeated HTTP request lines: bytes with no valid frame that the parser just skips.
    QTest::newRow("junk") << QByteArray("GET / HTTP/1.1\r\n\r\n").repeated(40) << false;
    QTest::newRow("negative length")
        << (QByteArray("\x13") + le32(-5) + QByteArray(40, 'x')) << false;
    QTest::newRow("wrong end cell") << keepAliveFrame(5).left(39) + "x" << false;
    // Announced lengths far beyond the limit get the session cut off instead of skipped.
    QTest::newRow("2 GiB frame") << (QByteArray("\x13") + le32(0x7ffffff0) + QByteArray(60, 0))
                                 << true;
    // A length of 16 MiB makes a 16 MiB + 6 byte frame, just past what this server accepts.
    QTest::newRow("just over 16 MiB")
        << (QByteArray("\x13") + le32(16 * 1024 * 1024) + QByteArray(60, 0)) << true;
}

void tst_Transport::badClientLeavesOthersServed()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, cutOff);

    auto good = connectClient();
    QVERIFY(good);
    auto bad = connectClient();
    QVERIFY(bad);
    ServerProcess *goodProcess = server->connected[0];
    QPointer<ServerProcess> badProcess = server->connected[1];

    bad->send(bytes);
    // A cut-off client sees its socket closed and its process deleted, leaving only the good
    // session.
    if (cutOff) {
        QTRY_VERIFY_WITH_TIMEOUT(bad->isClosed(), LongWait);
        QTRY_VERIFY_WITH_TIMEOUT(!badProcess, LongWait);
        QCOMPARE(sessionCount(), 1);
    } else {
        // The bad bytes are skipped and the next frame still gets through.
        bad->send(keepAliveFrame(7));
        QTRY_COMPARE_WITH_TIMEOUT(server->received.size(), 1, LongWait);
        QCOMPARE(server->received.first().process.data(), badProcess.data());
        QCOMPARE(server->received.first().message.getTransactionId(), qint64(7));
        // A truncated frame followed by the peer leaving costs nothing either.
        bad->send(keepAliveFrame(8).left(20));
        // The half frame stays in the parser's buffer when the peer leaves, and the process is
        // still cleaned up.
        bad->socket.disconnectFromHost();
        QTRY_VERIFY_WITH_TIMEOUT(!badProcess, LongWait);
    }

    // Counts what the bad client got through, so the check below looks only at the good client's
    // new frame.
    const int before = server->received.size();
    good->send(keepAliveFrame(11));
    QTRY_COMPARE_WITH_TIMEOUT(server->received.size(), before + 1, LongWait);
    QCOMPARE(server->received.last().process.data(), goodProcess);
    ClockUpdateMessage answer;
    answer.setTransactionId(12);
    goodProcess->sendMessage(answer);
    QTRY_COMPARE_WITH_TIMEOUT(good->frames.size(), 2, LongWait);
    QVERIFY(!good->isClosed());
}

void tst_Transport::clientThatDoesNotReadIsCutOff()
{
    auto stuck = connectClient();
    QVERIFY(stuck);
    auto good = connectClient();
    QVERIFY(good);
    // The stuck client takes no more bytes off the network.
    QObject::disconnect(&stuck->socket, &QSslSocket::readyRead, stuck.get(), nullptr);
    stuck->socket.setReadBufferSize(1024);
    QPointer<ServerProcess> stuckProcess = server->connected[0];
    ServerProcess *goodProcess = server->connected[1];

    QCOMPARE(stuckProcess->maxPendingWriteBytes(), ServerProcess::DefaultMaxPendingWriteBytes);
    const qint64 limit = 8 << 20;
    // 8 MiB, so the cut-off happens after a few dozen frames of about 500 KiB.
    stuckProcess->setMaxPendingWriteBytes(limit);

    qorv::qRti::user::TagStateMessage bulk;
    bulk.setTagData(QVector<pEtiketItem_t>(20000)); // about 500 KiB a frame
    // Sent from the event loop, as a service pacing a file transfer would,
    // so that a reading client could take it all.
    QTimer pump;
    connect(&pump, &QTimer::timeout, this, [&] {
        // The pump sends only while pending bytes are at or below the limit, so the queue crosses
        // the limit by at most a frame and the cut-off must come from the process itself.
        if (stuckProcess && stuckProcess->pendingWriteBytes() <= limit)
            stuckProcess->sendMessage(bulk);
    });
    pump.start(1);
    QTRY_VERIFY_WITH_TIMEOUT(!stuckProcess, LongWait);
    // Only the stuck session was closed; the good client is still answered below.
    QCOMPARE(sessionCount(), 1);

    ClockUpdateMessage answer;
    answer.setTransactionId(5);
    goodProcess->sendMessage(answer);
    QTRY_COMPARE_WITH_TIMEOUT(good->frames.size(), 2, LongWait);
}

void tst_Transport::cancelListenClosesAll()
{
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(connectClient());
        QVERIFY(clients.back());
    }
    QCOMPARE(sessionCount(), 3);
    QList<QPointer<ServerProcess>> processes = server->connected;
    // cancelListen() removes every session at once, as the count right after it shows, while the
    // sockets close and the processes are deleted afterwards.
    server->acceptor.cancelListen();
    QCOMPARE(sessionCount(), 0);
    QVERIFY(!server->acceptor.isListening());
    for (auto &client : clients)
        QTRY_VERIFY_WITH_TIMEOUT(client->isClosed(), LongWait);
    for (const auto &p : processes)
        QTRY_VERIFY_WITH_TIMEOUT(!p, LongWait);
}

void tst_Transport::listenFailureReported()
{
    TestServer second;
    // A second server on a port already in use fails, reports AddressInUseError through its error
    // list once, and sets an error string.
    QVERIFY(!second.acceptor.startListen(server->port()));
    QCOMPARE(second.acceptorErrors, QList<int>() << int(QAbstractSocket::AddressInUseError));
    QVERIFY(!second.acceptor.errorString().isEmpty());
}

void tst_Transport::handshakeTimeoutDropsSilentSocket()
{
    // 300 ms, so a socket that never starts TLS is dropped well within the wait.
    server->acceptor.setHandshakeTimeout(300);
    // A plain TCP socket never sends a TLS hello, so the handshake cannot finish and no process is
    // ever made.
    QTcpSocket plain;
    plain.connectToHost(QStringLiteral("127.0.0.1"), quint16(server->port()));
    QVERIFY(plain.waitForConnected(LongWait));
    QTRY_COMPARE_WITH_TIMEOUT(plain.state(), QAbstractSocket::UnconnectedState, LongWait);
    QCOMPARE(sessionCount(), 0);
    QVERIFY(server->connected.isEmpty());
}

void tst_Transport::installationCertificateFiles()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString cert = dir.filePath(QStringLiteral("site.cert"));
    const QString key = dir.filePath(QStringLiteral("site.key"));
    const QString junk = dir.filePath(QStringLiteral("junk.pem"));
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
        {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
            QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
            QStringLiteral("ec_paramgen_curve:P-256"), QStringLiteral("-nodes"),
            QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-keyout"), key,
            QStringLiteral("-out"), cert, QStringLiteral("-subj"), QStringLiteral("/CN=site"),
            QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1")});
    QVERIFY(openssl.waitForFinished(LongWait));
    QCOMPARE(openssl.exitCode(), 0);
    QFile f(junk);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("not a certificate\n");
    f.close();

    // A file that is not a certificate is refused and its path is named in the error string.
    QVERIFY(!server->acceptor.setCertificateFiles(junk, key));
    QVERIFY(server->acceptor.errorString().contains(junk));
    QVERIFY(!server->acceptor.setCertificateFiles(cert, junk));
    // A missing file is refused too; only the valid pair is accepted.
    QVERIFY(!server->acceptor.setCertificateFiles(dir.filePath(QStringLiteral("none")), key));
    QVERIFY(server->acceptor.setCertificateFiles(cert, key));

    // A client that trusts only the installation's certificate gets through.
    RawClient client;
    QSslConfiguration tls = client.socket.sslConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    // Trusting only this certificate as CA means the handshake succeeds only if the server really
    // presents it.
    tls.setCaCertificates(QSslCertificate::fromPath(cert));
    client.socket.setSslConfiguration(tls);
    client.connectTo(server->port());
    QTRY_COMPARE_WITH_TIMEOUT(client.frames.size(), 1, LongWait);
    QCOMPARE(client.socket.peerCertificate(), QSslCertificate::fromPath(cert).first());
}

// What the server offers, asked by openssl's own client: TLS 1.3 and TLS 1.2
// with AEAD ciphers and an ephemeral key exchange, nothing older or weaker.
// SECLEVEL=0 lets the client offer what its defaults would not, so that the
// refusal is the server's.
void tst_Transport::tlsVersionsAndCiphers_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("TLS 1.3") << QStringList {"-tls1_3"} << true;
    QTest::newRow("TLS 1.2 ECDHE AES-GCM")
        << QStringList {"-tls1_2", "-cipher", "ECDHE-RSA-AES128-GCM-SHA256"} << true;
    QTest::newRow("TLS 1.2 ECDHE ChaCha20-Poly1305")
        << QStringList {"-tls1_2", "-cipher", "ECDHE-RSA-CHACHA20-POLY1305"} << true;
    QTest::newRow("TLS 1.2 CBC") << QStringList {"-tls1_2", "-cipher",
        "ECDHE-RSA-AES128-SHA256:ECDHE-RSA-AES256-SHA"}
                                 << false;
    QTest::newRow("TLS 1.2 static RSA key exchange")
        << QStringList {"-tls1_2", "-cipher", "AES128-GCM-SHA256:AES256-GCM-SHA384"} << false;
    QTest::newRow("TLS 1.1") << QStringList {"-tls1_1", "-cipher", "ALL@SECLEVEL=0"} << false;
    QTest::newRow("TLS 1.0") << QStringList {"-tls1", "-cipher", "ALL@SECLEVEL=0"} << false;
}

void tst_Transport::tlsVersionsAndCiphers()
{
    QFETCH(QStringList, options);
    QFETCH(bool, accepted);
    QProcess openssl;
    // Merged channels, so the handshake summary is in one stream whichever channel s_client writes
    // it to.
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    QSignalSpy finished(&openssl, qOverload<int, QProcess::ExitStatus>(&QProcess::finished));
    openssl.start(QStringLiteral("openssl"),
        QStringList {"s_client", "-connect", QStringLiteral("127.0.0.1:%1").arg(server->port())}
            + options);
    QVERIFY(openssl.waitForStarted());
    // Closing stdin makes s_client finish after the handshake instead of waiting for input.
    openssl.closeWriteChannel();
    // The server answers from this thread's event loop.
    QVERIFY(finished.wait(LongWait) || !finished.isEmpty());
    const QString out = QString::fromLocal8Bit(openssl.readAll());
    // s_client prints a cipher name after a completed handshake and "(NONE)" when none was agreed.
    const bool handshake = out.contains(QLatin1String("Cipher is "))
        && !out.contains(QLatin1String("Cipher is (NONE)"));
    QVERIFY2(handshake == accepted, qPrintable(out.right(1500)));
}

QTEST_GUILESS_MAIN(tst_Transport)
#include "tst_transport.moc"
