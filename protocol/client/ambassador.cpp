/*
 * Runs the client side of one TLS connection. AmbassadorPrivate owns the socket and forwards its
 * signals to Ambassador's slots, which feed a MessageParser and hand each complete message to the
 * single message listener. Before the server accepts the client, handleMessage answers
 * FirstMessage with a ConnectionRequestMessage and takes the federate id from
 * ConnectionAcceptedMessage. Writes made while messages are being dispatched are flushed together
 * after the dispatch; data that arrives during a flush is only noted and read afterwards.
 * connectToHost chooses how the certificate is checked for each connection, and sslError applies
 * that choice.
 */
#include "protocol/client/ambassador.h"
#include "protocol/client/ambassador_p.h"
#include "protocol/client/ambassadorlisteners.h"
#include "protocol/client/clientlog_p.h"
#include "protocol/client/knownservers.h"
#include "protocol/msg/connectionmessages.h"
#include "protocol/msg/messageparser.h"
#include "protocol/msg/tessarapi.h"

#include <QDateTime>
#include <QFile>
#include <QHostAddress>
#include <QNetworkProxy>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslSocket>

// The category's threshold is info, so the qCDebug lines in this file appear only when debug
// output is enabled for it.
Q_LOGGING_CATEGORY(lcAmbassador, "zd.protocol.ambassador", QtInfoMsg)

