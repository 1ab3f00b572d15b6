/*
 * Connects the alarm part of the client service to clients. It answers the request for alarm
 * definitions, pushes active alarm lists to a user's connections, checks and forwards
 * acknowledgements, and turns the evaluator's answers into event records or client notices. The
 * constructor registers two request handlers with Comm and the destructor replaces them with empty
 * ones, which Comm skips at dispatch. The AckRequest carries the session key and node id so that
 * the answer can find its connection again.
 */
#include "service/alarmservice.h"

#include "protocol/msg/alarmmessages.h"
#include "protocol/server/clientmanager.h"
#include "protocol/server/serverprocess.h"
#include "protocol/user/clientinfomessagedata.h"
#include "service/comm.h"
#include "service/tagaccess.h"

#include <QDateTime>

using qorv::qRti::srvr::ClientManager;
using qorv::qRti::srvr::ServerProcess;
using namespace qorv::qRti::user;

AlarmService::AlarmService(Comm *comm, QObject *parent)
    : QObject(parent)
    , m_comm(comm)
{
    // Called before any of the signals below can be queued with alarm types.
    AlarmTypes::registerMetaTypes();
    comm->setRequestHandler(RegisteredAlarmsRequestMessage::Type,
        [this](ServerProcess *p, qorv::qRti::msg::Message &m) { handleRegisteredAlarms(p, m); });
    comm->setRequestHandler(AcknowledgeAlarmMessage::Type,
        [this](ServerProcess *p, qorv::qRti::msg::Message &m) { handleAcknowledge(p, m); });
    // The event records go the way of the client service's own.
    connect(
        this, &AlarmService::logEventData, comm, qOverload<const EventLog &>(&Comm::logEventData));
}

AlarmService::~AlarmService()
{
    if (m_comm) {
        m_comm->setRequestHandler(RegisteredAlarmsRequestMessage::Type, {});
        m_comm->setRequestHandler(AcknowledgeAlarmMessage::Type, {});
    }
}

void AlarmService::setProject(const AlarmProject &project)
{
    m_project = project;
}

bool AlarmService::canAcknowledge(const pAlarmItem_t *alarm, const UserData_t &user)
{
    // The all-access role skips the masks; a null alarm passes without any mask check.
    if (user.specialroles & RoleAllAccess)
        return true;
    if (!alarm)
        return true;
    return TagRights::maskPasses(alarm->readright1, user.rights)
        && TagRights::maskPasses(alarm->readright2, user.rights2);
}

void AlarmService::handleRegisteredAlarms(ServerProcess *process, qorv::qRti::msg::Message &message)
{
    // Every definition, in the evaluator's order, whatever the user's rights.
    RegisteredAlarmsMessage answer;
    answer.setAlarmData(m_project.alarms());
    // Receiver and transaction id are taken from the request so that the client can match the
    // answer to it.
    answer.setReceiverId(process->getNodeId());
    answer.setTransactionId(message.getTransactionId());
    m_comm->sendToFederate(process, answer);
}

void AlarmService::onSendActiveAlarms(const QList<AlarmLog> &alarms, const UserData_t &user)
{
    // Every connection logged in under the user id is looked up; with none, or once Comm is gone,
    // nothing is sent.
    const QList<ServerProcess *> processes
        = ClientManager::instance()->getFedersForUid(user.user_id);
    if (processes.isEmpty() || !m_comm)
        return;
    // The message is built once; only its receiver id changes per connection.
    ActiveAlarmsMessage push;
    push.setAlarmData(alarms);
    for (ServerProcess *process : processes) {
        // Only sessions that are logged in and not closing get the list.
        if (!process->getIsFederateAuthOk() || process->isCloseRequested())
            continue;
        push.setReceiverId(process->getNodeId());
        m_comm->sendToFederate(process, push);
    }
}

void AlarmService::handleAcknowledge(ServerProcess *process, qorv::qRti::msg::Message &message)
{
    const AcknowledgeAlarmMessage request(message);
    // A request that does not decode is dropped without a notice.
    if (!request.isDecoded())
        return;
    const UserData_t user = process->getUserdat();
    AckRequest ack;
    ack.alarmId = request.getAlarmID();
    ack.userName = user.username;
    ack.message = request.getAckMessage();
    // Not part of the wire format: a received acknowledgement never modifies.
    ack.modifying = false;
    // Session key and node id let onAcknowledgeFinished find this same connection later; the time
    // logged is when the request arrived, not when the evaluator finished.
    ack.sessionKey = process->sessionKey();
    ack.nodeId = process->getNodeId();
    ack.address = Comm::plainAddress(process->getRemoteIP());
    ack.time = QDateTime::currentMSecsSinceEpoch();
    // Rights are checked here, before the evaluator sees the request; a denied request gets a
    // notice and writes no event record.
    if (!canAcknowledge(m_project.alarm(ack.alarmId), user)) {
        sendNotice(process, user.username,
            tr("Acknowledge DENIED for alarm %1. You don't have access rights for this alarm")
                .arg(ack.alarmId));
        return;
    }
    emit acknowledgeRequested(ack);
}

void AlarmService::onAcknowledgeFinished(const AckRequest &request, AckResult result)
{
    // The connection may have gone while the evaluator worked; a newer one
    // with the same key is told apart by its node id.
    ServerProcess *process = ClientManager::instance()->getFeder(request.sessionKey);
    if (process && process->getNodeId() != request.nodeId)
        process = nullptr;

    // Only a done or modified acknowledgement writes an event record; every other result sends a
    // notice, which sendNotice drops when the connection has gone (process null).
    switch (result) {
    case AckDone:
    case AckModified: {
        EventLog event;
        event.tagId = -1;
        event.user_name = request.userName;
        event.ip_addr = request.address;
        event.logtime = request.time;
        if (result == AckDone) {
            event.event_desc = tr("AlarmAcknowlege");
            event.state_desc = tr("Alarm id %1 Acknowledged").arg(request.alarmId);
        } else {
            event.event_desc = tr("Modify AlarmAcknowlege");
            event.state_desc = tr("Alarm id %1 Acknowledge Mesg Modified").arg(request.alarmId);
        }
        emit logEventData(event);
        return;
    }
    case AckNotActive:
        sendNotice(process, request.userName,
            tr("Alarm %1 is not active; nothing was acknowledged").arg(request.alarmId));
        return;
    case AckAlreadyAcknowledged:
        sendNotice(
            process, request.userName, tr("Alarm %1 is already acknowledged").arg(request.alarmId));
        return;
    case AckUnknownAlarm:
        sendNotice(process, request.userName,
            tr("Alarm %1 is not defined; nothing was acknowledged").arg(request.alarmId));
        return;
    }
}

void AlarmService::sendNotice(ServerProcess *process, const QString &user, const QString &content)
{
    // A null process means the connection left or was replaced meanwhile, so there is nobody to
    // tell.
    if (!process || !m_comm)
        return;
    ClientInfoMessageData notice;
    notice.messageTitle = tr("Acknowledge Failed!");
    notice.messageDescription = tr("Acknowledge failure");
    notice.messageContent = content;
    notice.senderUname = QStringLiteral("Server");
    notice.receiverUname = user;
    notice.infoMesTip = 0;
    m_comm->sendClientInfoMessage(process, notice);
}
