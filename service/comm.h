#pragma once

// The client service: greets every connection, admits or drops every
// message (address lists, login state), answers keep-alives, decides logins,
// logs users out, sweeps inactive connections and writes the session and
// event records of these steps. The live data requests are served by its
// LiveDataService.
//
// One instance, made and deleted by the main window (instance() finds it);
// it and every connection live in the main thread. The credential check runs
// in the database thread: authRequest goes out, the answer comes back through
// onAuthRequestResponse, both queued.

#include "core/console/console.h"
#include "core/records/logrecords.h"
#include "core/records/records.h"
#include "protocol/server/netlisteners.h"
#include "protocol/user/clientinfomessagedata.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QTimer>

#include <functional>
#include <memory>

class BlacklistItemModel;
class LiveDataService;
class LoginRules;
class ProjectDatabase;
class QStandardItemModel;
class SharedMemoryAccessor;
class WhitelistItemModel;

namespace qorv {
namespace qRti {
namespace msg {
class Message;
}
namespace srvr {
class ClientAcceptor;
class ServerProcess;
} // namespace srvr
} // namespace qRti
} // namespace qorv

class Comm : public QObject,
             public qorv::qRti::net::IFederateConnectedListener,
             public qorv::qRti::net::IFederateDisconnectedListener,
             public qorv::qRti::net::IMessageReceivedListener,
             public qorv::qRti::net::IAcceptorErrorListener {
    Q_OBJECT
public:
    using ServerProcess = qorv::qRti::srvr::ServerProcess;
    using Message = qorv::qRti::msg::Message;
    // Handles one request of a logged-in client; Parts of the service that
    // live elsewhere (alarms, queries, files) plug in through these.
    using RequestHandler = std::function<void(ServerProcess *, Message &)>;

    // Where console lines go; none: the developer trace.
    void setConsole(const Console &console) { m_console = console; }

    static constexpr int ApiVersion = 943; // the only client kind admitted
    static constexpr int ServerVersion = 9150; // "0.9.150" without its dots
    static constexpr int DefaultSweepIntervalMs = 60000;
    // A dropped connection is deleted this long after its graceful close began.
    static constexpr int DisconnectDeleteDelayMs = 3000;

    explicit Comm(QObject *parent = nullptr);
    ~Comm() override;
    // The one instance, or null when none exists.
    static Comm *instance();

    // ---- What the owner hands in (none of it is owned) ----
    void setSharedMemory(SharedMemoryAccessor *shm);
    // The key and certificate of the next start; the acceptor keeps the
    // last one given. Without any the service does not listen.
    void setTlsConfiguration(const QSslConfiguration &tls) { m_tls = tls; }
    // The project database object on which the failed-login count and the
    // blacklist insertion are queued (in its thread). The assembly site
    // connects the credential check (authRequest and authUserResponse) and
    // hands over its address lists (ServerAssembly::connectClientService).
    void setDatabase(ProjectDatabase *database);
    // Comm's address lists follow these (the database's, which live in its
    // thread) through their signals from here on; null: lists of their own.
    void followAddressLists(
        const WhitelistItemModel *whitelist, const BlacklistItemModel *blacklist);
    const Console &console() const { return m_console; }
    const WhitelistItemModel *whitelist() const { return m_whitelist.get(); }
    const BlacklistItemModel *blacklist() const { return m_blacklist.get(); }
    // The login rules this service applies; other ways in apply the same.
    const LoginRules *loginRules() const { return m_rules.get(); }
    // The address (without "::ffff:") of a logged-in session of the user,
    // empty when none.
    QString sessionAddressOf(const QString &userName) const;
    // Sessions of other services count for "one connection per user": the
    // address of one of the user's sessions there, empty when none.
    void setOtherSessionLookup(const std::function<QString(const QString &userName)> &lookup)
    {
        m_otherSessions = lookup;
    }
    // The core's active sessions model: a row is appended at every login.
    void setSessionModel(QStandardItemModel *model) { m_sessionModel = model; }
    void setProjectName(const QString &name) { m_projectName = name.toLower(); }
    void setProjectVersion(qint64 version) { m_projectVersion = version; }
    // Rights and formulas of the loaded tags; again after every project load.
    void setTags(const QList<pEtiketDef_t> &tags);
    // Per-message trace lines (DebugVerbose) are built only when on.
    void setVerbose(bool on) { m_verbose = on; }
    void setSweepInterval(int ms);

    void setRequestHandler(int msgId, const RequestHandler &handler);
    void setJsonRequestHandler(int jsonMsgId, const RequestHandler &handler);

    // ---- Service start and stop ----
    // Listens on the "Connection/Port" and "Connection/ListenAddress" of the
    // server settings.
    bool startClientService();
    // Port 0 takes any free port (see listeningPort()); every address.
    bool startClientService(int port);
    // An empty address listens on every address; otherwise a numeric IPv4 or
    // IPv6 address of this machine.
    bool startClientService(int port, const QString &listenAddress);
    void stopClientService();
    bool isListening() const;
    int listeningPort() const;
    QString errorString() const;
    int connectionCount() const;
    qorv::qRti::srvr::ClientAcceptor *acceptor() const { return m_acceptor; }
    LiveDataService *liveData() const { return m_liveData.get(); }

    // The address as stored and logged: every "::ffff:" removed.
    static QString plainAddress(const QString &socketAddress);

    // ---- Operations shared by every request handler ----
    void sendToFederate(ServerProcess *process, Message &message);
    // Forced disconnect: out of the sessions model and the session table,
    // closed gracefully, deleted DisconnectDeleteDelayMs later.
    void disconnectFederate(ServerProcess *process);
    void addActiveSession(ServerProcess *process, qint64 loginTimeMs);
    // A row of the active sessions model: address, user, key, login time.
    static void appendSessionRow(QStandardItemModel *model, const QString &address,
        const QString &userName, int sessionKey, qint64 loginTimeMs);

    // ---- Transport listeners ----
    void onFederateConnected(ServerProcess *process) override;
    void onFederateDisconnected(ServerProcess *process) override;
    void onMessageReceived(ServerProcess *process, Message &message) override;
    void onAcceptorError(int code) override;

signals:
    void logEventData(const EventLog &log);
    void logSessionData(const SessionLog &log);
    void logEventData(int tag_id, const QString &user_name, const QString &ip_adr,
        qlonglong logtime, const QString &event_desc, const QString &state_desc);
    void authRequest(const UserData_t &user, int seskey);
    // The number of sessions changed (the control tab shows it).
    void connectionCountChanged(int count);
    // A session was dropped; the core removes its active sessions row.
    void federateKilled(int seskey);
    // The service started or stopped listening; the alarm jobs follow it.
    void listeningChanged(bool listening);

public slots:
    // The answer of the credential check for the login pending under seskey;
    // one without a pending login is dropped.
    void onAuthRequestResponse(
        bool ok, const UserData_t &user, int seskey, const QString &failReason);
    void onAuthRequestResponse(bool ok, const UserData_t &user, int seskey);
    void onAuthRequestResponse(
        bool ok, const UserData_t &user, ServerProcess *federate, const QString &failReason);
    void onAuthRequestResponse(bool ok, const UserData_t &user, ServerProcess *federate);
    void checkZombieFederates();
    void sendClientInfoMessage(
        ServerProcess *process, const qorv::qRti::user::ClientInfoMessageData &info);

private:
    Console m_console;
    void attachAcceptor();
    void handleKeepAlive(ServerProcess *process, Message &message);
    void handleLogin(ServerProcess *process, Message &message);
    void handleJsonRequest(ServerProcess *process, Message &message);
    void logout(ServerProcess *process);
    bool passesAddressLists(ServerProcess *process, const QString &address, int msgId);
    void rejectLogin(ServerProcess *process, const QString &userName, const QString &reason);
    void sendLoginFailedNotice(
        ServerProcess *process, const QString &receiver, const QString &content);
    SessionLog sessionLog(ServerProcess *process, const QString &event) const;
    void refreshConnectionCount();

    static Comm *s_instance;

    qorv::qRti::srvr::ClientAcceptor *m_acceptor = nullptr;
    QSslConfiguration m_tls;
    std::unique_ptr<LiveDataService> m_liveData;
    QPointer<ProjectDatabase> m_database;
    std::unique_ptr<WhitelistItemModel> m_whitelist;
    std::unique_ptr<BlacklistItemModel> m_blacklist;
    std::unique_ptr<LoginRules> m_rules;
    std::function<QString(const QString &)> m_otherSessions;
    QStandardItemModel *m_sessionModel = nullptr;
    QString m_projectName;
    qint64 m_projectVersion = 0;
    QString m_listenError; // the configured address was not usable
    bool m_verbose = false;
    QTimer m_sweepTimer;
    // Dropped connections waiting for their deletion.
    QList<QPointer<ServerProcess>> m_dropping;
    QHash<int, RequestHandler> m_requestHandlers;
    QHash<int, RequestHandler> m_jsonHandlers;
    // Login requests waiting for the credential check, by session key; the
    // node id tells a later connection that got the same key apart.
    struct PendingLogin {
        UserData_t user;
        int nodeId = -1;
    };
    QHash<int, PendingLogin> m_pendingLogins;
};