namespace qorv {
namespace qRti {
namespace amb {

using msg::Message;

namespace {

// How long disconnectFromHost waits for the peer to finish closing before closeTimer aborts the
// socket.
constexpr int GracefulCloseMs = 5000;

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

QString clockText()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("hh:mm:ss.zzz"));
}

Ambassador *makeAmbassador()
{
    return new Ambassador;
}

// TessarApi::newAmbassador() hands out ambassadors from here on.
const bool factoryRegistered = [] {
    // Evaluated once while this file's static data is initialised; the bool itself is never read.
    TessarApi::setAmbassadorFactory(&makeAmbassador);
    return true;
}();

} // namespace

AmbassadorPrivate::AmbassadorPrivate(Ambassador *q)
    : q(q)
    , socket(new QSslSocket(this))
{
    // Single-shot: each graceful close gets one 5000 ms window, after which the timer aborts the
    // socket.
    closeTimer.setSingleShot(true);
    closeTimer.setInterval(GracefulCloseMs);
    connect(&closeTimer, &QTimer::timeout, socket, &QSslSocket::abort);
    connect(socket, &QSslSocket::connected, this, [this] { onSocketConnected(); });
    connect(socket, &QSslSocket::disconnected, this, [this] { onSocketDisconnected(); });
    connect(socket, &QSslSocket::bytesWritten, this, [this](qint64 n) { onDataSent(n); });
    connect(socket, &QSslSocket::readyRead, this, &AmbassadorPrivate::onReadyRead);
    connect(socket, &QSslSocket::errorOccurred, this,
        [this](QAbstractSocket::SocketError e) { onSocketError(e); });
    connect(socket, &QSslSocket::stateChanged, this, &AmbassadorPrivate::onStateChanged);
    // Certificate errors go straight to Ambassador::sslError, which decides during the handshake
    // whether to ignore them.
    connect(socket, QOverload<const QList<QSslError> &>::of(&QSslSocket::sslErrors), q,
        &Ambassador::sslError);
}

AmbassadorPrivate::~AmbassadorPrivate()
{
    // No listener calls while the ambassador is being torn down.
    socket->disconnect(this);
    // Cuts every connection from the socket to this object and to q before QObject's destructor
    // deletes the child socket.
    socket->disconnect(q);
}

void AmbassadorPrivate::touch()
{
    lastActivity = nowMs();
}

void AmbassadorPrivate::onSocketConnected()
{
    q->onSocketConnected();
}

void AmbassadorPrivate::onSocketDisconnected()
{
    closeTimer.stop();
    q->onSocketDisconnected();
}

void AmbassadorPrivate::onDataReceived(char *data, int size)
{
    q->onDataReceived(data, size);
}

void AmbassadorPrivate::onDataSent(qint64 bytes)
{
    q->onDataSent(bytes);
}

void AmbassadorPrivate::onSocketError(QAbstractSocket::SocketError error)
{
    q->onNetworkError(error);
}

void AmbassadorPrivate::onReadyRead()
{
    // During flushNow the arrival is only marked; flushNow's caller reads it once the flush is
    // over.
    if (flushing) {
        readPending = true;
        return;
    }
    q->handleIncoming(true);
}

void AmbassadorPrivate::onStateChanged(QAbstractSocket::SocketState state)
{
    qCDebug(lcAmbassador) << "socket state" << state;
}

Ambassador::Ambassador(QObject *parent)
    : QObject(parent)
    , mParser(std::make_unique<msg::MessageParser>())
    , d(std::make_unique<AmbassadorPrivate>(this))
{
}

Ambassador::~Ambassador()
{
    TessarApi::releaseAmbassador(this);
}

void Ambassador::addConnectionListener(net::IConnectionListener *listener)
{
    // One listener per kind. A later call replaces the earlier listener, nullptr silences it, and
    // the listener is not deleted here.
    mConnectionListener = listener;
}

void Ambassador::addMessageListener(net::IMessageListener *listener)
{
    mMessageListener = listener;
}

void Ambassador::addAmbassadorErrorListener(net::IAmbassadorErrorListener *listener)
{
    mErrorListener = listener;
}

bool Ambassador::initialize()
{
    // There is nothing else to prepare, so this always succeeds.
    mErrorString.clear();
    return true;
}

void Ambassador::finalize()
{
    d->closeTimer.stop();
    d->socket->abort();
    // Unlike a plain disconnect, this also forgets the announced type and tag, so both setters
    // must be called again before the next handshake.
    mNodeId = mFederateId = mFederateTypeId = mFederateTagNo = -1;
    mPrevNodeId = mPrevFederateId = -1;
    mErrorString.clear();
}

void Ambassador::connectToHost(const QString &host, int port)
{
    QSslSocket *socket = d->socket;
    d->closeTimer.stop();
    // Any connection or attempt under way is cut at once. The parser is cleared so no partial
    // frame from the old link is joined to the new one.
    if (socket->state() != QAbstractSocket::UnconnectedState)
        socket->abort();
    mParser->clear();
    mErrorString.clear();

    mTrustNote.clear();
    mCertificateRefused = false;
    // The host as given, not the resolved address, names the known-servers entry in sslError.
    d->host = host;
    d->port = port;

    QSslConfiguration tls = socket->sslConfiguration();
    tls.setProtocol(QSsl::TlsV1_2OrLater);
    // With an explicit list, only these CAs are trusted. Any chain or host-name failure reaches
    // sslError, which refuses it.
    if (!d->caCertificates.isEmpty()) {
        tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
        tls.setCaCertificates(d->caCertificates);
    } else if (!d->knownServersFile.isEmpty()) {
        // Verified against the system's CAs; what fails there goes to the
        // known-servers file (sslError).
        tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    } else {
        tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    }
    socket->setSslConfiguration(tls);
    // Application proxy settings are bypassed; the connection always goes direct.
    socket->setProxy(QNetworkProxy::NoProxy);
    if (!d->localAddress.isNull())
        socket->bind(d->localAddress);
    qCDebug(lcAmbassador, "[ %s ] %s ", qPrintable(clockText()), "< connectToHost > ");
    socket->connectToHostEncrypted(
        host, quint16(port), QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
}

void Ambassador::setLocalAddress(const QHostAddress &address)
{
    d->localAddress = address;
}

void Ambassador::disconnectFromHost()
{
    qCDebug(lcAmbassador, "[ %s ] %s ", qPrintable(clockText()), "< disconnectFromHost > ");
    QSslSocket *socket = d->socket;
    // Nothing to close, so the close timer is not started for an idle socket.
    if (socket->state() == QAbstractSocket::UnconnectedState)
        return;
    // What was sent last (a logout, a write) must still reach the server.
    socket->flush();
    socket->disconnectFromHost();
    // Only a close still in progress arms the 5 s timer; onSocketDisconnected stops it once the
    // peer completes the close.
    if (socket->state() != QAbstractSocket::UnconnectedState)
        d->closeTimer.start();
}

void Ambassador::sendMessage(Message &message)
{
    // Before acceptance mFederateId is -1, so the message goes out with sender id -1.
    message.setSenderId(mFederateId);
    message.setTime(nowMs());
    d->socket->write(message.getBuffer(), message.getBufferSize());
    // Sent from a message handler, it leaves with the others of that read;
    // otherwise at once rather than on the event loop's next pass.
    if (!mDispatching && flushNow())
        QMetaObject::invokeMethod(d.get(), &AmbassadorPrivate::onReadyRead, Qt::QueuedConnection);
    // Reported after the write, whether or not a flush took place.
    if (mMessageListener)
        mMessageListener->onMessageSent(message);
}

bool Ambassador::isConnected() const
{
    return d->socket->state() == QAbstractSocket::ConnectedState;
}

QAbstractSocket::SocketState Ambassador::socketState() const
{
    return d->socket->state();
}

void Ambassador::setCaCertificates(const QList<QSslCertificate> &certificates)
{
    d->caCertificates = certificates;
}

void Ambassador::setKnownServersFile(const QString &path)
{
    d->knownServersFile = path;
}

bool Ambassador::loadCaFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        mErrorString = tr("Cannot read the CA file %1: %2").arg(path, file.errorString());
        return false;
    }
    const QList<QSslCertificate> certificates
        = QSslCertificate::fromData(file.readAll(), QSsl::Pem);
    if (certificates.isEmpty()) {
        mErrorString = tr("The CA file %1 holds no PEM certificate").arg(path);
        return false;
    }
    setCaCertificates(certificates);
    return true;
}

