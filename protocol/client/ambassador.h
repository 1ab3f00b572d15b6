#pragma once

// The client end of the message protocol: one TLS connection to a server.
// It delivers every received message to its message listener and answers
// the server's FirstMessage handshake itself. It neither reconnects nor
// sends keep-alives: its owner does both.
//
// How the server's certificate is checked, from the next connection on:
// - setCaCertificates(): it must chain to these CAs and match the host name;
// - else setKnownServersFile(): trust on first use, as ssh does. A server
//   whose certificate does not verify against the system's CAs (a server's
//   own self-signed pair) is trusted when the file holds its fingerprint
//   for this host and port, or added to the file on first contact; another
//   certificate for a known host and port is refused;
// - else (neither given) it is not checked at all: only for a caller that
//   asked for that explicitly (zd-client --insecure, tests of the transport).

#include <QAbstractSocket>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>

class QSslCertificate;
class QSslError;

namespace qorv {
namespace qRti {
namespace msg {
class Message;
class MessageParser;
} // namespace msg

namespace net {
class IConnectionListener;
class IMessageListener;
class IAmbassadorErrorListener;
} // namespace net

namespace amb {

class AmbassadorPrivate;

class Ambassador : public QObject {
    Q_OBJECT
public:
    explicit Ambassador(QObject *parent = nullptr);
    ~Ambassador() override;

    void addConnectionListener(net::IConnectionListener *listener);
    void addMessageListener(net::IMessageListener *listener);
    void addAmbassadorErrorListener(net::IAmbassadorErrorListener *listener);

    bool initialize();
    void finalize();

    void connectToHost(const QString &host, int port);
    // Connect from this local address (a host with several addresses, or a
    // second address of the loopback); a null address lets the system choose.
    void setLocalAddress(const QHostAddress &address);
    // Sends what is queued, then closes; an unresponsive peer is cut off
    // after a few seconds.
    void disconnectFromHost();
    // Stamps senderId and time, writes the frame.
    void sendMessage(msg::Message &message);

    bool isConnected() const;
    // Also tells a connection attempt under way from no connection at all.
    QAbstractSocket::SocketState socketState() const;
    bool isAccepted() const { return mFederateId != -1; }

    // Verify the server against these CAs (and its host name) from the next
    // connection on; an empty list switches verification off again.
    void setCaCertificates(const QList<QSslCertificate> &certificates);
    // Reads PEM certificates from a file; false (and getErrorString()) when
    // it holds none.
    bool loadCaFile(const QString &path);
    // Trust on first use with this known-servers file (knownservers.h);
    // empty switches it off.
    void setKnownServersFile(const QString &path);
    // What trust on first use did at the last handshake ("... added to
    // FILE"), empty when it did nothing.
    QString getTrustNote() const { return mTrustNote; }
    // The last handshake failed on the server's certificate: not trusted by
    // the CAs, or not the one the known-servers file remembers (or that file
    // cannot be written). getErrorString() says which and what to do.
    bool isCertificateRefused() const { return mCertificateRefused; }

    // The announced identity of this client, sent in ConnectionRequestMessage.
    void setFederateTypeId(int id) { mFederateTypeId = id; }
    void setFederateTagNo(int no) { mFederateTagNo = no; }

    int getNodeId() const { return mNodeId; }
    int getFederateId() const { return mFederateId; }
    int getFederateTypeId() const { return mFederateTypeId; }
    int getFederateTagNo() const { return mFederateTagNo; }
    int getPrevNodeId() const { return mPrevNodeId; }
    int getPrevFederateId() const { return mPrevFederateId; }
    QString getLocalIP() const;
    QString getRemoteIP() const;
    int getRemotePort() const;
    QString getErrorString() const { return mErrorString; }
    qint64 getServerClock() const { return -1; }
    // Time of the last byte received or written (ms since 1970), 0 before.
    qint64 lastActivity() const;

public slots:
    void onSocketConnected();
    void onSocketDisconnected();
    void onDataSent(qlonglong bytes);
    void onDataReceived(char *data, int size);
    void onNetworkError(QAbstractSocket::SocketError error);
    void onTimeout(int) { }
    void startAliveIntervalTimer(int) { }
    void sslError(const QList<QSslError> &errors);

private:
    void handleMessage(msg::Message &message);
    // Hands what is written to the network now rather than on a later pass;
    // true when data arrived meanwhile (it is still to be read).
    bool flushNow();
    friend class AmbassadorPrivate;
    void handleIncoming(bool readSocket);

    int mNodeId = -1;
    int mFederateId = -1;
    int mFederateTypeId = -1;
    int mFederateTagNo = -1;
    int mPrevNodeId = -1;
    int mPrevFederateId = -1;
    QString mErrorString;
    QString mTrustNote;
    bool mCertificateRefused = false;
    std::unique_ptr<msg::MessageParser> mParser;
    bool mDispatching = false; // handing the messages of one read to the listeners
    std::unique_ptr<AmbassadorPrivate> d;
    net::IMessageListener *mMessageListener = nullptr;
    net::IConnectionListener *mConnectionListener = nullptr;
    net::IAmbassadorErrorListener *mErrorListener = nullptr;
};

} // namespace amb
} // namespace qRti
} // namespace qorv
