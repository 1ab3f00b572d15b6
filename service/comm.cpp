/*
 * Runs the client service: it accepts connections through the transport's acceptor, admits each
 * message by login state and address lists, answers keep-alives and logins, and passes the rest to
 * live data or to handlers registered by message id or JSON id. A login goes handleLogin,
 * authRequest, the answer by session key, then the answer by process, which sends the reply and
 * keeps or drops the connection. Dropped connections leave the session table at once and are
 * deleted after a delay; a timer sweeps out inactive ones.
 */
#include "service/comm.h"

#include "core/console/softassert.h"
#include "core/settings/serversettings.h"
#include "db/projectdatabase.h"
#include "db/security/addresslistmodels.h"
#include "protocol/msg/authmessages.h"
#include "protocol/msg/connectionmessages.h"
#include "protocol/msg/jsondatamessage.h"
#include "protocol/msg/messagecatalogue.h"
#include "protocol/msg/tagmessages.h"
#include "protocol/msg/tessarapi.h"
#include "protocol/server/clientacceptor.h"
#include "protocol/server/clientmanager.h"
#include "protocol/server/serverprocess.h"
#include "protocol/user/clientsettingsdata.h"
#include "service/livedataservice.h"
#include "service/loginrules.h"
#include "service/servicelog_p.h"

#include <QDateTime>
#include <QHostAddress>
#include <QRandomGenerator>
#include <QStandardItemModel>
#include <QThread>

Q_LOGGING_CATEGORY(lcService, "zd.service", QtInfoMsg)

using qorv::qRti::TessarApi;
using qorv::qRti::srvr::ClientManager;
using namespace qorv::qRti::user;

Comm *Comm::s_instance = nullptr;

namespace {

QString messageName(const Comm::Message &message)
{
    // An id the catalogue has no name for is printed as its number.
    const QString name = qorv::qRti::msg::messageClassName(message.getMsgId());
    return name.isEmpty() ? QString::number(message.getMsgId()) : name;
}

// The trace of a received message; a login's password never reaches a log.
QString describe(const Comm::Message &message)
{
    // Only the login request carries a password; a decoded copy is masked before printing, so the
    // message itself is untouched.
    if (message.getMsgId() == UserAuthRequestMessage::Type) {
        UserAuthRequestMessage login(message);
        if (!login.getPassWord().isEmpty())
            login.setPassWord(QStringLiteral("********"));
        return login.toString();
    }
    return qorv::qRti::msg::typedDescription(message);
}

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

ClientManager *sessions()
{
    return ClientManager::instance();
}

} // namespace

Comm::Comm(QObject *parent)
    : QObject(parent)
    , m_liveData(std::make_unique<LiveDataService>(this))
    , m_whitelist(std::make_unique<WhitelistItemModel>())
    , m_blacklist(std::make_unique<BlacklistItemModel>())
    , m_rules(std::make_unique<LoginRules>(m_whitelist.get(), m_blacklist.get()))
{
    Records::registerMetaTypes();
    // A second Comm asserts in debug builds; in release builds it takes over instance().
    Q_ASSERT_X(!s_instance, "Comm", "the client service exists once");
    s_instance = this;
    // The sweep runs only while listening: startClientService starts the timer and
    // stopClientService stops it.
    connect(&m_sweepTimer, &QTimer::timeout, this, &Comm::checkZombieFederates);
    m_sweepTimer.setInterval(DefaultSweepIntervalMs);
}

Comm::~Comm()
{
    // Stopping first cancels listening and the sweep before the listeners are detached.
    stopClientService();
    // Connections still waiting for their delayed delete are deleted here, because their timers
    // are children of this object and die with it.
    for (const QPointer<ServerProcess> &process : qAsConst(m_dropping)) {
        if (process)
            process->deleteLater();
    }
    if (m_acceptor) {
        m_acceptor->addFederateConnectedListener(nullptr);
        m_acceptor->addFederateDisconnectedListener(nullptr);
        m_acceptor->addMessageReceivedListener(nullptr);
        m_acceptor->addAcceptorErrorListener(nullptr);
        // The acceptor belongs to the client service: it goes with it.
        if (TessarApi::newClientAcceptor() == m_acceptor)
            TessarApi::removeAcceptor();
        delete m_acceptor;
    }
    // instance() is cleared only if it still points here, not when another Comm has taken over.
    if (s_instance == this)
        s_instance = nullptr;
}

