#pragma once

// Alarms for logged-in clients: the alarm definitions on request, each
// user's active alarms pushed to every connection of that user, and
// acknowledgements, which the evaluator carries out in its own thread and
// answers; an acknowledgement that changed something writes its event
// record, one that changed nothing gets the client a notice.
//
// Part of the client service: lives in the main thread with Comm and plugs
// into it through its request handlers. The evaluator is reached only by
// queued signals (acknowledgeRequested -> AlarmHandler::acknowledge,
// AlarmHandler::acknowledgeFinished -> onAcknowledgeFinished).

#include "alarms/alarmproject.h"
#include "alarms/alarmtypes.h"

#include <QObject>
#include <QPointer>

class Comm;

namespace qorv {
namespace qRti {
namespace msg {
class Message;
}
namespace srvr {
class ServerProcess;
}
} // namespace qRti
} // namespace qorv

class AlarmService : public QObject {
    Q_OBJECT
public:
    // Registers itself with the client service for the alarm requests and
    // hands its event records to the client service's logEventData.
    explicit AlarmService(Comm *comm, QObject *parent = nullptr);
    ~AlarmService() override;

    const AlarmProject &project() const { return m_project; }

    // The alarm's read rights, as for tags: every bit of the alarm's masks
    // in the user's masks, or the all-access role. An alarm that is not
    // defined has masks 0.
    static bool canAcknowledge(const pAlarmItem_t *alarm, const UserData_t &user);

public slots:
    // Definitions and their rights; again after every project load.
    void setProject(const AlarmProject &project);
    // The push of one user's active alarms to all of that user's connections.
    void onSendActiveAlarms(const QList<AlarmLog> &alarms, const UserData_t &user);
    // The evaluator's answer to an acknowledgement.
    void onAcknowledgeFinished(const AckRequest &request, AckResult result);

signals:
    void acknowledgeRequested(const AckRequest &request);
    void logEventData(const EventLog &log);

private:
    void handleRegisteredAlarms(
        qorv::qRti::srvr::ServerProcess *process, qorv::qRti::msg::Message &message);
    void handleAcknowledge(
        qorv::qRti::srvr::ServerProcess *process, qorv::qRti::msg::Message &message);
    void sendNotice(
        qorv::qRti::srvr::ServerProcess *process, const QString &user, const QString &content);

    QPointer<Comm> m_comm;
    AlarmProject m_project;
};
