/*
 * Private half of ServerProcess. It takes the accepted socket as its child, so the socket is
 * destroyed with it. It turns the socket's disconnection and error signals into calls on the
 * process, and its close timer puts a time limit on a graceful close.
 */
#pragma once

#include "protocol/client/socketlisteners.h"

#include <QObject>
#include <QTimer>

class QSslSocket;

namespace qorv {
namespace qRti {
namespace srvr {

class ServerProcess;

// Holds the socket and adapts its signals to the process.
class ServerProcessPrivate : public QObject,
                             public core::socket::ISocketDisconnectedListener,
                             public core::socket::IDataReceivedListener,
                             public core::socket::IDataSentListener,
                             public core::socket::ISocketErrorListener {
    Q_OBJECT
public:
    ServerProcessPrivate(ServerProcess *q, QSslSocket *socket);
    ~ServerProcessPrivate() override;

    void onSocketDisconnected() override;
    void onDataSent(qint64) override { }
    void onDataReceived(char *data, int size) override;
    void onSocketError(QAbstractSocket::SocketError error) override;

    ServerProcess *q;
    QSslSocket *socket;
    // Single-shot. disconnectFromHost() starts it, its timeout aborts the socket, and a
    // disconnection of the socket stops it.
    QTimer closeTimer;
};

} // namespace srvr
} // namespace qRti
} // namespace qorv
