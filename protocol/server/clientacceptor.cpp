/*
 * Implements the server's TLS listener. ClientAcceptorPrivate owns a TcpSocketAcceptor and
 * receives each new socket, which it wraps in a ServerProcess and enters into the ClientManager
 * session table. It then hands the process to onNewClient(), which gives it the registered
 * listeners. The private object also handles each process's disconnected signal: it frees the
 * session key and deletes processes whose close was not requested. startListen() checks the
 * address, port and TLS pair before listening, and cancelListen(), which the destructor also runs,
 * closes the listener and every session in the table.
 */
#include "protocol/server/clientacceptor.h"
#include "protocol/msg/tessarapi.h"
#include "protocol/server/clientacceptor_p.h"
#include "protocol/server/clientmanager.h"
#include "protocol/server/netlisteners.h"
#include "protocol/server/serverlog_p.h"
#include "protocol/server/serverprocess.h"
#include "protocol/server/servertls.h"
#include "protocol/server/tcpsocketacceptor.h"

#include <QHostAddress>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>

#include <sys/socket.h>

namespace qorv {
namespace qRti {
namespace srvr {

namespace {

ClientAcceptor *makeAcceptor()
{
    return new ClientAcceptor;
}

// TessarApi::newClientAcceptor() hands out this transport from here on.
const bool factoryRegistered = [] {
    // Runs during static initialization; the bool exists only so the lambda has something to
    // initialize.
    TessarApi::setAcceptorFactory(&makeAcceptor);
    return true;
}();

} // namespace

ClientAcceptorPrivate::ClientAcceptorPrivate(ClientAcceptor *q)
    : q(q)
    , acceptor(new TcpSocketAcceptor(this))
{
    // The private object listens to the socket acceptor, so new sockets reach onNewConnection()
    // and failures reach onAcceptorError().
    acceptor->setConnectionListener(this);
    acceptor->setAcceptorErrorListener(this);
}

ClientAcceptorPrivate::~ClientAcceptorPrivate() = default;

void ClientAcceptorPrivate::onNewConnection(QSslSocket *socket)
{
    auto *process = new ServerProcess(socket);
    // A return of -1 means the table is full: the process is disconnected and deleted later, and
    // no listener hears of it.
    if (ClientManager::instance()->assignKey(process) == -1) {
        qCWarning(lcTransport) << "session table full; connection from" << process->getRemoteIP()
                               << "refused";
        process->disconnectFromClient();
        process->deleteLater();
        return;
    }
    // Only a process that got a key gets this handler, which frees that key when it disconnects.
    connect(
        process, &ServerProcess::disconnected, this, &ClientAcceptorPrivate::onProcessDisconnected);
    q->onNewClient(process);
}

void ClientAcceptorPrivate::onProcessDisconnected(ServerProcess *process)
{
    ClientManager *manager = ClientManager::instance();
    // The check skips processes already taken out of the table, as cancelListen() does before
    // closing them.
    if (manager->getKey(process) != -1)
        manager->removeKey(process);
    // A close nobody asked for: nobody else will delete the process.
    if (!process->isCloseRequested())
        process->deleteLater();
}

void ClientAcceptorPrivate::onAcceptorError(int code)
{
    // The int code from the socket acceptor is turned back into a SocketError for the error
    // listener.
    q->onNetworkError(QAbstractSocket::SocketError(code));
}

ClientAcceptor::ClientAcceptor(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<ClientAcceptorPrivate>(this))
{
}

ClientAcceptor::~ClientAcceptor()
{
    // Detaches the listeners from processes that may outlive the acceptor and starts their
    // graceful close.
    cancelListen();
}

void ClientAcceptor::addFederateConnectedListener(net::IFederateConnectedListener *listener)
{
    // Only the pointer is stored; nothing here deletes a listener.
    mConnectedListener = listener;
}

void ClientAcceptor::addFederateDisconnectedListener(net::IFederateDisconnectedListener *listener)
{
    mDisconnectedListener = listener;
}

void ClientAcceptor::addMessageReceivedListener(net::IMessageReceivedListener *listener)
{
    mMessageListener = listener;
}

void ClientAcceptor::addAcceptorErrorListener(net::IAcceptorErrorListener *listener)
{
    mErrorListener = listener;
}

bool ClientAcceptor::startListen(int port)
{
    return startListen(port, QHostAddress::Any);
}

bool ClientAcceptor::startListen(int port, const QHostAddress &address)
{
    // A null address or a port outside 0 to 65535 reports UnsupportedSocketOperationError and
    // returns false; for example, port 70000 fails here before any socket is touched.
    if (address.isNull()) {
        d->errorString = tr("No address to listen on");
        if (mErrorListener)
            mErrorListener->onAcceptorError(int(QAbstractSocket::UnsupportedSocketOperationError));
        return false;
    }
    if (port < 0 || port > 65535) {
        d->errorString = tr("Port %1 is out of range").arg(port);
        if (mErrorListener)
            mErrorListener->onAcceptorError(int(QAbstractSocket::UnsupportedSocketOperationError));
        return false;
    }
    // Without a key every handshake would fail: refuse to listen instead.
    if (!hasTlsConfiguration()) {
        // Unlike the other failures, a missing TLS pair is kept only in errorString() and is not
        // reported to the error listener.
        d->errorString = tr("No TLS key and certificate");
        return false;
    }
    // The cast to quint16 keeps the value because the range was checked above.
    if (!d->acceptor->listen(address, quint16(port))) {
        d->errorString = d->acceptor->errorString();
        qCWarning(lcTransport).noquote()
            << "cannot listen on" << address.toString() << "port" << port << ":" << d->errorString;
        if (mErrorListener)
            mErrorListener->onAcceptorError(int(d->acceptor->serverError()));
        return false;
    }
    // Qt listens with a backlog of 50: when a plant's operator stations all
    // reconnect at once (after a network outage, say), the rest would have
    // their connection attempts dropped and retried a second or more later.
    // Listening again on the same socket only raises the backlog.
    ::listen(int(d->acceptor->socketDescriptor()), SOMAXCONN);
    return true;
}

void ClientAcceptor::cancelListen()
{
    // Closes the listener first, so no new session joins the table during the loop.
    d->acceptor->close();
    ClientManager *manager = ClientManager::instance();
    // The keys are copied because removeKey() changes the table the loop would otherwise walk.
    const QList<ServerProcess *> sessions = manager->sessionKeys().values();
    for (ServerProcess *process : sessions) {
        manager->removeKey(process);
        // The service that listened may be gone before these sockets close.
        process->addMessageReceivedListener(nullptr);
        process->addFederateDisconnectedListener(nullptr);
        // Deleted once the last data is out and the socket closed.
        connect(process, &ServerProcess::finished, process, &QObject::deleteLater);
        process->disconnectFromHost();
    }
}

bool ClientAcceptor::isListening() const
{
    return d->acceptor->isListening();
}

int ClientAcceptor::getPort() const
{
    return d->acceptor->serverPort();
}

QString ClientAcceptor::getLocalIP() const
{
    return d->acceptor->serverAddress().toString();
}

bool ClientAcceptor::setCertificateFiles(const QString &certificatePath, const QString &keyPath)
{
    QString error;
    // The configuration is replaced only after it loads, so a failure leaves the current pair in
    // use.
    const QSslConfiguration tls = serverTlsConfiguration(certificatePath, keyPath, &error);
    if (tls.isNull()) {
        d->errorString = error;
        qCWarning(lcTransport).noquote() << "TLS certificate not used:" << error;
        return false;
    }
    d->acceptor->setTlsConfiguration(tls);
    return true;
}

void ClientAcceptor::setTlsConfiguration(const QSslConfiguration &tls)
{
    // Not checked: a configuration without a key or certificate makes hasTlsConfiguration() false,
    // and the next startListen() refuses.
    d->acceptor->setTlsConfiguration(tls);
}

bool ClientAcceptor::hasTlsConfiguration() const
{
    const QSslConfiguration tls = d->acceptor->tlsConfiguration();
    // Both the private key and the local certificate must be present; either one alone counts as
    // no TLS.
    return !tls.privateKey().isNull() && !tls.localCertificate().isNull();
}

void ClientAcceptor::setHandshakeTimeout(int ms)
{
    d->acceptor->setHandshakeTimeout(ms);
}

QString ClientAcceptor::errorString() const
{
    return d->errorString;
}

void ClientAcceptor::onClientDisconnected(ServerProcess *process)
{
    if (mDisconnectedListener)
        mDisconnectedListener->onFederateDisconnected(process);
}

void ClientAcceptor::onNetworkError(QAbstractSocket::SocketError error)
{
    if (mErrorListener)
        mErrorListener->onAcceptorError(int(error));
}

void ClientAcceptor::onNewClient(ServerProcess *process)
{
    if (mConnectedListener)
        mConnectedListener->onFederateConnected(process);
    // The listeners are copied into the process when it connects, so a listener set later on the
    // acceptor does not reach processes already connected.
    if (mDisconnectedListener)
        process->addFederateDisconnectedListener(mDisconnectedListener);
    if (mMessageListener)
        process->addMessageReceivedListener(mMessageListener);
}

} // namespace srvr
} // namespace qRti
} // namespace qorv
