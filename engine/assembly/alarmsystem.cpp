/*
 * Runs the alarm evaluator, the job handler and the mail handler in three ObjectThreads and wires
 * them to each other, to the window's models and to the client service. The constructor makes the
 * objects and connections but starts no thread. start() starts all three and posts the first
 * project, restored alarms, users and SMTP settings to them; reload() and setSmtpSettings() post
 * later copies. Each posted lambda captures its own copies of the arguments and runs in the target
 * object's thread.
 */
#include "engine/assembly/alarmsystem.h"

#include "alarms/activealarmhandler.h"
#include "alarms/activealarmmodel.h"
#include "alarms/alarmdefinitionmodel.h"
#include "alarms/alarmhandler.h"
#include "alarms/alarmhistorymodel.h"
#include "alarms/emailhandler.h"
#include "core/thread/objectthread.h"
#include "db/projectdatabase.h"
#include "live/update/updateview.h"
#include "projectfiles/tagchannelitemmodel.h"
#include "service/alarmservice.h"
#include "service/comm.h"

AlarmSystem::AlarmSystem(QObject *parent, ActiveAlarmModel *activeModel)
    : QObject(parent)
    , m_alarmHandler(new AlarmHandler)
    , m_jobs(new ActiveAlarmHandler)
    , m_email(new EmailHandler)
    , m_activeModel(activeModel ? activeModel : new ActiveAlarmModel(this))
    , m_historyModel(new AlarmHistoryModel(this))
    , m_definitionModel(new AlarmDefinitionModel(this))
{
    // Registered before any connection can carry these types through a queued call between
    // threads.
    AlarmTypes::registerMetaTypes();
    qRegisterMetaType<AlarmProject>("AlarmProject");
    m_alarmThread = std::make_unique<ObjectThread>(QStringLiteral("zd-alarms"));
    // The adopting thread owns the object from here on and deletes it in that thread when it
    // stops.
    m_alarmThread->adopt(m_alarmHandler);
    m_jobThread = std::make_unique<ObjectThread>(QStringLiteral("zd-alarm-jobs"));
    m_jobThread->adopt(m_jobs);
    m_mailThread = std::make_unique<ObjectThread>(QStringLiteral("zd-alarm-mail"));
    m_mailThread->adopt(m_email);

    // The window's models follow the evaluator.
    connect(m_alarmHandler, &AlarmHandler::alarmRecords, m_activeModel,
        &ActiveAlarmModel::applyRecords);
    connect(m_alarmHandler, &AlarmHandler::alarmRecords, m_historyModel,
        &AlarmHistoryModel::applyRecords);
    connect(m_alarmHandler, &AlarmHandler::newAALogList, m_activeModel,
        &ActiveAlarmModel::newLogAAListModel);
    connect(this, &AlarmSystem::projectChanged, m_activeModel, &ActiveAlarmModel::setProject);
    connect(
        this, &AlarmSystem::projectChanged, m_definitionModel, &AlarmDefinitionModel::setProject);

    // A job pass reads the evaluator's active alarms; marks go back to it.
    connect(m_jobs, &ActiveAlarmHandler::activeAlarmsRequested, m_alarmHandler,
        &AlarmHandler::publishActiveAlarms);
    connect(m_alarmHandler, &AlarmHandler::activeAlarmsPublished, m_jobs,
        &ActiveAlarmHandler::onActiveAlarms);
    connect(m_jobs, &ActiveAlarmHandler::markMailed, m_alarmHandler, &AlarmHandler::markMailed);
    connect(m_jobs, &ActiveAlarmHandler::mailJob, m_email, &EmailHandler::enqueue);
    connect(m_email, &EmailHandler::mailFinished, m_jobs, &ActiveAlarmHandler::onMailFinished);
}

void AlarmSystem::setConsole(const Console &console)
{
    // Before the threads run: nothing reads it yet.
    ZD_ASSERT(!m_started, return );
    m_alarmHandler->setConsole(console);
    m_email->setConsole(console);
}

AlarmSystem::~AlarmSystem()
{
    // The jobs first, so that no pass asks a stopped evaluator.
    m_jobThread->stop();
    m_mailThread->stop();
    // The evaluator stops last, after the jobs and the mail handler.
    m_alarmThread->stop();
}

AlarmProject AlarmSystem::projectOf(ProjectDatabase *database)
{
    // The database's objects may only be read in its own thread; any other caller gets an empty
    // project.
    ZD_ASSERT(database && database->thread() == QThread::currentThread(), return {});
    return AlarmProject::fromModel(*database->tagChannelItemModel());
}

