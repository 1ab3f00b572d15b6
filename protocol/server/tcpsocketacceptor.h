#pragma once

// The listening socket: wraps every accepted TCP connection in server-side
// TLS and hands it on once the handshake has completed. A connection that
// does not complete its handshake in time, or drops during it, is deleted
// here and never reaches the session table.

#include <QList>
#include <QSslConfiguration>
#include <QTcpServer>

class QSslError;
class QSslSocket;

namespace qorv {
namespace core {
namespace socket {
class IConnectionListener;
class IAcceptorErrorListener;
} // namespace socket
} // namespace core

namespace qRti {
namespace srvr {

class TcpSocketAcceptor : public QTcpServer {
    Q_OBJECT
public:
    static constexpr int DefaultHandshakeTimeoutMs = 30000;

    explicit TcpSocketAcceptor(QObject *parent = nullptr);
    ~TcpSocketAcceptor() override;

    void setConnectionListener(core::socket::IConnectionListener *listener);
    void setAcceptorErrorListener(core::socket::IAcceptorErrorListener *listener);

    void setTlsConfiguration(const QSslConfiguration &tls) { mTls = tls; }
    QSslConfiguration tlsConfiguration() const { return mTls; }
    void setHandshakeTimeout(int ms) { mHandshakeTimeoutMs = ms; }
    // Connections accepted but not yet through their handshake.
    int pendingHandshakes() const { return mHandshaking; }

signals:
    void error(const QString &text);

public slots:
    void ready(QSslSocket *socket);
    void sslErrors(QSslSocket *socket, const QList<QSslError> &errors);

protected:
    void incomingConnection(qintptr handle) override;

private:
    void dropHandshake(QSslSocket *socket);

    core::socket::IConnectionListener *mConnectionListener = nullptr;
    core::socket::IAcceptorErrorListener *mErrorListener = nullptr;
    QSslConfiguration mTls;
    int mHandshakeTimeoutMs = DefaultHandshakeTimeoutMs;
    int mHandshaking = 0;
};

} // namespace srvr
} // namespace qRti
} // namespace qorv
