#pragma once

#include "protocol/client/socketlisteners.h"

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QTimer>

class QSslSocket;

namespace qorv {
namespace qRti {
namespace amb {

class Ambassador;

// Holds the socket and turns its signals into the ambassador's slots.
class AmbassadorPrivate : public QObject,
                          public core::socket::ISocketConnectedListener,
                          public core::socket::ISocketDisconnectedListener,
                          public core::socket::IDataReceivedListener,
                          public core::socket::IDataSentListener,
                          public core::socket::ISocketErrorListener {
    Q_OBJECT
public:
    explicit AmbassadorPrivate(Ambassador *q);
    ~AmbassadorPrivate() override;

    void onSocketConnected() override;
    void onSocketDisconnected() override;
    void onDataReceived(char *data, int size) override;
    void onDataSent(qint64 bytes) override;
    void onSocketError(QAbstractSocket::SocketError error) override;

    void onReadyRead();
    void onStateChanged(QAbstractSocket::SocketState state);
    void touch();

    Ambassador *q;
    QSslSocket *socket;
    bool flushing = false;
    bool readPending = false; // data arrived while flushing
    qint64 lastActivity = 0;
    QList<QSslCertificate> caCertificates;
    QString knownServersFile;
    // The address and port asked for: the known-servers entry.
    QString host;
    int port = 0;
    QHostAddress localAddress; // null: the system chooses
    // Cuts off a peer that does not complete a graceful close.
    QTimer closeTimer;
};

} // namespace amb
} // namespace qRti
} // namespace qorv
