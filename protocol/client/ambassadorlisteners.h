#pragma once

// What the owner of an Ambassador hears from it. One listener of each kind.

#include <QAbstractSocket>

namespace qorv {
namespace qRti {
namespace msg {
class Message;
}

namespace net {

class IConnectionListener {
public:
    virtual ~IConnectionListener() = default;
    // The TCP connection is up; the TLS handshake may still be running.
    virtual void onConnected() = 0;
    // The server greeted this client with a ConnectionAcceptedMessage.
    virtual void onAccepted() = 0;
    virtual void onDisconnected() = 0;
};

class IMessageListener {
public:
    virtual ~IMessageListener() = default;
    virtual void onMessage(msg::Message &message) = 0;
    virtual void onMessageSent(msg::Message &message) = 0;
    virtual void onBytesWritten(qint64 bytes) = 0;
};

class IAmbassadorErrorListener {
public:
    virtual ~IAmbassadorErrorListener() = default;
    virtual void onError(QAbstractSocket::SocketError error) = 0;
};

} // namespace net
} // namespace qRti
} // namespace qorv
