#pragma once

// One logged-in connection of zd-client: connects through the Ambassador,
// logs in, keeps the session alive, and runs one request at a time. The
// calls wait in a local event loop, so keep-alives and notices are handled
// while a command waits.

#include "core/records/logrecords.h"
#include "core/records/records.h"
#include "protocol/client/ambassadorlisteners.h"
#include "protocol/msg/message.h"
#include "protocol/user/clientinfomessagedata.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVector>

#include <functional>
#include <memory>

namespace qorv {
namespace qRti {
namespace amb {
class Ambassador;
}
} // namespace qRti
} // namespace qorv

namespace ZdClient {

struct SessionOptions {
    QString host = QStringLiteral("127.0.0.1");
    int port = 3344;
    QString user;
    QString password;
    QString caFile;
    // Neither a CA file nor the known-servers file: no verification.
    bool insecure = false;
    QString bindAddress; // empty: the system chooses
    int timeoutMs = 10000;
    // Well inside the server's 60 s inactivity sweep.
    int keepAliveMs = 20000;
};

class ClientSession : public QObject,
                      public qorv::qRti::net::IConnectionListener,
                      public qorv::qRti::net::IMessageListener,
                      public qorv::qRti::net::IAmbassadorErrorListener {
    Q_OBJECT
public:
    // The server serves at most this many ids per tag request.
    static constexpr int MaxTagsPerRequest = 1024;

    explicit ClientSession(const SessionOptions &options, QObject *parent = nullptr);
    ~ClientSession() override;

    // Connects and logs in. On a refused login errorString() holds the
    // reason and notices() what the server said.
    bool open();
    // One record per id, in order; hidden tags have counter -1.
    bool readTags(const QVector<qint32> &ids, QVector<pEtiketItem_t> *records);
    // Sends the 8 value bytes, then reads the tag back so that a refusal
    // (a notice) is known before returning.
    bool writeTag(qint32 id, const QByteArray &value, pEtiketItem_t *after);
    // ---- History queries and downloads ----
    // A transaction number not used before in this session.
    qint64 nextTransaction() { return ++mTransaction; }
    // Sends request and waits until done() holds. A notice that the server
    // sends meanwhile (a failed query, a refused file) ends the wait as a
    // failure with its words, except the informational ones, which are
    // printed on standard error. progress() (optional) restarts the time-out
    // whenever its value changes: a long download is not cut while parts come.
    bool exchange(qorv::qRti::msg::Message &request, const std::function<bool()> &done,
        const QString &what, const std::function<qint64()> &progress = nullptr);
    // Answers of the history and file requests, in arrival order (file parts
    // only while no file sink is set).
    const QList<qorv::qRti::msg::Message> &replies() const { return mReplies; }
    void clearReplies() { mReplies.clear(); }
    // Takes every file part as it arrives instead of keeping it.
    void setFileSink(const std::function<void(const qorv::qRti::msg::Message &part)> &sink)
    {
        mFileSink = sink;
    }

    // The alarm definitions of the project.
    bool registeredAlarms(QList<pAlarmItem_t> *alarms);
    // Waits for the server's next push of the user's active alarms (about
    // every 5 s); false when none came within the time-out.
    bool nextActiveAlarms(QList<AlarmLog> *alarms);
    // Sends an acknowledgement and waits until the server took it: a push
    // that shows the alarm acknowledged (or no longer among the user's
    // alarms), or a refusal notice. *state is the alarm's state in that
    // push, -1 when it is not in it.
    bool acknowledgeAlarm(qint32 alarmId, const QString &text, int *state);
    // Pushes received so far.
    int activeAlarmPushes() const { return mActivePushes; }
    // Waits ms while serving the connection; false when interrupted or lost.
    bool idle(int ms);
    // Logs out and closes.
    void close();
    // Ends every wait: for SIGINT/SIGTERM.
    void interrupt();
    bool isInterrupted() const { return mInterrupted; }
    // A server greeted this client at the address: whatever failed after
    // that (a refused login, say), another address would not mend it.
    bool reachedServer() const { return mAccepted; }

    QString errorString() const { return mError; }
    QList<qorv::qRti::user::ClientInfoMessageData> notices() const { return mNotices; }

    void onConnected() override { }
    void onAccepted() override { mAccepted = true; }
    void onDisconnected() override;
    void onMessage(qorv::qRti::msg::Message &message) override;
    void onMessageSent(qorv::qRti::msg::Message &) override { }
    void onBytesWritten(qint64) override { }
    void onError(QAbstractSocket::SocketError error) override;

signals:
    void noticeReceived(const qorv::qRti::user::ClientInfoMessageData &notice);

private:
    bool waitFor(const std::function<bool()> &done, const QString &what,
        const std::function<qint64()> &progress = nullptr);
    void sendKeepAlive();

    SessionOptions mOptions;
    std::unique_ptr<qorv::qRti::amb::Ambassador> mAmbassador;
    QTimer mKeepAlive;
    QString mError;
    bool mAccepted = false;
    bool mLost = false;
    bool mInterrupted = false;
    bool mLoggedIn = false;
    int mAuthState = -1; // -1 no answer yet, 0 refused, 1 accepted
    bool mHaveTagState = false;
    QVector<pEtiketItem_t> mTagState;
    bool mHaveRegistered = false;
    QList<pAlarmItem_t> mRegistered;
    int mActivePushes = 0;
    QList<AlarmLog> mActive;
    QList<qorv::qRti::user::ClientInfoMessageData> mNotices;
    QList<qorv::qRti::msg::Message> mReplies;
    std::function<void(const qorv::qRti::msg::Message &)> mFileSink;
    qint64 mTransaction = 0;
};

} // namespace ZdClient
