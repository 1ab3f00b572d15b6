/*
 * Routes clients' history, report, saved-query and file requests. The constructor installs
 * handlers on Comm for binary and JSON message types, and the destructor clears them again. Each
 * forwarded or saved-query request gets a server transaction number from addTrans, which stores
 * the connection, its session key and the client's own number. The report manager and query
 * workers answer through the slots, which look the transaction up, check that the connection still
 * belongs to the same session, and send with the client's number restored. A timer drops
 * transactions past their lifetime, while project and file downloads go out through the
 * FilePartSender without a transaction.
 */
#include "service/queryservice.h"

#include "protocol/msg/filemessages.h"
#include "protocol/msg/jsondatamessage.h"
#include "protocol/msg/querymessages.h"
#include "protocol/msg/tessarapi.h"
#include "protocol/server/clientmanager.h"
#include "protocol/server/serverprocess.h"
#include "protocol/user/clientinfomessagedata.h"
#include "service/comm.h"
#include "service/filepartsender.h"
#include "service/servicelog_p.h"

#include <QDateTime>
#include <QFile>

using qorv::qRti::TessarApi;
using qorv::qRti::srvr::ClientManager;
using namespace qorv::qRti::user;

namespace {

qint64 nowMs()
{
    // Wall-clock milliseconds, used for transaction deadlines, event log times and project
    // download numbers.
    return QDateTime::currentMSecsSinceEpoch();
}

QString describeRequest(const pQueryValueRequest_t &r)
{
    return QStringLiteral("ReportType: %1, ReportUnit: %2, TimeFactor: %3, ReportTag:%4")
        .arg(r.reportType)
        .arg(r.reportUnit)
        .arg(r.timeFactor)
        .arg(r.reportTag);
}

} // namespace

QueryService::QueryService(Comm *comm, QObject *parent)
    : QObject(parent)
    , m_comm(comm)
    , m_sender(new FilePartSender(
          [comm](ServerProcess *p, Message &m) { comm->sendToFederate(p, m); }, this))
{
    // The registration lets Message travel through queued signal connections to the report
    // manager's thread.
    qRegisterMetaType<qorv::qRti::msg::Message>("qorv::qRti::msg::Message");
    using namespace std::placeholders;
    // forwardAs builds a handler that forwards under a fixed label; the label becomes the
    // transaction's console text and, for the JSON report, selects the event record in forward.
    const auto forwardAs = [this](const QString &what) {
        return [this, what](ServerProcess *p, Message &m) { forward(p, m, what); };
    };
    comm->setRequestHandler(
        TagTrendRequestMessage::Type, forwardAs(QStringLiteral("TagTrendRequestMessage")));
    comm->setRequestHandler(
        ReportRequestMessage::Type, forwardAs(QStringLiteral("ReportRequestMessage")));
    comm->setRequestHandler(
        DbqTextRequestMessage::Type, std::bind(&QueryService::handleDbqRequest, this, _1, _2));
    comm->setRequestHandler(
        ProdatRequestMessage::Type, std::bind(&QueryService::handleProjectRequest, this, _1, _2));
    comm->setRequestHandler(
        FileRequestMessage::Type, std::bind(&QueryService::handleFileRequest, this, _1, _2));
    comm->setJsonRequestHandler(
        JsonReportRequest, forwardAs(QStringLiteral("JsonReportRequestMessage")));
    comm->setJsonRequestHandler(
        JsonTrendRequest, forwardAs(QStringLiteral("JsonTagTrendRequestMessage")));
    comm->setJsonRequestHandler(
        JsonListQueries, std::bind(&QueryService::handleListQueries, this, _1, _2));
    comm->setJsonRequestHandler(
        JsonSaveQuery, std::bind(&QueryService::handleSaveQuery, this, _1, _2));
    comm->setJsonRequestHandler(
        JsonRemoveQuery, std::bind(&QueryService::handleRemoveQuery, this, _1, _2));

    connect(&m_expiry, &QTimer::timeout, this, &QueryService::expire);
    // Starting the expiry timer here means expiry runs from construction on, with the default
    // lifetime.
    setTransactionLifetime(DefaultTransactionLifetimeMs);
}