QString Ambassador::getLocalIP() const
{
    return d->socket->localAddress().toString();
}

QString Ambassador::getRemoteIP() const
{
    return d->socket->peerAddress().toString();
}

int Ambassador::getRemotePort() const
{
    return d->socket->peerPort();
}

qint64 Ambassador::lastActivity() const
{
    return d->lastActivity;
}

void Ambassador::onSocketConnected()
{
    // Disables send coalescing (Nagle's algorithm) so small frames leave without delay.
    d->socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    if (mConnectionListener)
        mConnectionListener->onConnected();
}

void Ambassador::onSocketDisconnected()
{
    // The lost session's ids stay readable as the previous ones. Resetting mFederateId makes
    // isAccepted() false and returns handleMessage to handshake mode for the next connection.
    mPrevFederateId = mFederateId;
    mFederateId = -1;
    mPrevNodeId = mNodeId;
    mNodeId = -1;
    if (mConnectionListener)
        mConnectionListener->onDisconnected();
}

void Ambassador::onDataSent(qlonglong bytes)
{
    d->touch();
    if (mMessageListener)
        mMessageListener->onBytesWritten(bytes);
}

void Ambassador::onDataReceived(char *data, int size)
{
    d->touch();
    // A parser that cannot take the data ends the connection, and the error string says why.
    if (!mParser->addData(data, size)) {
        mErrorString = tr("The server's data cannot be buffered");
        qCWarning(lcAmbassador) << mErrorString;
        d->socket->abort();
        return;
    }
    // Passes false because the bytes are already in the parser, so the first round skips reading
    // the socket.
    handleIncoming(false);
}

void Ambassador::handleIncoming(bool readSocket)
{
    // A listener may delete this ambassador, or reconnect it, from onMessage.
    QPointer<Ambassador> self(this);
    // At most 8 read, dispatch and flush rounds per call. If answers keep bringing new data, the
    // rest is handled from a queued onReadyRead so the event loop gets a turn.
    for (int round = 0; round < 8; ++round) {
        if (readSocket) {
            const qint64 n = mParser->readFrom(*d->socket);
            // A negative count means the parser could not buffer the data.
            if (n < 0) {
                mErrorString = tr("The server's data cannot be buffered");
                qCWarning(lcAmbassador) << mErrorString;
                d->socket->abort();
                return;
            }
            if (n > 0)
                d->touch();
        }
        // Later rounds always read, to pick up data that arrived during the previous round's
        // flush.
        readSocket = true;
        Message m;
        mDispatching = true;
        // While mDispatching is set, sendMessage leaves its writes in the socket's buffer for this
        // round's flush. A listener that deletes the ambassador ends the loop.
        while (self && mParser->nextMessage(m))
            handleMessage(m);
        if (!self)
            return;
        mDispatching = false;
        // What the listeners sent in answer leaves now, together.
        if (d->socket->bytesToWrite() == 0 && d->socket->encryptedBytesToWrite() == 0)
            return;
        // For example, a listener answers two messages and one flushNow here sends both frames. If
        // data came in during that flush, the loop reads it; otherwise this call is done.
        if (!flushNow() || !self)
            return;
    }
    // Reached only after 8 rounds that each saw new data during their flush.
    QMetaObject::invokeMethod(d.get(), &AmbassadorPrivate::onReadyRead, Qt::QueuedConnection);
}

bool Ambassador::flushNow()
{
    // Flushing also reads what the server sent meanwhile and would hand it to
    // the listeners from inside sendMessage(); it is only noted here. Returns
    // whether any came.
    if (d->socket->state() != QAbstractSocket::ConnectedState)
        return false;
    // Listeners run by signals during the flush may delete the ambassador; the QPointer tells
    // whether d may still be touched.
    QPointer<Ambassador> self(this);
    d->flushing = true;
    d->socket->flush();
    if (!self)
        return false;
    d->flushing = false;
    // readPending was set by onReadyRead while flushing was true. Clearing it keeps one arrival
    // from being reported twice.
    const bool arrived = d->readPending;
    d->readPending = false;
    return arrived;
}

