#pragma once

#include "protocol/client/socketlisteners.h"

#include <QObject>
#include <QString>

namespace qorv {
namespace qRti {
namespace srvr {

class ClientAcceptor;
class ServerProcess;
class TcpSocketAcceptor;

class ClientAcceptorPrivate : public QObject,
                              public core::socket::IConnectionListener,
                              public core::socket::IAcceptorErrorListener {
    Q_OBJECT
public:
    explicit ClientAcceptorPrivate(ClientAcceptor *q);
    ~ClientAcceptorPrivate() override;

    void onNewConnection(QSslSocket *socket) override;
    void onAcceptorError(int code) override;
    // The socket of a session closed: out of the table at once.
    void onProcessDisconnected(ServerProcess *process);

    ClientAcceptor *q;
    TcpSocketAcceptor *acceptor;
    QString errorString;
};

} // namespace srvr
} // namespace qRti
} // namespace qorv
