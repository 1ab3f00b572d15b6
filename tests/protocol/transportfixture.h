/*
 * Provides a TLS server fixture and a raw TLS client that tests drive from both ends of a real
 * connection. TestServer registers itself with its own ClientAcceptor as connect, disconnect,
 * message and error listener. Each callback appends to a public list that tests poll with QTRY
 * macros, and the optional responder runs only after the message is recorded. RawClient pushes
 * every readyRead chunk through a MessageParser, so a frame split across reads stays in the parser
 * until its remaining bytes arrive. sessionCount reads the ClientManager singleton so tests can
 * wait for server-side sessions to end.
 */
#pragma once

// A small protocol server for tests, built on the real transport: it
// listens on a free loopback port, greets every connection with a
// ConnectionAcceptedMessage and records what arrives. An optional responder
// answers messages the way a test needs.

#include "protocol/msg/connectionmessages.h"
#include "protocol/msg/message.h"
#include "protocol/msg/messageparser.h"
#include "protocol/msg/tessarapi.h"
#include "protocol/server/clientacceptor.h"
#include "protocol/server/clientmanager.h"
#include "protocol/server/netlisteners.h"
#include "protocol/server/serverprocess.h"
#include "protocol/server/testtls.h"

#include <QList>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslSocket>

#include <functional>

namespace zdtest {

// Time-outs for a loaded 2-core machine.
constexpr int LongWait = 20000;

// The QPointer turns null once the ServerProcess QObject is destroyed, so a stored entry can be
// checked rather than left dangling.
struct Received {
    QPointer<qorv::qRti::srvr::ServerProcess> process;
    qorv::qRti::msg::Message message;
};

class TestServer : public qorv::qRti::net::IFederateConnectedListener,
                   public qorv::qRti::net::IFederateDisconnectedListener,
                   public qorv::qRti::net::IMessageReceivedListener,
                   public qorv::qRti::net::IAcceptorErrorListener {
public:
    using Responder
        = std::function<void(qorv::qRti::srvr::ServerProcess *, qorv::qRti::msg::Message &)>;

    TestServer()
    {
        // The test certificate is set in the constructor, so it is already in place before any
        // listen() call.
        acceptor.setTlsConfiguration(qorv::qRti::srvr::testServerTlsConfiguration());
        acceptor.addFederateConnectedListener(this);
        acceptor.addFederateDisconnectedListener(this);
        acceptor.addMessageReceivedListener(this);
        acceptor.addAcceptorErrorListener(this);
    }
    // Stopping the listener here lets a test's cleanup destroy the server and then wait for the
    // session count to fall to zero.
    ~TestServer() override { acceptor.cancelListen(); }

    // Port 0 lets the system choose a free port; port() reads back the one that was chosen.
    bool listen() { return acceptor.startListen(0); }
    int port() const { return acceptor.getPort(); }

    void onFederateConnected(qorv::qRti::srvr::ServerProcess *process) override
    {
        // The process is recorded even when greet is false, so tests that send their own first
        // message still find it in connected.
        connected.append(process);
        if (!greet)
            return;
        qorv::qRti::user::ConnectionAcceptedMessage hello;
        // With fedIdOverride at 7 the greeting carries federate id 7 whatever the node id is; at
        // -1 it reuses the node id, truncated to 16 bits.
        hello.setFedId(qint16(fedIdOverride >= 0 ? fedIdOverride : process->getNodeId()));
        hello.setReceiverId(qorv::qRti::TessarApi::SERVER_ID);
        hello.setSenderId(qorv::qRti::TessarApi::SERVER_ID);
        hello.setNodeId(process->getNodeId());
        hello.setProjectName(QStringLiteral("testproject"));
        hello.setQorvApiVersion(943);
        hello.setServerVersion(9150);
        process->sendMessage(hello);
    }
    void onFederateDisconnected(qorv::qRti::srvr::ServerProcess *process) override
    {
        disconnected.append(process);
    }
    void onMessageReceived(
        qorv::qRti::srvr::ServerProcess *process, qorv::qRti::msg::Message &message) override
    {
        // Recording comes before the responder, so whatever the responder sends, this message is
        // already in received.
        received.append({process, message});
        if (responder)
            responder(process, message);
    }
    void onAcceptorError(int code) override { acceptorErrors.append(code); }

    qorv::qRti::srvr::ClientAcceptor acceptor;
    // connected uses QPointers so a test can wait for a deleted process to read as null;
    // disconnected keeps plain pointers.
    QList<QPointer<qorv::qRti::srvr::ServerProcess>> connected;
    QList<qorv::qRti::srvr::ServerProcess *> disconnected;
    QList<Received> received;
    QList<int> acceptorErrors;
    Responder responder;
    // Set to false, a connection gets no ConnectionAcceptedMessage, and the client stays
    // unaccepted unless the test sends something itself.
    bool greet = true;
    // Any value of 0 or more replaces the node id as the federate id sent in the greeting; -1
    // leaves the node id in use.
    int fedIdOverride = -1;
};

// A raw TLS client that can write any bytes and collects the frames it gets.
class RawClient : public QObject {
public:
    explicit RawClient(QSsl::SslProtocol protocol = QSsl::TlsV1_2OrLater)
    {
        QSslConfiguration tls = socket.sslConfiguration();
        // With verification off, the client accepts the self-signed test certificate without a CA.
        tls.setPeerVerifyMode(QSslSocket::VerifyNone);
        tls.setProtocol(protocol);
        socket.setSslConfiguration(tls);
        // Each chunk goes to the parser and the loop drains every complete message, so one read
        // can yield zero, one or several frames.
        connect(&socket, &QSslSocket::readyRead, this, [this] {
            const QByteArray bytes = socket.readAll();
            parser.addData(bytes.constData(), bytes.size());
            qorv::qRti::msg::Message m;
            while (parser.nextMessage(m))
                frames.append(m);
        });
    }
    void connectTo(int port)
    {
        socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), quint16(port));
    }
    bool isEncrypted() const { return socket.isEncrypted(); }
    // Closed means the socket has returned to UnconnectedState, whether the server or the client
    // shut it.
    bool isClosed() const { return socket.state() == QAbstractSocket::UnconnectedState; }
    void send(const QByteArray &bytes)
    {
        socket.write(bytes);
        // flush writes what it can right away instead of waiting for the event loop, so bytes go
        // out before the test's next step.
        socket.flush();
    }
    // Sends the message's full frame encoding; the other overload lets tests write arbitrary or
    // malformed bytes.
    void send(qorv::qRti::msg::Message &m) { send(m.toFrame()); }

    QSslSocket socket;
    qorv::qRti::msg::MessageParser parser;
    QList<qorv::qRti::msg::Message> frames;
};

inline int sessionCount()
{
    // Counts the sessions the server-wide ClientManager currently holds, for all acceptors
    // together.
    return qorv::qRti::srvr::ClientManager::instance()->connectionCount();
}

} // namespace zdtest