QueryService::~QueryService()
{
    // Both lists must match the types installed in the constructor, so comm is left with no
    // handler pointing into a destroyed service.
    for (int id : {int(TagTrendRequestMessage::Type), int(ReportRequestMessage::Type),
             int(DbqTextRequestMessage::Type), int(ProdatRequestMessage::Type),
             int(FileRequestMessage::Type)})
        m_comm->setRequestHandler(id, nullptr);
    for (int id : {int(JsonReportRequest), int(JsonTrendRequest), int(JsonListQueries),
             int(JsonSaveQuery), int(JsonRemoveQuery)})
        m_comm->setJsonRequestHandler(id, nullptr);
}

void QueryService::setTransactionLifetime(int ms)
{
    // Example: the default 600000 ms gives a check every 150000 ms, capped to 30000; a lifetime of
    // 100 ms gives 25, raised to 50. A transaction can outlive its deadline by up to one check
    // interval.
    m_lifetimeMs = qMax(1, ms);
    m_expiry.start(qBound(50, m_lifetimeMs / 4, 30000));
}

// ---- Transactions ----

qint64 QueryService::addTrans(ServerProcess *process, qint64 clientTransno, const QString &what)
{
    Transaction t;
    t.process = process;
    t.sessionKey = process->sessionKey();
    t.clientTransno = clientTransno;
    t.expiresAtMs = nowMs() + m_lifetimeMs;
    t.what = what;
    // Numbers start at 1 and only grow, so a server number is not reused while the service lives.
    const qint64 transno = m_nextTransno++;
    m_transactions.insert(transno, t);
    return transno;
}

QueryService::ServerProcess *QueryService::connectionOf(const Transaction &t) const
{
    // data() is null once the connection object has been destroyed.
    ServerProcess *process = t.process.data();
    // A key given to a later connection is not this session.
    if (!process || ClientManager::instance()->getFeder(t.sessionKey) != process)
        return nullptr;
    return process;
}

void QueryService::onSendResponseMessage(const Message &message)
{
    const qint64 transno = message.getTransactionId();
    const auto found = m_transactions.constFind(transno);
    // A number not in the table, because it expired, finished or failed, drops the answer instead
    // of sending it anywhere.
    if (found == m_transactions.constEnd()) {
        qCDebug(lcService) << "answer for an unknown or ended transaction dropped:" << transno;
        return;
    }
    ServerProcess *process = connectionOf(*found);
    // The transaction stays open after its connection is lost; only onTransactionFinished,
    // onRequestFailed or expiry removes it.
    if (!process) {
        QStringList keys;
        for (int key : ClientManager::instance()->sessionKeyIds())
            keys.append(QString::number(key));
        qCDebug(lcService).noquote()
            << "Response cant be sent. Federate not found with seskey" << found->sessionKey
            << ", available keys:" << ('(' + keys.join(QStringLiteral(", ")) + ')');
        return;
    }
    // A copy is changed because the incoming message is const; the transaction stays open for
    // further answers.
    Message answer(message);
    answer.setTransactionId(found->clientTransno);
    answer.setReceiverId(TessarApi::SERVER_ID);
    m_comm->sendToFederate(process, answer);
    qCDebug(lcService).noquote() << QStringLiteral("Message sent with trans no: %1, val: %2")
                                        .arg(found->clientTransno)
                                        .arg(answer.getMsgId());
}

void QueryService::onTransactionFinished(qlonglong transno)
{
    m_transactions.remove(transno);
}

void QueryService::onSendFile(qint64 transno, const QByteArray &data, int responseType)
{
    const auto found = m_transactions.constFind(transno);
    if (found == m_transactions.constEnd())
        return;
    if (ServerProcess *process = connectionOf(*found))
        m_sender->send(process, data, responseType, found->clientTransno, QString());
}

