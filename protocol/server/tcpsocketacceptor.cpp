/*
 * Accepts TCP connections, wraps each one in a QSslSocket and runs the server side of the TLS
 * handshake under a time limit. A socket leaves the handshake either through ready(), which hands
 * it to the connection listener once it is encrypted, or through dropHandshake(), which aborts and
 * deletes it when it disconnects or its handshake timer runs out. Both paths remove this
 * acceptor's handlers from the socket and lower the count of handshakes in progress.
 */
#include "protocol/server/tcpsocketacceptor.h"
#include "protocol/client/socketlisteners.h"
#include "protocol/server/serverlog_p.h"

#include <QDateTime>
#include <QHostAddress>
#include <QSslSocket>
#include <QTimer>

#include <unistd.h>

namespace qorv {
namespace qRti {
namespace srvr {

namespace {

QString clockText()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("hh:mm:ss.zzz"));
}

// The object name by which ready() finds the socket's handshake timer and deletes it, so the timer
// cannot drop a connection that has already been handed on.
const char HandshakeTimerName[] = "zd_handshake_timer";

} // namespace

TcpSocketAcceptor::TcpSocketAcceptor(QObject *parent)
    : QTcpServer(parent)
{
    // Accept failures are logged and passed on as the QAbstractSocket::SocketError number; with no
    // error listener they are only logged.
    connect(this, &QTcpServer::acceptError, this, [this](QAbstractSocket::SocketError e) {
        qCWarning(lcTransport) << "accepting a connection failed:" << errorString();
        if (mErrorListener)
            mErrorListener->onAcceptorError(int(e));
    });
}

TcpSocketAcceptor::~TcpSocketAcceptor() = default;

void TcpSocketAcceptor::setConnectionListener(core::socket::IConnectionListener *listener)
{
    mConnectionListener = listener;
}

void TcpSocketAcceptor::setAcceptorErrorListener(core::socket::IAcceptorErrorListener *listener)
{
    mErrorListener = listener;
}

void TcpSocketAcceptor::incomingConnection(qintptr handle)
{
    qCDebug(lcTransport, "[ %s ] incomingConnection ", qPrintable(clockText()));
    auto *socket = new QSslSocket(this);
    qCDebug(lcTransport, "[ %s ] QSslSocket created ", qPrintable(clockText()));
    if (!socket->setSocketDescriptor(
            handle, QAbstractSocket::ConnectedState, QIODevice::ReadWrite)) {
        const QString code = QString::number(int(socket->error()));
        qCWarning(lcTransport) << "cannot take over an accepted connection:"
                               << socket->errorString();
        delete socket;
        // The descriptor is ours; nobody else would close it.
        ::close(int(handle));
        emit error(code);
        return;
    }
    // Answers leave at once: with Nagle's algorithm the tail of an answer
    // waits for the client's delayed acknowledgement, 40 ms and more.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // Sockets between accept and the end of their handshake; ready() and dropHandshake() each take
    // one off.
    ++mHandshaking;
    // Everything connected with this acceptor as context is cut in ready(),
    // when the connection passes to its ServerProcess.
    connect(socket, &QSslSocket::encrypted, this, [this, socket] { ready(socket); });
    connect(socket, QOverload<const QList<QSslError> &>::of(&QSslSocket::sslErrors), this,
        [this, socket](const QList<QSslError> &errors) { sslErrors(socket, errors); });
    connect(socket, &QSslSocket::disconnected, this, [this, socket] { dropHandshake(socket); });
    // A child of the socket, so it goes when the socket is deleted; ready() deletes it by name.
    auto *timer = new QTimer(socket);
    timer->setObjectName(QLatin1String(HandshakeTimerName));
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, [this, socket] {
        qCInfo(lcTransport).noquote()
            << "TLS handshake from" << socket->peerAddress().toString() << "timed out";
        dropHandshake(socket);
    });
    timer->start(mHandshakeTimeoutMs);

    // Must be set before startServerEncryption(), which begins the handshake with this
    // certificate, key and cipher list.
    socket->setSslConfiguration(mTls);
    socket->startServerEncryption();
}

void TcpSocketAcceptor::dropHandshake(QSslSocket *socket)
{
    // Removes the handlers that use this acceptor as context before abort(), whose disconnected
    // signal would otherwise call this method again.
    socket->disconnect(this);
    --mHandshaking;
    socket->abort();
    socket->deleteLater();
}

void TcpSocketAcceptor::ready(QSslSocket *socket)
{
    qCDebug(lcTransport, "[ %s ] Secure connection ready ", qPrintable(clockText()));
    socket->disconnect(this);
    --mHandshaking;
    delete socket->findChild<QTimer *>(QLatin1String(HandshakeTimerName));
    if (!mConnectionListener) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    mConnectionListener->onNewConnection(socket);
}

void TcpSocketAcceptor::sslErrors(QSslSocket *socket, const QList<QSslError> &errors)
{
    // Every reported TLS error is ignored and only logged at debug level, so the handshake goes on
    // whatever the errors were.
    socket->ignoreSslErrors();
    qCDebug(lcTransport, "[ %s ] SSL Errors ", qPrintable(clockText()));
    for (const QSslError &e : errors)
        qCDebug(lcTransport).noquote() << e.errorString();
}

} // namespace srvr
} // namespace qRti
} // namespace qorv