Comm *Comm::instance()
{
    return s_instance;
}

void Comm::setSharedMemory(SharedMemoryAccessor *shm)
{
    m_liveData->setSharedMemory(shm);
}

QString Comm::plainAddress(const QString &socketAddress)
{
    QString address = socketAddress;
    address.remove(QStringLiteral("::ffff:"), Qt::CaseSensitive);
    return address;
}

void Comm::setDatabase(ProjectDatabase *database)
{
    m_database = database;
    m_rules->setDatabase(database);
}

void Comm::followAddressLists(
    const WhitelistItemModel *whitelist, const BlacklistItemModel *blacklist)
{
    ZD_ASSERT(whitelist && blacklist, return );
    m_whitelist->follow(whitelist);
    m_blacklist->follow(blacklist);
}

void Comm::setTags(const QList<pEtiketDef_t> &tags)
{
    m_liveData->setTags(tags);
}

void Comm::setSweepInterval(int ms)
{
    m_sweepTimer.setInterval(ms);
}

void Comm::setRequestHandler(int msgId, const RequestHandler &handler)
{
    // Inserting replaces any earlier handler for the id; an empty handler is stored but skipped at
    // dispatch, which is how AlarmService unregisters.
    m_requestHandlers.insert(msgId, handler);
}

void Comm::setJsonRequestHandler(int jsonMsgId, const RequestHandler &handler)
{
    m_jsonHandlers.insert(jsonMsgId, handler);
}

void Comm::attachAcceptor()
{
    // The same acceptor for every start of this server run.
    TessarApi::initialize();
    m_acceptor = TessarApi::newClientAcceptor();
    if (!m_acceptor)
        return;
    m_acceptor->addFederateConnectedListener(this);
    m_acceptor->addFederateDisconnectedListener(this);
    m_acceptor->addMessageReceivedListener(this);
    m_acceptor->addAcceptorErrorListener(this);
}

bool Comm::startClientService()
{
    const ServerSettings settings = ServerSettings::current();
    return startClientService(settings.port, settings.listenAddress);
}

bool Comm::startClientService(int port)
{
    return startClientService(port, QString());
}

bool Comm::startClientService(int port, const QString &listenAddress)
{
    m_listenError.clear();
    const QString text = listenAddress.trimmed();
    // An empty address means listening on every interface; text that is not an IP address, such as
    // a host name, is refused here with an error text.
    const QHostAddress address
        = text.isEmpty() ? QHostAddress(QHostAddress::Any) : QHostAddress(text);
    if (address.isNull()) {
        m_listenError = tr("the listen address \"%1\" is not an IP address").arg(text);
        return false;
    }
    attachAcceptor();
    // Without an acceptor from the transport the start fails and m_listenError stays empty.
    if (!m_acceptor)
        return false;
    // A null m_tls leaves the acceptor's TLS configuration untouched.
    if (!m_tls.isNull())
        m_acceptor->setTlsConfiguration(m_tls);
    // The sweep starts before listening and stops again if listening fails; an acceptor already
    // listening counts as success, and listeningChanged(true) is emitted in both cases.
    m_sweepTimer.start();
    const bool listening = m_acceptor->isListening() || m_acceptor->startListen(port, address);
    if (!listening)
        m_sweepTimer.stop();
    else
        emit listeningChanged(true);
    return listening;
}

void Comm::stopClientService()
{
    m_sweepTimer.stop();
    // The count refresh and listeningChanged(false) come only if it was listening, so a second
    // stop emits nothing.
    if (m_acceptor && m_acceptor->isListening()) {
        m_acceptor->cancelListen();
        refreshConnectionCount();
        emit listeningChanged(false);
    }
}

bool Comm::isListening() const
{
    return m_acceptor && m_acceptor->isListening();
}

int Comm::listeningPort() const
{
    return m_acceptor ? m_acceptor->getPort() : -1;
}

QString Comm::errorString() const
{
    // A listen error found by this class takes precedence over the acceptor's own error text.
    if (!m_listenError.isEmpty())
        return m_listenError;
    return m_acceptor ? m_acceptor->errorString() : QString();
}

int Comm::connectionCount() const
{
    return sessions()->connectionCount();
}

void Comm::refreshConnectionCount()
{
    emit connectionCountChanged(connectionCount());
}

