#pragma once

// The server side of the protocol: listens on one port, accepts TLS
// connections into the session table (ClientManager) and reports
// connections, disconnections and messages to its listeners. Made once per
// server through TessarApi::newClientAcceptor(); lives in the main thread.
//
// TLS: none until setTlsConfiguration() or setCertificateFiles() gives a key
// and certificate (no key is built into the program; the server makes its
// own, tlsidentity.h); without one it does not listen. TLS 1.2 and later.

#include <QAbstractSocket>
#include <QObject>
#include <QString>

#include <memory>

class QHostAddress;
class QSslConfiguration;

namespace qorv {
namespace qRti {
namespace net {
class IFederateConnectedListener;
class IFederateDisconnectedListener;
class IMessageReceivedListener;
class IAcceptorErrorListener;
} // namespace net

namespace srvr {

class ClientAcceptorPrivate;
class ServerProcess;

class ClientAcceptor : public QObject {
    Q_OBJECT
public:
    explicit ClientAcceptor(QObject *parent = nullptr);
    ~ClientAcceptor() override;

    // One listener of each kind; a second call replaces the first.
    void addFederateConnectedListener(net::IFederateConnectedListener *listener);
    void addFederateDisconnectedListener(net::IFederateDisconnectedListener *listener);
    void addMessageReceivedListener(net::IMessageReceivedListener *listener);
    void addAcceptorErrorListener(net::IAcceptorErrorListener *listener);

    // Listens on every address, IPv6 and IPv4 (port 0: any free port). On
    // failure the error listener hears the error code and the result is false;
    // without a TLS key and certificate it refuses at once.
    bool startListen(int port);
    // Listens on one address only: one interface of the machine, or one of
    // two servers side by side on one machine.
    bool startListen(int port, const QHostAddress &address);
    // Stops listening; every session leaves the table and is closed
    // gracefully, its ServerProcess deleted once closed.
    void cancelListen();
    bool isListening() const;
    int getPort() const;
    QString getLocalIP() const;

    // Uses a PEM certificate (chain) and an unencrypted PEM key for the
    // connections accepted from now on. False, with errorString(), when they
    // cannot be loaded; the pair in use then stays.
    bool setCertificateFiles(const QString &certificatePath, const QString &keyPath);
    void setTlsConfiguration(const QSslConfiguration &tls);
    bool hasTlsConfiguration() const;
    // How long a client may take for its TLS handshake (default 30 s).
    void setHandshakeTimeout(int ms);
    QString errorString() const;

public slots:
    void onClientDisconnected(qorv::qRti::srvr::ServerProcess *process);
    void onNetworkError(QAbstractSocket::SocketError error);
    void onNewClient(qorv::qRti::srvr::ServerProcess *process);

private:
    friend class ClientAcceptorPrivate;

    net::IFederateConnectedListener *mConnectedListener = nullptr;
    net::IFederateDisconnectedListener *mDisconnectedListener = nullptr;
    net::IAcceptorErrorListener *mErrorListener = nullptr;
    net::IMessageReceivedListener *mMessageListener = nullptr;
    std::unique_ptr<ClientAcceptorPrivate> d;
};

} // namespace srvr
} // namespace qRti
} // namespace qorv
