#include "protocol/server/serverprocess.h"
#include "protocol/msg/messageparser.h"
#include "protocol/server/clientmanager.h"
#include "protocol/server/netlisteners.h"
#include "protocol/server/serverlog_p.h"
#include "protocol/server/serverprocess_p.h"

#include <QHostAddress>
#include <QPointer>
#include <QSslSocket>

namespace qorv {
namespace qRti {
namespace srvr {

using msg::Message;
using msg::MessageParser;

int ServerProcess::mNodeIdSeed = 0;

ServerProcessPrivate::ServerProcessPrivate(ServerProcess *q, QSslSocket *socket)
    : q(q)
    , socket(socket)
{
    socket->setParent(this);
    closeTimer.setSingleShot(true);
    connect(socket, &QSslSocket::disconnected, this, [this] { onSocketDisconnected(); });
    connect(socket, &QSslSocket::errorOccurred, this,
        [this](QAbstractSocket::SocketError e) { onSocketError(e); });
    connect(socket, &QSslSocket::readyRead, q, &ServerProcess::onDataReady);
    connect(socket, &QSslSocket::encryptedBytesWritten, q, &ServerProcess::bytesWritten);
    connect(&closeTimer, &QTimer::timeout, socket, &QSslSocket::abort);
}

ServerProcessPrivate::~ServerProcessPrivate()
{
    // Closing while the process is being destroyed must not call back into it.
    socket->disconnect();
    socket->abort();
}

void ServerProcessPrivate::onSocketDisconnected()
{
    closeTimer.stop();
    q->onSocketDisconnected();
}

void ServerProcessPrivate::onDataReceived(char *data, int size)
{
    q->onDataReceived(data, size);
}

void ServerProcessPrivate::onSocketError(QAbstractSocket::SocketError error)
{
    emit q->error(error);
}

ServerProcess::ServerProcess(QSslSocket *socket, QObject *parent)
    : QObject(parent)
    , mParser(std::make_unique<MessageParser>(MessageParser::ClientFrameLimit))
    , d(std::make_unique<ServerProcessPrivate>(this, socket))
    , mNodeId(++mNodeIdSeed)
{
    // Bytes that arrived with the end of the handshake are read once the
    // caller has attached its listeners.
    if (socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &ServerProcess::onDataReady, Qt::QueuedConnection);
}

ServerProcess::~ServerProcess()
{
    // Never leave a dangling pointer in the session table.
    ClientManager *manager = ClientManager::instance();
    if (manager->getKey(this) != -1)
        manager->removeKey(this);
}

void ServerProcess::addMessageReceivedListener(net::IMessageReceivedListener *listener)
{
    mMessageListener = listener;
}

void ServerProcess::addFederateDisconnectedListener(net::IFederateDisconnectedListener *listener)
{
    mDisconnectedListener = listener;
}

void ServerProcess::sendMessage(Message &message)
{
    QSslSocket *socket = d->socket;
    if (socket->state() != QAbstractSocket::ConnectedState)
        return;
    if (mCuttingOff)
        return;
    socket->write(message.getBuffer(), message.getBufferSize());
    // Answers to a read go out together once the read is handled; anything
    // else leaves at once instead of waiting for the event loop's next pass.
    if (!mDispatching && flushNow())
        QMetaObject::invokeMethod(this, &ServerProcess::onDataReady, Qt::QueuedConnection);
    if (pendingWriteBytes() > mMaxPendingWriteBytes) {
        // Closed from the event loop: the caller may be walking the session
        // table, which the close changes.
        mCuttingOff = true;
        const QString reason = QStringLiteral("it does not read what it is sent (%1 bytes unsent)")
                                   .arg(pendingWriteBytes());
        QMetaObject::invokeMethod(
            this, [this, reason] { cutOff(reason); }, Qt::QueuedConnection);
    }
}

void ServerProcess::disconnectFromClient()
{
    mCloseRequested = true;
    d->socket->abort();
}

void ServerProcess::disconnectFromHost()
{
    mCloseRequested = true;
    QSslSocket *socket = d->socket;
    if (socket->state() != QAbstractSocket::UnconnectedState) {
        socket->disconnectFromHost();
    }
    if (socket->state() == QAbstractSocket::UnconnectedState) {
        // Closed already: finished() still comes from the event loop, so a
        // caller may connect to it after this call.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (!mFinished) {
                    mFinished = true;
                    emit finished();
                }
            },
            Qt::QueuedConnection);
        return;
    }
    d->closeTimer.start(DisconnectTimeoutMs);
}

