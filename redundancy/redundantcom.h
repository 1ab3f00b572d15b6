#pragma once

// A backup server's link to its primary, over the client protocol: for the
// primary the backup is just a client that sends keep-alives. Every answer
// to a keep-alive is a sign of life; a refusal of this server's address
// (the primary's white or black list) is not: it is reported apart, as the
// configuration error it is.
//
// Lives in the main thread; the ambassador's socket events arrive through
// the event loop. Nothing here waits or runs a nested event loop.

#include "protocol/client/ambassadorlisteners.h"

#include <QObject>
#include <QString>

#include <memory>

namespace qorv {
namespace qRti {
namespace amb {
class Ambassador;
}
} // namespace qRti
} // namespace qorv

class RedundantCom : public QObject,
                     public qorv::qRti::net::IConnectionListener,
                     public qorv::qRti::net::IMessageListener,
                     public qorv::qRti::net::IAmbassadorErrorListener {
    Q_OBJECT
public:
    explicit RedundantCom(QObject *parent = nullptr);
    ~RedundantCom() override;

    void setServer(int port, const QString &address);
    int port() const { return m_port; }
    QString address() const { return m_address; }
    // A link that stays silent for this many heartbeats is opened anew: a
    // connection whose peer vanished without a word (a firewall that dropped
    // its state, say) would otherwise carry heartbeats into nowhere.
    void setReconnectAfter(int unansweredHeartbeats);
    // How the primary's certificate is checked from the next connection on
    // (RedundancyConfig). False, with the reason, when the CA file holds no
    // certificate: then nothing is changed.
    bool setVerification(const QString &caFile, const QString &knownServersFile, QString *error);

    void connectToHost();
    void disconnectFromHost();
    // Connects first when the link is down (or silent too long), then sends
    // a ClockUpdateMessage to the primary.
    void sendHeartbeat();

    bool isConnected() const;
    // Heartbeats sent since the last answer.
    int unansweredHeartbeats() const { return m_unanswered; }
    qorv::qRti::amb::Ambassador *ambassador() const { return m_ambassador.get(); }

    // IConnectionListener, IMessageListener, IAmbassadorErrorListener
    void onConnected() override;
    void onAccepted() override;
    void onDisconnected() override { }
    void onMessage(qorv::qRti::msg::Message &message) override;
    void onMessageSent(qorv::qRti::msg::Message &) override { }
    void onBytesWritten(qint64) override { }
    void onError(QAbstractSocket::SocketError error) override;

signals:
    // The primary answered a keep-alive.
    void replyReceived();
    // The primary refused this server's address; reason as it said it.
    void refused(const QString &reason);
    // The primary's certificate was trusted on first use; what was written
    // where.
    void certificateRemembered(const QString &note);
    // The primary's certificate is not trusted (another one than remembered,
    // or not signed by the CA): the link stays down.
    void certificateRefused(const QString &reason);

private:
    std::unique_ptr<qorv::qRti::amb::Ambassador> m_ambassador;
    QString m_address;
    int m_port = 0;
    int m_unanswered = 0;
    int m_reconnectAfter = 0; // 0: only when the link is down
    QString m_notice; // the last notice of the primary, the reason of a refusal
};