void QueryService::onTransactionNotice(qint64 transno, const QString &title, const QString &content)
{
    const auto found = m_transactions.constFind(transno);
    if (found == m_transactions.constEnd())
        return;
    if (ServerProcess *process = connectionOf(*found))
        notice(process, title, content);
}

void QueryService::onRequestFailed(qint64 transno, int kind, const QString &reason)
{
    // take removes the entry whether or not the connection survives. An unknown number yields a
    // default Transaction with no process, so connectionOf returns null and nothing is sent.
    const Transaction t = m_transactions.take(transno);
    Q_UNUSED(kind)
    if (ServerProcess *process = connectionOf(t))
        notice(process, tr("Query Failed"), reason);
}

void QueryService::expire()
{
    const qint64 now = nowMs();
    // erase returns the next iterator, so removing entries during the walk skips none; an entry
    // expires at its deadline exactly (<=).
    for (auto it = m_transactions.begin(); it != m_transactions.end();) {
        if (it->expiresAtMs <= now) {
            qCDebug(lcService).noquote()
                << QStringLiteral("REMOVE skey: %1, trans: %2 (%3 not answered)")
                       .arg(it->sessionKey)
                       .arg(it->clientTransno)
                       .arg(it->what);
            it = m_transactions.erase(it);
        } else {
            ++it;
        }
    }
}

// ---- Requests ----

void QueryService::forward(ServerProcess *process, Message &message, const QString &what)
{
    const int key = ClientManager::instance()->getKey(process);
    // A connection that ClientManager gives no key (-1) gets no transaction, no forward and no
    // answer.
    if (key == -1)
        return;
    const qint64 transno = addTrans(process, message.getTransactionId(), what);
    qCDebug(lcService).noquote()
        << QStringLiteral("%1 from: %2, seskey: %3").arg(what, process->getUserName()).arg(key);
    // The report manager gets the client's message unchanged, with the server number beside it;
    // answers must carry that number to be matched in onSendResponseMessage.
    emit processMessage(message, transno);
    const int msgId = message.getMsgId();
    // The binary report request is chosen by message type, the JSON one by its label, since both
    // JSON requests arrive under handlers keyed by JSON id.
    if (msgId == ReportRequestMessage::Type)
        logRequestEvent(
            process, QStringLiteral("ReportRequest"), QStringLiteral("Report Data Requested"));
    else if (what == QLatin1String("JsonReportRequestMessage"))
        logRequestEvent(process, QStringLiteral("ReportJsonRequest"),
            QStringLiteral("Report Json Data Requested"));
}

void QueryService::logRequestEvent(
    ServerProcess *process, const QString &event, const QString &state)
{
    EventLog log;
    log.tagId = -1;
    log.user_name = process->getUserName();
    log.ip_addr = Comm::plainAddress(process->getRemoteIP());
    log.logtime = nowMs();
    log.event_desc = event;
    log.state_desc = state;
    emit logEventData(log);
}

void QueryService::handleDbqRequest(ServerProcess *process, Message &message)
{
    if (ClientManager::instance()->getKey(process) == -1)
        return;
    const DbqTextRequestMessage request(message);
    const pQueryValueRequest_t r = request.getRequest();
    qCDebug(lcService).noquote() << QStringLiteral(
        "DBQ text request received with trans no: %1, %2  from %3")
                                        .arg(message.getTransactionId())
                                        .arg(describeRequest(r),
                                            Comm::plainAddress(process->getRemoteIP()));
    // Transaction 0 or -1 marks a request whose answer the client does not
    // want: nothing is computed and nothing is sent.
    if (message.getTransactionId() <= 0)
        return;
    // Type 2 asks for a tag's last change time: answered at once, with 0 when no source is set,
    // and without a transaction or a forward.
    if (r.reportType == 2) {
        // The update cycle knows the last change of every tag: no query.
        DbqTextResponseMessage answer;
        answer.setResponseData(m_lastChangeTime ? double(m_lastChangeTime(r.reportTag)) : 0.0);
        answer.setReceiverId(TessarApi::SERVER_ID);
        answer.setTransactionId(message.getTransactionId());
        m_comm->sendToFederate(process, answer);
        return;
    }
    // Every other report type goes to the report manager under its own transaction.
    forward(process, message, QStringLiteral("DbqTextRequestMessage"));
}