QString ServerProcess::getRemoteIP() const
{
    return d->socket->peerAddress().toString();
}

bool ServerProcess::isConnected() const
{
    return d->socket->isOpen();
}

int ServerProcess::pendingBytes() const
{
    return mParser->bufferedBytes();
}

qint64 ServerProcess::pendingWriteBytes() const
{
    // Plain bytes not yet encrypted, and encrypted ones the network has not
    // taken: a client that stops reading makes the second grow.
    return d->socket->bytesToWrite() + d->socket->encryptedBytesToWrite();
}

bool ServerProcess::flushNow()
{
    // Flushing also reads what the peer sent meanwhile and would hand it to
    // onDataReady from inside whatever called us (a loop over the sessions,
    // say); such data is only noted here. Returns whether any came.
    QPointer<ServerProcess> self(this);
    mFlushing = true;
    d->socket->flush();
    if (!self)
        return false;
    mFlushing = false;
    const bool arrived = mReadPending;
    mReadPending = false;
    return arrived;
}

void ServerProcess::onDataReady()
{
    if (mFlushing) {
        mReadPending = true;
        return;
    }
    handleIncoming(true);
}

void ServerProcess::onDataReceived(char *data, int size)
{
    if (mCloseRequested)
        return;
    if (!mParser->addData(data, size)) {
        cutOff(QStringLiteral("its data cannot be buffered"));
        return;
    }
    handleIncoming(false);
}

void ServerProcess::handleIncoming(bool readSocket)
{
    QPointer<ServerProcess> self(this);
    // A client that keeps sending while its answers go out is served a few
    // rounds here, then again after the other connections had their turn.
    for (int round = 0; round < 8; ++round) {
        if (readSocket) {
            if (mCloseRequested) {
                d->socket->readAll();
                return;
            }
            if (mParser->readFrom(*d->socket) < 0) {
                cutOff(QStringLiteral("its data cannot be buffered"));
                return;
            }
        }
        readSocket = true;
        if (!dispatchMessages() || !self)
            return;
        // Without this the answers would wait for the event loop to pass
        // over every other connection first (the TLS layer and the socket
        // each write on a later pass), which is most of a busy server's
        // latency.
        if (pendingWriteBytes() == 0 || !flushNow())
            return;
        if (!self)
            return;
    }
    QMetaObject::invokeMethod(this, &ServerProcess::onDataReady, Qt::QueuedConnection);
}

bool ServerProcess::dispatchMessages()
{
    // The listener may drop this connection, or delete it, while handling a
    // message: nothing further from this read is delivered then.
    QPointer<ServerProcess> self(this);
    Message m;
    mDispatching = true;
    while (mParser->nextMessage(m)) {
        m.setNodeId(mNodeId);
        if (mMessageListener)
            mMessageListener->onMessageReceived(this, m);
        if (!self)
            return false;
        if (mCloseRequested) {
            mDispatching = false;
            return false;
        }
    }
    mDispatching = false;
    if (mParser->error() == MessageParser::FrameTooLarge) {
        cutOff(QStringLiteral("it sent a frame of %1 bytes, more than the %2 allowed")
                   .arg(mParser->rejectedFrameSize())
                   .arg(mParser->maxFrameSize()));
        return false;
    }
    if (mParser->error() != MessageParser::NoError) {
        cutOff(QStringLiteral("its data cannot be buffered"));
        return false;
    }
    return !mCuttingOff;
}

void ServerProcess::cutOff(const QString &reason)
{
    qCWarning(lcTransport).noquote() << "Connection from" << getRemoteIP() << "(session key"
                                     << mSessionKey << ") closed:" << reason;
    // Not a requested close: the transport deletes the process once the
    // socket reports the disconnection.
    d->socket->abort();
}

void ServerProcess::onSocketDisconnected()
{
    QPointer<ServerProcess> self(this);
    if (mDisconnectedListener)
        mDisconnectedListener->onFederateDisconnected(this);
    if (!self)
        return;
    emit disconnected(this);
    if (!self)
        return;
    if (mCloseRequested && !mFinished) {
        mFinished = true;
        emit finished();
    }
}

} // namespace srvr
} // namespace qRti
} // namespace qorv