// ---- Shared operations ----

void Comm::sendToFederate(ServerProcess *process, Message &message)
{
    // Every message sent through here is stamped as coming from the server and addressed to this
    // connection's node.
    message.setSenderId(TessarApi::SERVER_ID);
    message.setNodeId(process->getNodeId());
    process->sendMessage(message);
    if (m_verbose) {
        m_console.print(QStringLiteral("%1 to federate : %2 ")
                                     .arg(messageName(message), process->getRemoteIP()),
            DebugVerbose);
    }
}

void Comm::disconnectFederate(ServerProcess *process)
{
    // Listeners learn the key through federateKilled before the session table drops the process.
    const int key = process->sessionKey();
    emit federateKilled(key);
    sessions()->removeKey(process);
    // Deleted a little later, so that handlers up the stack that still hold
    // the pointer finish first and the last answer can leave.
    QPointer<ServerProcess> guarded(process);
    // m_dropping lets the destructor delete connections whose timer has not fired yet.
    m_dropping.append(guarded);
    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    // The lambda holds the guarded pointer: if the process is already gone when the timer fires,
    // only the bookkeeping and the count refresh run.
    connect(timer, &QTimer::timeout, this, [this, guarded, timer] {
        m_dropping.removeAll(guarded);
        if (guarded)
            guarded->deleteLater();
        timer->deleteLater();
        refreshConnectionCount();
    });
    timer->start(DisconnectDeleteDelayMs);
    process->disconnectFromHost();
}

void Comm::addActiveSession(ServerProcess *process, qint64 loginTimeMs)
{
    // Without a session model attached nothing is recorded.
    if (!m_sessionModel)
        return;
    appendSessionRow(m_sessionModel, plainAddress(process->getRemoteIP()), process->getUserName(),
        process->sessionKey(), loginTimeMs);
}

void Comm::appendSessionRow(QStandardItemModel *model, const QString &address,
    const QString &userName, int sessionKey, qint64 loginTimeMs)
{
    // Columns are address, user, session key and the login time in local time as HH:mm:ss, e.g.
    // 14:05:09.
    const QStringList texts {address, userName, QString::number(sessionKey),
        QDateTime::fromMSecsSinceEpoch(loginTimeMs).toString(QStringLiteral("HH:mm:ss"))};
    QList<QStandardItem *> row;
    for (const QString &text : texts) {
        auto *item = new QStandardItem(text);
        item->setEditable(false);
        row.append(item);
    }
    model->appendRow(row);
}

void Comm::sendClientInfoMessage(ServerProcess *process, const ClientInfoMessageData &info)
{
    if (!process)
        return;
    JsonDataMessage notice;
    notice.setJsonMsgId(JsonClientNotice);
    notice.setReceiverId(TessarApi::SERVER_ID);
    // The transaction id is random in 0 to INT_MAX-1, since the notice answers no request.
    notice.setTransactionId(QRandomGenerator::global()->bounded(std::numeric_limits<int>::max()));
    notice.setJsonData(info.toJsonString());
    sendToFederate(process, notice);
}

SessionLog Comm::sessionLog(ServerProcess *process, const QString &event) const
{
    SessionLog log;
    log.session_key = process->sessionKey();
    log.user_name = process->getUserName();
    log.ip_addr = plainAddress(process->getRemoteIP());
    log.session_event = event;
    log.logtime = nowMs();
    return log;
}

// ---- Transport listeners ----

void Comm::onFederateConnected(ServerProcess *process)
{
    m_console.print(
        tr("Secure connection established with federate: ") + plainAddress(process->getRemoteIP()),
        DebugInfo);
    // The greeting tells the client its node id, the project and both versions, before any login.
    ConnectionAcceptedMessage hello;
    hello.setFedId(qint16(process->getNodeId()));
    hello.setReceiverId(TessarApi::SERVER_ID);
    hello.setSenderId(TessarApi::SERVER_ID);
    hello.setNodeId(process->getNodeId());
    hello.setProjectName(m_projectName);
    hello.setQorvApiVersion(ApiVersion);
    hello.setServerVersion(ServerVersion);
    process->sendMessage(hello);
    refreshConnectionCount();
}