QList<AlarmLog> AlarmSystem::activeAlarmsOf(ProjectDatabase *database)
{
    ZD_ASSERT(database && database->thread() == QThread::currentThread(), return {});
    QList<AlarmLog> active;
    // The rows come back as heap objects owned by the caller: each is copied into the list, then
    // all are deleted.
    const QList<AlarmLog *> rows = database->activeAlarms();
    for (const AlarmLog *r : rows)
        active.append(*r);
    qDeleteAll(rows);
    return active;
}

void AlarmSystem::connectLogDatabase(ProjectDatabase *logWriter)
{
    // Queued explicitly, because the log writer works in its own thread.
    connect(m_alarmHandler, &AlarmHandler::alarmRecords, logWriter,
        &ProjectDatabase::logAlarmRecords, Qt::QueuedConnection);
}

void AlarmSystem::connectClientService(Comm *comm)
{
    // A repeated call deletes the previous service; Qt drops that service's connections with it.
    delete m_service;
    m_service = new AlarmService(comm, this);
    // projectChanged only reaches the service for later changes, so the current copy is handed
    // over now; before start() it is a default project.
    m_service->setProject(m_project);
    connect(this, &AlarmSystem::projectChanged, m_service, &AlarmService::setProject);
    connect(m_jobs, &ActiveAlarmHandler::sendActiveAlarms, m_service,
        &AlarmService::onSendActiveAlarms);
    connect(
        m_service, &AlarmService::acknowledgeRequested, m_alarmHandler, &AlarmHandler::acknowledge);
    connect(m_alarmHandler, &AlarmHandler::acknowledgeFinished, m_service,
        &AlarmService::onAcknowledgeFinished);
    connect(
        comm, &Comm::listeningChanged, m_jobs, qOverload<bool>(&ActiveAlarmHandler::startService));
    // listeningChanged reports only changes, so a Comm already listening has startService(true)
    // posted now, to run in the jobs' thread.
    if (comm->isListening())
        ThreadCall::post(m_jobs, [jobs = m_jobs] { jobs->startService(true); });
}

void AlarmSystem::connectUpdateCycle(UpdateView *update)
{
    connect(update, &UpdateView::checkForAlarmList, m_alarmHandler,
        &AlarmHandler::checkForAlarmList, Qt::QueuedConnection);
}

void AlarmSystem::start(const AlarmProject &project, const QList<AlarmLog> &restored,
    const QList<UserData_t> &users, const SmtpSettings &smtp)
{
    ZD_ASSERT(!m_started, return );
    // Set first, so that setConsole() refuses from here on.
    m_started = true;
    m_project = project;
    m_alarmThread->start();
    m_jobThread->start();
    m_mailThread->start();
    // Posted after the threads started, so each initialisation runs in its object's own thread.
    ThreadCall::post(m_alarmHandler,
        [h = m_alarmHandler, project, restored] { h->initialize(project, restored); });
    ThreadCall::post(m_email, [e = m_email, project, smtp] {
        e->setSettings(smtp);
        e->setProject(project);
    });
    ThreadCall::post(m_jobs, [j = m_jobs, project, users, smtp] {
        j->setProject(project);
        j->setUsers(users);
        j->setMailSettings(smtp);
    });
    // Reaches the window's models and the client service in this thread.
    emit projectChanged(project);
}

void AlarmSystem::reload(const AlarmProject &project, const QList<UserData_t> &users)
{
    m_project = project;
    // A reload carries no restored alarms and no SMTP settings; those stay as start() or
    // setSmtpSettings() gave them.
    ThreadCall::post(m_alarmHandler, [h = m_alarmHandler, project] { h->loadProject(project); });
    ThreadCall::post(m_email, [e = m_email, project] { e->setProject(project); });
    ThreadCall::post(m_jobs, [j = m_jobs, project, users] {
        j->setProject(project);
        j->setUsers(users);
    });
    emit projectChanged(project);
}

void AlarmSystem::setSmtpSettings(const SmtpSettings &smtp)
{
    // Both the mail handler and the job handler keep their own copy of the SMTP settings.
    ThreadCall::post(m_email, [e = m_email, smtp] { e->setSettings(smtp); });
    ThreadCall::post(m_jobs, [j = m_jobs, smtp] { j->setMailSettings(smtp); });
}