void Ambassador::handleMessage(Message &m)
{
    QPointer<Ambassador> self(this);
    if (mFederateId == -1) {
        // Before acceptance only these two message types get special handling; any other message
        // falls through to the listener.
        if (m.getMsgId() == user::ConnectionAcceptedMessage::Type) {
            const user::ConnectionAcceptedMessage accepted(m);
            // Once mFederateId is set, later messages skip this block and isAccepted() is true.
            mFederateId = accepted.getFedId();
            if (mConnectionListener)
                mConnectionListener->onAccepted();
            // onAccepted may delete the ambassador, so self is checked before the members are
            // touched again.
            if (self && mMessageListener)
                mMessageListener->onMessage(m);
            return;
        }
        if (m.getMsgId() == user::FirstMessage::Type) {
            mNodeId = m.getNodeId();
            if (mMessageListener)
                mMessageListener->onMessage(m);
            if (!self)
                return;
            user::ConnectionRequestMessage request;
            // Only the low bits travel. A type id of 300 is sent as 44, a tag number of 70000 as
            // 4464, and an unset -1 stays -1 in both fields.
            request.setFedTypeId(qint8(mFederateTypeId & 0xff));
            request.setFedKitId(qint16(mFederateTagNo & 0xffff));
            request.setReceiverId(TessarApi::SERVER_ID);
            // Still -1 here, because this branch runs only before acceptance.
            request.setSenderId(mFederateId);
            request.setTime(nowMs());
            // Written straight to the socket rather than through sendMessage, so no flush is
            // forced here; handleIncoming flushes it after the dispatch.
            d->socket->write(request.getBuffer(), request.getBufferSize());
            if (mMessageListener)
                mMessageListener->onMessageSent(request);
            return;
        }
    }
    if (mMessageListener)
        mMessageListener->onMessage(m);
}

void Ambassador::onNetworkError(QAbstractSocket::SocketError error)
{
    // An error string already set, such as sslError's explanation of a refused certificate,
    // survives the handshake failure that follows. Every other error replaces it with the socket's
    // text.
    if (mErrorString.isEmpty() || error != QAbstractSocket::SslHandshakeFailedError)
        mErrorString = d->socket->errorString();
    if (mErrorListener)
        mErrorListener->onError(error);
}

void Ambassador::sslError(const QList<QSslError> &errors)
{
    // A refusal is the owner's to report (zd-client's error, the backup's
    // console line once per change): a link that retries every heartbeat
    // would repeat it here each time.
    QString text;
    // Joins the error texts, one per line, for the messages below.
    for (const QSslError &e : errors)
        text += e.errorString() + QLatin1Char('\n');
    // With a CA list the errors are not ignored, so the handshake fails and onNetworkError keeps
    // this text.
    if (!d->caCertificates.isEmpty()) {
        // Verification was asked for: the handshake fails and the error
        // listener hears of it.
        mErrorString = tr("The server's certificate is not trusted: %1").arg(text.trimmed());
        mCertificateRefused = true;
        qCDebug(lcAmbassador).noquote() << mErrorString;
        return;
    }
    if (!d->knownServersFile.isEmpty()) {
        // The file is read anew at every handshake, so edits to it take effect at the next
        // connection.
        KnownServers known(d->knownServersFile);
        const QSslCertificate certificate = d->socket->peerCertificate();
        const QString server = QStringLiteral("%1:%2").arg(d->host).arg(d->port);
        QString remembered;
        switch (known.check(d->host, d->port, certificate, &remembered)) {
        // Known and Added both fall through to ignoreSslErrors below, which lets the handshake
        // continue.
        case KnownServers::Check::Known:
            break;
        case KnownServers::Check::Added:
            mTrustNote = tr("The certificate of %1 (%2) was not known; it is trusted from now on "
                            "(added to %3)")
                             .arg(server, KnownServers::fingerprint(certificate), known.path());
            qCDebug(lcAmbassador).noquote() << mTrustNote;
            break;
        case KnownServers::Check::Changed:
            // The handshake fails; the error listener hears of it.
            mErrorString
                = tr("The certificate of %1 changed: the server presents %2, but %3 remembers %4. "
                     "Someone may be in between; if the server got a new certificate, remove its "
                     "line from that file.")
                      .arg(
                          server, KnownServers::fingerprint(certificate), known.path(), remembered);
            mCertificateRefused = true;
            qCDebug(lcAmbassador).noquote() << mErrorString;
            return;
        case KnownServers::Check::Unwritable:
            mErrorString = tr("The certificate of %1 (%2) is not known and cannot be remembered: "
                              "%3 cannot be written")
                               .arg(server, KnownServers::fingerprint(certificate), known.path());
            mCertificateRefused = true;
            qCDebug(lcAmbassador).noquote() << mErrorString;
            return;
        }
        // Lets this handshake go on despite the errors reported for it.
        d->socket->ignoreSslErrors();
        return;
    }
    // Neither CAs nor a known-servers file is set, so the errors are logged at debug level and
    // ignored.
    qCDebug(lcAmbassador).noquote() << "SSL Errors " << text;
    d->socket->ignoreSslErrors();
}

} // namespace amb
} // namespace qRti
} // namespace qorv