void Comm::onFederateDisconnected(ServerProcess *process)
{
    // The transport takes a closed socket out of the session table itself;
    // its active sessions row goes too.
    m_pendingLogins.remove(process->sessionKey());
    emit federateKilled(process->sessionKey());
    // The count is refreshed later through the event loop, after the transport has finished
    // removing the socket.
    QMetaObject::invokeMethod(this, &Comm::refreshConnectionCount, Qt::QueuedConnection);
}

void Comm::onAcceptorError(int code)
{
    qCWarning(lcService) << "acceptor error" << code;
}

void Comm::onMessageReceived(ServerProcess *process, Message &message)
{
    const QString address = plainAddress(process->getRemoteIP());
    const int msgId = message.getMsgId();
    if (m_verbose) {
        m_console.print(QStringLiteral("%1 from federate  %2  : %3")
                                     .arg(messageName(message), address, describe(message)),
            DebugVerbose);
    }
    // Before login only keep-alives and the two login requests get through; anything else is
    // dropped silently.
    const bool admitted = process->getIsFederateAuthOk() || msgId == ClockUpdateMessage::Type
        || msgId == UserAuthRequestMessage::Type || msgId == ReporterAuthRequestMessage::Type;
    if (!admitted)
        return;
    // The lists are checked for every admitted message, also after login, so a newly refused
    // address loses its session on its next message.
    if (!passesAddressLists(process, address, msgId))
        return;

    switch (msgId) {
    case ClockUpdateMessage::Type:
        handleKeepAlive(process, message);
        return;
    // Both ids of a JSON message take the same path.
    case JsonDataMessage::AlternativeType:
    case JsonDataMessage::Type:
        handleJsonRequest(process, message);
        return;
    case TagRequestMessage::Type:
        m_liveData->handleTagRequest(process, message);
        return;
    case UserAuthRequestMessage::Type:
        handleLogin(process, message);
        return;
    case DataWriteRequestMessage::Type:
        m_liveData->handleWriteRequest(process, message);
        return;
    default:
        break;
    }
    // Ids not handled above go to the handler registered for them; ids with no handler are
    // ignored.
    const auto handler = m_requestHandlers.constFind(msgId);
    if (handler != m_requestHandlers.constEnd() && *handler)
        (*handler)(process, message);
}

// ---- Address lists ----

bool Comm::passesAddressLists(ServerProcess *process, const QString &address, int msgId)
{
    const LoginRules::Verdict verdict = m_rules->checkAddress(address);
    if (verdict == LoginRules::Verdict::Admitted)
        return true;
    // Only a not-allowed verdict is traced; every refusal still gets a notice and a rejected
    // login, which disconnects the connection.
    if (verdict == LoginRules::Verdict::NotAllowed)
        qCDebug(lcService) << "DONT ALLOW THIS IP" << address;
    const QString reason = LoginRules::reason(verdict);
    sendLoginFailedNotice(process, QString(), tr("Login failed  : ") + reason);
    rejectLogin(process, QString(), reason);
    // Only a login attempt counts as a failed login: a backup server whose
    // address is refused sends a keep-alive every few seconds, and each of
    // them would otherwise write a row.
    const bool loginAttempt
        = msgId == UserAuthRequestMessage::Type || msgId == ReporterAuthRequestMessage::Type;
    if (verdict == LoginRules::Verdict::NotAllowed && loginAttempt)
        m_rules->countRefusedLogin(address);
    return false;
}

void Comm::sendLoginFailedNotice(
    ServerProcess *process, const QString &receiver, const QString &content)
{
    ClientInfoMessageData notice;
    notice.messageTitle = tr("Login failed");
    notice.messageDescription = tr("Login failed");
    notice.messageContent = content;
    notice.senderUname = QStringLiteral("Server");
    notice.receiverUname = receiver;
    notice.infoMesTip = 0;
    sendClientInfoMessage(process, notice);
}

// A refusal with no user name goes through the common answer path, so it is logged and the
// connection dropped.
void Comm::rejectLogin(ServerProcess *process, const QString &userName, const QString &reason)
{
    UserData_t user;
    user.username = userName;
    onAuthRequestResponse(false, user, process, reason);
}

// ---- Keep-alive, login, logout ----

void Comm::handleKeepAlive(ServerProcess *process, Message &)
{
    ClockUpdateMessage answer;
    answer.setTime(nowMs());
    answer.setReceiverId(TessarApi::SERVER_ID);
    answer.setSenderId(TessarApi::SERVER_ID);
    answer.setNodeId(process->getNodeId());
    answer.setProjectVersion(quint64(m_projectVersion));
    process->sendMessage(answer);
    // The connection check flag is set on every keep-alive and on every accepted login.
    process->setConnectionCheck(true);
}

