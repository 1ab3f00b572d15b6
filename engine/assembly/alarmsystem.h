#pragma once

// The alarm room of the assembly site: the evaluator, the alarm jobs and
// the mail service, each in a thread of its own, the client alarm service
// and the window's alarm models in the creating (main) thread, and the
// connections between them. ServerAssembly makes one, connects it to the
// log writer, the client service and the update cycle, and starts it once
// the project is loaded:
//
//   AlarmSystem alarms;
//   alarms.connectLogDatabase(logWriter);          // after it moved to its thread
//   alarms.connectClientService(comm);
//   alarms.connectUpdateCycle(updateView);
//   alarms.start(project, logWriterActiveAlarms, users, smtp);
//   ... at every project load: alarms.reload(project, users);
//
// Objects in other threads are reached only by queued signals with copies.

#include "alarms/alarmproject.h"
#include "alarms/alarmtypes.h"
#include "core/console/console.h"

#include <QObject>

#include <memory>

class ActiveAlarmHandler;
class ActiveAlarmModel;
class AlarmDefinitionModel;
class AlarmHandler;
class AlarmHistoryModel;
class AlarmService;
class Comm;
class EmailHandler;
class ProjectDatabase;
class ObjectThread;
class UpdateView;

class AlarmSystem : public QObject {
    Q_OBJECT
public:
    // activeModel: the window's mirror of the active alarms, when the owner
    // keeps one (not owned); otherwise the system makes its own.
    explicit AlarmSystem(QObject *parent = nullptr, ActiveAlarmModel *activeModel = nullptr);
    // Stops the threads; their objects are deleted in them.
    ~AlarmSystem() override;

    // Before start(): where the evaluator and the mail service report.
    void setConsole(const Console &console);

    // alarmRecords -> ProjectDatabase::logAlarmRecords (queued, log writer thread).
    void connectLogDatabase(ProjectDatabase *logWriter);
    // Makes the AlarmService on the client service (msgId 25 and 27), the
    // pushes of the alarm jobs, the acknowledgements to the evaluator and
    // back, and the jobs follow Comm::listeningChanged.
    void connectClientService(Comm *comm);
    // UpdateView::checkForAlarmList -> AlarmHandler::checkForAlarmList (queued).
    void connectUpdateCycle(UpdateView *update);

    // Starts the threads and hands over the project, the active alarms read
    // from aalm_table (ProjectDatabase::activeAlarms()), the users and the
    // SMTP settings. Call once.
    void start(const AlarmProject &project, const QList<AlarmLog> &restored,
        const QList<UserData_t> &users, const SmtpSettings &smtp);
    // A project reload: definitions, tags, channels, subscriptions, users.
    void reload(const AlarmProject &project, const QList<UserData_t> &users);
    void setSmtpSettings(const SmtpSettings &smtp);
    bool isStarted() const { return m_started; }
    const AlarmProject &project() const { return m_project; }

    // What start() and reload() take, read in the database's own thread
    // (ThreadCall::then): the project from its item model, the rows of
    // aalm_table.
    static AlarmProject projectOf(ProjectDatabase *database);
    static QList<AlarmLog> activeAlarmsOf(ProjectDatabase *database);

    // Objects in their threads (reach them by queued calls only).
    AlarmHandler *alarmHandler() const { return m_alarmHandler; }
    ActiveAlarmHandler *activeAlarmHandler() const { return m_jobs; }
    EmailHandler *emailHandler() const { return m_email; }
    // Objects in this object's thread.
    AlarmService *alarmService() const { return m_service; }
    ActiveAlarmModel *activeAlarmModel() const { return m_activeModel; }
    AlarmHistoryModel *historyModel() const { return m_historyModel; }
    AlarmDefinitionModel *definitionModel() const { return m_definitionModel; }

signals:
    // The project copy changed (start and every reload).
    void projectChanged(const AlarmProject &project);

private:
    // Owned; each deletes its object in its thread when it stops.
    std::unique_ptr<ObjectThread> m_alarmThread;
    std::unique_ptr<ObjectThread> m_jobThread;
    std::unique_ptr<ObjectThread> m_mailThread;
    AlarmHandler *m_alarmHandler;
    ActiveAlarmHandler *m_jobs;
    EmailHandler *m_email;
    AlarmService *m_service = nullptr; // a child
    ActiveAlarmModel *m_activeModel;
    AlarmHistoryModel *m_historyModel;
    AlarmDefinitionModel *m_definitionModel;
    AlarmProject m_project;
    bool m_started = false;
};
