#pragma once

// Protocol-level listener interfaces of the server transport: how the client
// service hears of connections and messages without touching sockets.

namespace qorv {
namespace qRti {
namespace msg {
class Message;
}
namespace srvr {
class ServerProcess;
}

namespace net {

// A client completed its TLS handshake and is in the session table.
class IFederateConnectedListener {
public:
    virtual ~IFederateConnectedListener() = default;
    virtual void onFederateConnected(srvr::ServerProcess *process) = 0;
};

// The client's socket closed. The process is taken out of the session table
// right after this call.
class IFederateDisconnectedListener {
public:
    virtual ~IFederateDisconnectedListener() = default;
    virtual void onFederateDisconnected(srvr::ServerProcess *process) = 0;
};

// One call per complete frame, in arrival order; the message's nodeId is the
// connection's.
class IMessageReceivedListener {
public:
    virtual ~IMessageReceivedListener() = default;
    virtual void onMessageReceived(srvr::ServerProcess *process, msg::Message &message) = 0;
};

// Listening failed, or the listening socket reported an error; code is a
// QAbstractSocket::SocketError.
class IAcceptorErrorListener {
public:
    virtual ~IAcceptorErrorListener() = default;
    virtual void onAcceptorError(int code) = 0;
};

} // namespace net
} // namespace qRti
} // namespace qorv