void Comm::handleLogin(ServerProcess *process, Message &message)
{
    const UserAuthRequestMessage request(message);
    if (!request.isDecoded())
        return;
    UserData_t user;
    user.username = request.getUserName();
    user.password = request.getPassWord();
    // The client kind comes from the request's project id; the session is kept only when it equals
    // ApiVersion.
    user.clientKind = request.getProjectID().toInt();
    user.remoteIp = plainAddress(process->getRemoteIP());

    // The attempt is logged before any check, so refused attempts appear in the session log too.
    SessionLog requested = sessionLog(process, LoginRules::authRequested());
    requested.user_name = user.username;
    emit logSessionData(requested);

    const int key = sessions()->getKey(process);
    // A session in this service wins; the m_otherSessions callback is asked only when none is
    // found here.
    ServerProcess *existing = sessions()->checkUserLogin(user.username);
    // A session of the user in another service (the web API) counts too.
    const QString existingAddress = existing ? existing->getRemoteIP()
        : m_otherSessions                    ? m_otherSessions(user.username)
                                             : QString();
    // A refusal answers and disconnects the new connection; the existing session is left as it is.
    if (!existingAddress.isEmpty()
        && LoginRules::refusesSecondSession(existingAddress, process->getRemoteIP())) {
        m_console.print(tr("New Session request rejected from : %1 . Existing : %2")
                                     .arg(process->getRemoteIP(), existingAddress),
            DebugInfo);
        const QString reason = LoginRules::existingSession();
        sendLoginFailedNotice(process, user.username, tr("Login failed  : ") + reason);
        onAuthRequestResponse(false, user, process, reason);
        return;
    }
    if (user.username == QLatin1String("localops") && ServerSettings::current().localOpsLogin
        && process->getRemoteIP().contains(QLatin1String("127.0.0.1"))) {
        user.specialroles = 3;
        onAuthRequestResponse(true, user, process, QString());
        return;
    }
    // The request waits under its session key, with the node id, until the answer arrives; a
    // process without a key gets no answer at all.
    if (key != -1) {
        m_pendingLogins.insert(key, {user, process->getNodeId()});
        emit authRequest(user, key);
    }
}

void Comm::onAuthRequestResponse(
    bool ok, const UserData_t &user, int seskey, const QString &failReason)
{
    // The stored user record replaces the request; what the client declared
    // (its kind, its address) comes from the request itself.
    // An answer whose connection left (even if a new one got its key since)
    // is dropped.
    const auto pending = m_pendingLogins.constFind(seskey);
    if (pending == m_pendingLogins.constEnd())
        return;
    const PendingLogin request = *pending;
    m_pendingLogins.erase(pending);
    ServerProcess *process = sessions()->getFeder(seskey);
    if (!process || process->getNodeId() != request.nodeId)
        return;
    UserData_t answered = user;
    answered.clientKind = request.user.clientKind;
    answered.remoteIp = request.user.remoteIp;
    // An answer without a user name keeps the requested one, so the records still name who tried.
    if (answered.username.isEmpty())
        answered.username = request.user.username;
    onAuthRequestResponse(ok, answered, process, failReason);
}

void Comm::onAuthRequestResponse(bool ok, const UserData_t &user, int seskey)
{
    onAuthRequestResponse(ok, user, seskey, QString());
}

void Comm::onAuthRequestResponse(bool ok, const UserData_t &user, ServerProcess *process)
{
    onAuthRequestResponse(ok, user, process, QString());
}

