/*
 * Keeps the backup's client link to the primary through an Ambassador, with this object as its
 * connection, message and error listener. sendHeartbeat counts keep-alives sent since the last
 * answer and reopens the link when it is down or silent for too long. onMessage resets that count
 * on each ClockUpdateMessage answer and emits replyReceived. It also keeps the primary's last
 * client notice as the reason for a later refusal. Certificate outcomes come from onAccepted and
 * onError as separate signals.
 */
#include "redundancy/redundantcom.h"

#include "protocol/client/ambassador.h"
#include "protocol/msg/authmessages.h"
#include "protocol/msg/connectionmessages.h"
#include "protocol/msg/jsondatamessage.h"
#include "protocol/msg/tessarapi.h"
#include "protocol/user/clientinfomessagedata.h"

#include <QDateTime>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QSslCertificate>

#include <limits>

Q_LOGGING_CATEGORY(lcRedundancy, "zd.redundancy", QtInfoMsg)

using qorv::qRti::TessarApi;
using namespace qorv::qRti::user;

RedundantCom::RedundantCom(QObject *parent)
    : QObject(parent)
{
    // newAmbassador may return null; a plain Ambassador is used instead.
    TessarApi::initialize();
    m_ambassador.reset(TessarApi::newAmbassador());
    if (!m_ambassador)
        m_ambassador = std::make_unique<qorv::qRti::amb::Ambassador>();
    // The listeners are attached before initialize, so no event the ambassador raises from then on
    // is missed.
    m_ambassador->addConnectionListener(this);
    m_ambassador->addMessageListener(this);
    m_ambassador->addAmbassadorErrorListener(this);
    m_ambassador->initialize();
}

RedundantCom::~RedundantCom()
{
    // Detached before finalize, so nothing finalize raises calls back into this object while it is
    // destroyed.
    m_ambassador->addConnectionListener(nullptr);
    m_ambassador->addMessageListener(nullptr);
    m_ambassador->addAmbassadorErrorListener(nullptr);
    m_ambassador->finalize();
}

void RedundantCom::setServer(int port, const QString &address)
{
    m_port = port;
    m_address = address;
}

void RedundantCom::setReconnectAfter(int unansweredHeartbeats)
{
    // A negative count becomes 0, which turns the silence reconnect off.
    m_reconnectAfter = qMax(0, unansweredHeartbeats);
}

bool RedundantCom::setVerification(
    const QString &caFile, const QString &knownServersFile, QString *error)
{
    // An empty CA file clears the CA certificates, so the known servers file alone decides. On a
    // load failure the function returns before anything else is changed.
    if (!caFile.isEmpty()) {
        if (!m_ambassador->loadCaFile(caFile)) {
            if (error)
                *error = m_ambassador->getErrorString();
            return false;
        }
    } else {
        m_ambassador->setCaCertificates({});
    }
    m_ambassador->setKnownServersFile(knownServersFile);
    return true;
}

void RedundantCom::connectToHost()
{
    // A new link starts with no unanswered heartbeats and no stale notice.
    m_unanswered = 0;
    m_notice.clear();
    m_ambassador->connectToHost(m_address, m_port);
}

void RedundantCom::disconnectFromHost()
{
    m_ambassador->disconnectFromHost();
    m_unanswered = 0;
}

bool RedundantCom::isConnected() const
{
    return m_ambassador->isConnected();
}

void RedundantCom::sendHeartbeat()
{
    // With m_reconnectAfter 6, the seventh call after six unanswered heartbeats reconnects. That
    // resets the count to 0, and this keep-alive then makes it 1.
    const bool down = m_ambassador->socketState() == QAbstractSocket::UnconnectedState;
    const bool silent = m_reconnectAfter > 0 && m_unanswered >= m_reconnectAfter;
    if (down || silent) {
        if (silent)
            qCDebug(lcRedundancy) << "no answer to" << m_unanswered << "heartbeats: reconnecting";
        connectToHost();
    }
    ClockUpdateMessage heartbeat;
    heartbeat.setTime(QDateTime::currentMSecsSinceEpoch());
    heartbeat.setReceiverId(TessarApi::SERVER_ID);
    heartbeat.setProjectVersion(0);
    // A random id in [0, INT_MAX); answers are not matched against it.
    heartbeat.setTransactionId(
        QRandomGenerator::global()->bounded(std::numeric_limits<int>::max()));
    // Written now, or as soon as the TLS handshake of a new link is done.
    m_ambassador->sendMessage(heartbeat);
    ++m_unanswered;
}

void RedundantCom::onConnected()
{
    qCDebug(lcRedundancy) << "setConState( E_CLINETSTATE_CONNECTION_PENDING )";
}

void RedundantCom::onAccepted()
{
    const QString note = m_ambassador->getTrustNote();
    if (!note.isEmpty())
        emit certificateRemembered(note);
}

void RedundantCom::onMessage(qorv::qRti::msg::Message &message)
{
    switch (message.getMsgId()) {
    case ClockUpdateMessage::Type:
        // Any ClockUpdateMessage counts as an answer and ends the silent spell.
        m_unanswered = 0;
        m_notice.clear();
        emit replyReceived();
        return;
    case JsonDataMessage::Type:
    case JsonDataMessage::AlternativeType: {
        const JsonDataMessage json(message);
        ClientInfoMessageData notice;
        // Only a decoded client notice is kept; other JSON messages are ignored.
        if (json.isDecoded() && json.jsonMsgId() == JsonClientNotice
            && notice.fromJsonString(json.jsonData()))
            m_notice = notice.messageContent;
        return;
    }
    case UserAuthAcceptMessage::Type: {
        // A backup never logs in: a login answer is the primary refusing this
        // address (its notice came first and says why).
        const UserAuthAcceptMessage answer(message);
        // Only a decoded, negative login answer counts as a refusal; an accepting one is ignored.
        if (answer.isDecoded() && !answer.getAuthState()) {
            const QString reason = m_notice.isEmpty()
                ? tr("the primary server closed the connection without answering")
                : m_notice;
            // Cleared so a later refusal does not repeat an old reason.
            m_notice.clear();
            emit refused(reason);
        }
        return;
    }
    default:
        // The greeting (ConnectionAcceptedMessage) comes before the primary
        // has checked this address: it proves nothing.
        return;
    }
}

void RedundantCom::onError(QAbstractSocket::SocketError error)
{
    // A certificate refusal is raised as a signal with the ambassador's error text; every other
    // socket error is only logged.
    if (m_ambassador->isCertificateRefused()) {
        emit certificateRefused(m_ambassador->getErrorString());
        return;
    }
    // Silent: the next heartbeat connects again and the check timer decides.
    qCDebug(lcRedundancy) << "link to the primary:" << error << m_ambassador->getErrorString();
}
