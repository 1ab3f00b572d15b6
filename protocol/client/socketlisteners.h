#pragma once

// Socket-level listener interfaces: how the TLS plumbing of the server
// transport and of the ambassador hands socket events to the object that
// owns the connection. Protocol-level code never sees these.

#include <QAbstractSocket>

class QSslSocket;

namespace qorv {
namespace core {
namespace socket {

// A connection whose TLS handshake has completed.
class IConnectionListener {
public:
    virtual ~IConnectionListener() = default;
    virtual void onNewConnection(QSslSocket *socket) = 0;
};

// The listening socket failed; code is a QAbstractSocket::SocketError.
class IAcceptorErrorListener {
public:
    virtual ~IAcceptorErrorListener() = default;
    virtual void onAcceptorError(int code) = 0;
};

class ISocketConnectedListener {
public:
    virtual ~ISocketConnectedListener() = default;
    virtual void onSocketConnected() = 0;
};

class ISocketDisconnectedListener {
public:
    virtual ~ISocketDisconnectedListener() = default;
    virtual void onSocketDisconnected() = 0;
};

class IDataReceivedListener {
public:
    virtual ~IDataReceivedListener() = default;
    virtual void onDataReceived(char *data, int size) = 0;
};

class IDataSentListener {
public:
    virtual ~IDataSentListener() = default;
    virtual void onDataSent(qint64 bytes) = 0;
};

class ISocketErrorListener {
public:
    virtual ~ISocketErrorListener() = default;
    virtual void onSocketError(QAbstractSocket::SocketError error) = 0;
};

} // namespace socket
} // namespace core
} // namespace qorv
