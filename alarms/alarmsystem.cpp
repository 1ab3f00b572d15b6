/*
 * Owns the alarm workers and the window models and wires them together. The constructor puts the
 * evaluator, the job runner and the mailer each on an unstarted thread of its own and connects
 * their signals to each other and to the models. The connect functions add the log database, the
 * client service and the update cycle. start then launches the threads and hands each worker its
 * copy of the project, users and mail settings; reload and setSmtpSettings pass later changes on.
 * Work reaches the workers as queued calls, and the destructor stops the threads.
 */
#include "alarms/alarmsystem.h"

#include "alarms/activealarmhandler.h"
#include "alarms/activealarmmodel.h"
#include "alarms/alarmdefinitionmodel.h"
#include "alarms/alarmhandler.h"
#include "alarms/alarmhistorymodel.h"
#include "alarms/emailhandler.h"
#include "db/projectdatabase.h"
#include "live/update/updateview.h"
#include "projectfiles/tagchannelitemmodel.h"
#include "service/alarmservice.h"
#include "service/comm.h"

#include <QThread>

namespace {

QThread *newThread(const QString &name, QObject *worker)
{
    // finished is connected to deleteLater, so each worker is released together with its thread
    // rather than by this object.
    auto *thread = new QThread;
    thread->setObjectName(name);
    worker->moveToThread(thread);
    QObject::connect(thread, &QThread::finished, worker, &QObject::deleteLater);
    return thread;
}

// Runs fn in the object's thread and waits for it.
template<typename Fn> void runIn(QObject *object, Fn fn)
{
    // A blocking queued call from the object's own thread would wait on itself forever, so that
    // case runs directly.
    if (object->thread() == QThread::currentThread())
        fn();
    else
        QMetaObject::invokeMethod(object, fn, Qt::BlockingQueuedConnection);
}

void stop(QThread *thread)
{
    thread->quit();
    // wait lets the event loop end before the thread object is deleted.
    thread->wait();
    delete thread;
}

} // namespace

AlarmSystem::AlarmSystem(QObject *parent, ActiveAlarmModel *activeModel)
    : QObject(parent)
    , m_alarmHandler(new AlarmHandler)
    , m_jobs(new ActiveAlarmHandler)
    , m_email(new EmailHandler)
    , m_activeModel(activeModel ? activeModel : new ActiveAlarmModel(this))
    , m_historyModel(new AlarmHistoryModel(this))
    , m_definitionModel(new AlarmDefinitionModel(this))
{
    // The types are registered before any connection carries them across threads as queued
    // arguments.
    AlarmTypes::registerMetaTypes();
    qRegisterMetaType<AlarmProject>("AlarmProject");
    m_alarmThread = newThread(QStringLiteral("zd-alarms"), m_alarmHandler);
    m_jobThread = newThread(QStringLiteral("zd-alarm-jobs"), m_jobs);
    m_mailThread = newThread(QStringLiteral("zd-alarm-mail"), m_email);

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

    connect(m_alarmHandler, &AlarmHandler::print_debug_message, this,
        &AlarmSystem::print_debug_message);
    connect(m_email, &EmailHandler::print_debug_message, this, &AlarmSystem::print_debug_message);
}

AlarmSystem::~AlarmSystem()
{
    // The jobs first, so that no pass asks a stopped evaluator.
    stop(m_jobThread);
    // The mail thread stops before the evaluator's; each stop waits, so a thread is only stopped
    // after the previous one is gone.
    stop(m_mailThread);
    stop(m_alarmThread);
}

AlarmProject AlarmSystem::projectOf(ProjectDatabase *database)
{
    AlarmProject project;
    // The project model is read in the database's thread, and the caller blocks until the copy is
    // made.
    runIn(database, [&] { project = AlarmProject::fromModel(*database->tagChannelItemModel()); });
    return project;
}

QList<AlarmLog> AlarmSystem::activeAlarmsOf(ProjectDatabase *database)
{
    QList<AlarmLog> active;
    runIn(database, [&] {
        const QList<AlarmLog *> rows = database->activeAlarms();
        for (const AlarmLog *r : rows)
            active.append(*r);
        // The database hands out heap rows; their values are copied and the rows deleted here.
        qDeleteAll(rows);
    });
    return active;
}

void AlarmSystem::connectLogDatabase(ProjectDatabase *logWriter)
{
    // Queued explicitly, so the writer handles the records through its event loop even when it
    // shares a thread with the evaluator.
    connect(m_alarmHandler, &AlarmHandler::alarmRecords, logWriter,
        &ProjectDatabase::logAlarmRecords, Qt::QueuedConnection);
}

void AlarmSystem::connectClientService(Comm *comm)
{
    // Calling this again replaces the previous service with a new one.
    delete m_service;
    m_service = new AlarmService(comm, this);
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
    // listeningChanged covers later changes; a comm already listening gets the job service started
    // now, queued into the jobs' thread.
    if (comm->isListening())
        QMetaObject::invokeMethod(m_jobs, [jobs = m_jobs] { jobs->startService(true); });
}

void AlarmSystem::connectUpdateCycle(UpdateView *update)
{
    connect(update, &UpdateView::checkForAlarmList, m_alarmHandler,
        &AlarmHandler::checkForAlarmList, Qt::QueuedConnection);
}

void AlarmSystem::start(const AlarmProject &project, const QList<AlarmLog> &restored,
    const QList<UserData_t> &users, const SmtpSettings &smtp)
{
    // A second start does nothing; later project changes go through reload.
    if (m_started)
        return;
    m_started = true;
    m_project = project;
    // The threads run before the initialization calls are queued to them, and each lambda captures
    // its own copies of the project and settings.
    m_alarmThread->start();
    m_jobThread->start();
    m_mailThread->start();
    QMetaObject::invokeMethod(m_alarmHandler,
        [h = m_alarmHandler, project, restored] { h->initialize(project, restored); });
    QMetaObject::invokeMethod(m_email, [e = m_email, project, smtp] {
        e->setSettings(smtp);
        e->setProject(project);
    });
    QMetaObject::invokeMethod(m_jobs, [j = m_jobs, project, users, smtp] {
        j->setProject(project);
        j->setUsers(users);
        j->setMailSettings(smtp);
    });
    // The models and the client service take the new project through this signal.
    emit projectChanged(project);
}

void AlarmSystem::reload(const AlarmProject &project, const QList<UserData_t> &users)
{
    m_project = project;
    QMetaObject::invokeMethod(
        m_alarmHandler, [h = m_alarmHandler, project] { h->loadProject(project); });
    QMetaObject::invokeMethod(m_email, [e = m_email, project] { e->setProject(project); });
    QMetaObject::invokeMethod(m_jobs, [j = m_jobs, project, users] {
        j->setProject(project);
        j->setUsers(users);
    });
    emit projectChanged(project);
}

void AlarmSystem::setSmtpSettings(const SmtpSettings &smtp)
{
    QMetaObject::invokeMethod(m_email, [e = m_email, smtp] { e->setSettings(smtp); });
    QMetaObject::invokeMethod(m_jobs, [j = m_jobs, smtp] { j->setMailSettings(smtp); });
}