void Comm::onAuthRequestResponse(
    bool ok, const UserData_t &user, ServerProcess *process, const QString &failReason)
{
    // A connection already closing gets no answer and no log record.
    if (!process || process->isCloseRequested())
        return;
    const QString address = plainAddress(process->getRemoteIP());
    const qint64 now = nowMs();

    UserAuthAcceptMessage answer;
    SessionLog session;
    session.session_key = process->sessionKey();
    session.user_name = user.username;
    session.ip_addr = address;
    session.logtime = now;
    EventLog event;
    event.tagId = -1;
    event.user_name = user.username;
    event.ip_addr = address;
    event.logtime = now;

    bool stands = false;
    if (ok) {
        process->setIsFederateAuthOk(true);
        process->setConnectionCheck(true);
        process->setUserdat(user);
        answer.setAuthState(true);
        answer.setRights(user.rights);
        answer.setRights2(user.rights2);
        answer.setRoles(user.specialroles);
        // The session and event records say succeeded even when the client kind below turns the
        // answer into a refusal.
        session.session_event = LoginRules::authSucceeded();
        event.event_desc = session.session_event;
        refreshConnectionCount();
        if (user.clientKind == ApiVersion) {
            answer.setProjectVersion(quint64(m_projectVersion));
            stands = true;
        } else {
            // Another client kind: its login is answered as refused and closed.
            answer.setProjectVersion(0);
            answer.setAuthState(false);
            process->setIsFederateAuthOk(false);
        }
    } else {
        session.session_event = LoginRules::authFailed(failReason);
        event.event_desc = session.session_event;
        answer.setAuthState(false);
        answer.setRights(0);
        answer.setRights2(0);
        // blacklistAfterFailure decides from the reason and the address whether to block; when it
        // does, the client gets an extra notice.
        if (m_rules->blacklistAfterFailure(failReason, address)) {
            sendLoginFailedNotice(
                process, user.username, tr("Login failed  : ") + LoginRules::accountBlocked());
        }
    }
    emit logSessionData(session);
    emit logEventData(event);
    m_console.print(tr("Federate : %1 %2 %3")
                                 .arg(user.username, address,
                                     answer.getAuthState() ? QStringLiteral("authenticated")
                                                           : QStringLiteral("rejected")),
        DebugInfo);

    answer.setReceiverId(TessarApi::SERVER_ID);
    // Every answer, accepted or not, carries the client report settings as JSON.
    answer.setClientReportsText(ClientSettingsData::instance().toJsonString());
    answer.setSenderId(TessarApi::SERVER_ID);
    answer.setNodeId(process->getNodeId());
    process->sendMessage(answer);

    // Only an accepted login of the right client kind keeps its connection; every other answer is
    // followed by a disconnect.
    if (stands)
        addActiveSession(process, now);
    else
        disconnectFederate(process);
}

void Comm::handleJsonRequest(ServerProcess *process, Message &message)
{
    const int key = sessions()->getKey(process);
    qCDebug(lcService) << "SESSION KEY FOR FEDERATE " << process->getRemoteIP() << key;
    // JSON requests need a session key; without one they are ignored.
    if (key == -1)
        return;
    const JsonDataMessage request(message);
    if (!request.isDecoded())
        return;
    switch (request.jsonMsgId()) {
    case JsonWriteTag:
        m_liveData->handleJsonWrite(process, request);
        return;
    case JsonLogout:
        logout(process);
        return;
    default:
        break;
    }
    const auto handler = m_jsonHandlers.constFind(request.jsonMsgId());
    if (handler != m_jsonHandlers.constEnd() && *handler)
        (*handler)(process, message);
}

void Comm::logout(ServerProcess *process)
{
    const QString address = plainAddress(process->getRemoteIP());
    m_console.print(
        tr("Federate Disconnected: %1 %2 ").arg(process->getUserName(), address), DebugInfo);
    // The record is built before disconnectFederate takes the process out of the session table.
    const SessionLog log = sessionLog(process, LoginRules::loggedOut());
    disconnectFederate(process);
    emit logSessionData(log);
}

// ---- Inactivity sweep ----

void Comm::checkZombieFederates()
{
    // Each inactive connection gets a log record, loses any pending login and is announced by key
    // before killZombies removes them all; the count emitted is what killZombies reports as left.
    QList<ServerProcess *> zombies = sessions()->findZombies();
    for (ServerProcess *process : qAsConst(zombies)) {
        emit logSessionData(sessionLog(process, LoginRules::inactive()));
        m_pendingLogins.remove(process->sessionKey());
        emit federateKilled(process->sessionKey());
    }
    const int remaining = sessions()->killZombies(zombies);
    emit connectionCountChanged(remaining);
}

QString Comm::sessionAddressOf(const QString &userName) const
{
    // Empty when the user has no session in this service.
    const ServerProcess *process = sessions()->checkUserLogin(userName);
    return process ? plainAddress(process->getRemoteIP()) : QString();
}
