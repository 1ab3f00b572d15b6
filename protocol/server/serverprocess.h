#pragma once

// One accepted client connection: cuts the TLS byte stream into messages and
// hands each to the message-received listener.
//
// Lifetime: whoever drops a connection (disconnectFromHost() or
// disconnectFromClient()) deletes its ServerProcess afterwards. A connection
// whose socket closes by itself (the peer left, the network failed, or the
// transport cut it for an oversized frame) leaves the session table at once
// and the transport deletes it (deleteLater). Code that keeps a ServerProcess
// pointer across event-loop turns holds it in a QPointer.

#include "core/records/records.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>

class QSslSocket;

namespace qorv {
namespace qRti {
namespace msg {
class Message;
class MessageParser;
} // namespace msg

namespace net {
class IMessageReceivedListener;
class IFederateDisconnectedListener;
} // namespace net

namespace srvr {

class ServerProcessPrivate;

class ServerProcess : public QObject {
    Q_OBJECT
public:
    // A client whose unsent data grows beyond this does not read what it is
    // sent; it is cut off rather than let it hold the server's memory. Large
    // enough for a project archive sent in one go to a slow client.
    static constexpr qint64 DefaultMaxPendingWriteBytes = qint64(256) * 1024 * 1024;
    // Graceful close: how long a peer gets to take the last data.
    static constexpr int DisconnectTimeoutMs = 30000;

    // Takes over a socket whose TLS handshake has completed.
    explicit ServerProcess(QSslSocket *socket, QObject *parent = nullptr);
    ~ServerProcess() override;

    bool getIsFederateAuthOk() const { return mFederateAuthOk; }
    void setIsFederateAuthOk(bool ok) { mFederateAuthOk = ok; }
    int sessionKey() const { return mSessionKey; }
    void setSessionKey(int key) { mSessionKey = key; }
    bool getConnectionCheck() const { return mConnectionCheck; }
    void setConnectionCheck(bool check) { mConnectionCheck = check; }
    UserData_t getUserdat() const { return mUser; }
    void setUserdat(const UserData_t &user) { mUser = user; }
    QString getUserName() const { return mUser.username; }

    void addMessageReceivedListener(net::IMessageReceivedListener *listener);
    void addFederateDisconnectedListener(net::IFederateDisconnectedListener *listener);

    // Queues the complete frame; a message for a closed socket is dropped.
    void sendMessage(msg::Message &message);
    // Closes at once, discarding what is unsent.
    void disconnectFromClient();
    // Sends what is queued, then closes; finished() follows once the socket
    // is closed, or after DisconnectTimeoutMs when the peer does not close.
    // Does not wait.
    void disconnectFromHost();
    // True once disconnectFromHost() or disconnectFromClient() was called.
    bool isCloseRequested() const { return mCloseRequested; }

    // The peer address as the socket reports it, e.g. "::ffff:10.0.0.5".
    QString getRemoteIP() const;
    int getNodeId() const { return mNodeId; }
    bool isConnected() const;
    // Received bytes that do not yet make a complete frame.
    int pendingBytes() const;
    // Bytes sent but not yet taken by the network: senders of bulk data
    // (files) pace themselves by it.
    qint64 pendingWriteBytes() const;
    void setMaxPendingWriteBytes(qint64 bytes) { mMaxPendingWriteBytes = bytes; }
    qint64 maxPendingWriteBytes() const { return mMaxPendingWriteBytes; }

signals:
    void error(QAbstractSocket::SocketError socketError);
    void error(const QString &text);
    void disconnected(qorv::qRti::srvr::ServerProcess *process);
    // The network took this many more bytes: bulk senders send their next part.
    void bytesWritten(qint64 bytes);
    void finished();

public slots:
    void process() { }
    void onDataReady();

private:
    friend class ServerProcessPrivate;
    void onDataReceived(char *data, int size);
    void onSocketDisconnected();
    void cutOff(const QString &reason);
    // Hands what is written to the network now rather than on a later pass;
    // true when data arrived meanwhile (it is still to be read).
    bool flushNow();
    void handleIncoming(bool readSocket);
    // False when the connection was closed, cut off or deleted meanwhile.
    bool dispatchMessages();

    bool mFederateAuthOk = false;
    int mSessionKey = -1;
    // Set for a new connection, so that it is swept at the second sweep
    // without a keep-alive or login, never moments after it connected.
    bool mConnectionCheck = true;
    UserData_t mUser;
    std::unique_ptr<msg::MessageParser> mParser;
    std::unique_ptr<ServerProcessPrivate> d;
    int mNodeId;
    net::IMessageReceivedListener *mMessageListener = nullptr;
    net::IFederateDisconnectedListener *mDisconnectedListener = nullptr;
    bool mCloseRequested = false;
    bool mFinished = false;
    bool mCuttingOff = false;
    bool mDispatching = false; // handing the messages of one read to the listener
    bool mFlushing = false;
    bool mReadPending = false; // data arrived while flushing
    qint64 mMaxPendingWriteBytes = DefaultMaxPendingWriteBytes;

    static int mNodeIdSeed;
};

} // namespace srvr
} // namespace qRti
} // namespace qorv