void QueryService::handleSaveQuery(ServerProcess *process, Message &message)
{
    const JsonDataMessage request(message);
    ReportQueryJsonData query;
    if (!query.fromJsonString(request.jsonData()) || query.queryname.trimmed().isEmpty()) {
        // Nothing to store under no name; the client learns why.
        notice(process, tr("Query Not Saved"), tr("A saved query needs a JSON object with a name"));
        return;
    }
    // The workers get the requesting user's id together with the transaction whose answers return
    // to this connection.
    const int user = process->getUserdat().user_id;
    const qint64 transno
        = addTrans(process, message.getTransactionId(), QStringLiteral("save query"));
    emit saveQuery(query, user, transno);
}

void QueryService::handleRemoveQuery(ServerProcess *process, Message &message)
{
    const JsonDataMessage request(message);
    const int user = process->getUserdat().user_id;
    const qint64 transno
        = addTrans(process, message.getTransactionId(), QStringLiteral("remove query"));
    // The JSON text is passed on unparsed as the query name.
    emit removeQuery(request.jsonData(), user, transno);
}

void QueryService::handleListQueries(ServerProcess *process, Message &message)
{
    const int user = process->getUserdat().user_id;
    const qint64 transno
        = addTrans(process, message.getTransactionId(), QStringLiteral("query list"));
    emit listQueries(transno, user);
}

void QueryService::handleProjectRequest(ServerProcess *process, Message &)
{
    // No source set counts the same as an empty archive: the client gets a notice and nothing is
    // sent.
    const QByteArray data = m_projectFile ? m_projectFile() : QByteArray();
    if (data.isEmpty()) {
        notice(process, tr("Download Failed"), tr("The server has no project archive"));
        return;
    }
    // No transaction is opened; the parts carry the current time in ms as their transaction
    // number.
    m_sender->send(process, data, FileProjectData, nowMs(), QString());
    m_console.print(tr("Project data sent to federate: %1, user: %2")
                        .arg(Comm::plainAddress(process->getRemoteIP()), process->getUserName()),
        DebugInfo);
}

void QueryService::handleFileRequest(ServerProcess *process, Message &message)
{
    const FileRequestMessage request(message);
    const QString name = request.getFileName();
    // An empty resolved path means the name was refused, with refusal holding the reason for the
    // console.
    const RequestedFiles::Resolved file = m_files.resolve(name);
    const QString address = Comm::plainAddress(process->getRemoteIP());
    // Read part by part as the parts leave: a large file is never held whole.
    if (file.path.isEmpty()
        || !m_sender->sendFile(
            process, file.path, file.kind, message.getTransactionId(), file.fileName)) {
        // A failed sendFile on a resolved path has an empty refusal, so the console line falls
        // back to the generic reason.
        m_console.print(
            tr("File request \"%1\" from %2 refused: %3")
                .arg(name, address,
                    file.refusal.isEmpty() ? tr("the file is empty or unreadable") : file.refusal),
            DebugError);
        // The same words for every refusal: they tell nothing about the disk.
        notice(process, tr("Download Failed"), tr("The file %1 is not available").arg(name));
        return;
    }
    qCDebug(lcService).noquote()
        << QStringLiteral("File data  %1 sent to federate: %2").arg(file.path, address);
}

void QueryService::notice(ServerProcess *process, const QString &title, const QString &content)
{
    ClientInfoMessageData info;
    info.messageTitle = title;
    // The title also fills the description field.
    info.messageDescription = title;
    info.messageContent = content;
    info.senderUname = QStringLiteral("Server");
    info.receiverUname = process->getUserName();
    // Notices go out through comm with "Server" as sender and the connection's user as receiver.
    m_comm->sendClientInfoMessage(process, info);
}
