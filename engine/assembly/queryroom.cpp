/*
 * Wires the client query service to the database worker pool and, once start() runs, to a
 * ReportManager in a thread of its own. Query requests from the service go to the pool or the
 * manager, and their answers, notices and failures come back to the service. The service reads the
 * project file and the last change time of a tag from CoreApp through callbacks set here.
 * projectLoaded() points the service's file lookup at the current project's folders.
 */
#include "engine/assembly/queryroom.h"

#include "core/settings/serversettings.h"
#include "db/pool/databasethreadmanager.h"
#include "db/projectdatabase.h"
#include "engine/coreapp.h"
#include "engine/lastvaluecache.h"
#include "projectfiles/componentloader.h"
#include "reports/reportmanager.h"
#include "service/comm.h"
#include "service/queryservice.h"

#include <QDir>

QueryRoom::QueryRoom(CoreApp *core, Comm *comm, const Console &console, QObject *parent)
    : QObject(parent)
    , m_core(core)
    , m_console(console)
    , m_service(new QueryService(comm, this))
    , m_pool(new DatabaseThreadManager(this))
    , m_managerThread(QStringLiteral("ReportManager"))
{
    m_service->setConsole(console);
    connect(m_service, &QueryService::saveQuery, m_pool, &DatabaseThreadManager::requestSaveQuery);
    connect(
        m_service, &QueryService::removeQuery, m_pool, &DatabaseThreadManager::requestRemoveQuery);
    connect(
        m_service, &QueryService::listQueries, m_pool, &DatabaseThreadManager::requestQueryList);
    connect(
        m_pool, &DatabaseThreadManager::requestFailed, m_service, &QueryService::onRequestFailed);
    connect(m_pool, &DatabaseThreadManager::requestNotice, m_service,
        &QueryService::onTransactionNotice);
    // The lambda runs with m_service as its context and passes the transaction number on.
    connect(m_pool, &DatabaseThreadManager::requestDone, m_service,
        [this](qint64 transno) { m_service->onTransactionFinished(transno); });

    m_service->setProjectFileSource([core] { return core->projectFile(); });
    m_service->setLastChangeTimeSource([core](int tagId) -> qint64 {
        const qint64 t = core->lastValues().value(tagId).logtime;
        // A tag with no cached value, or a log time of zero or less, gives 0.
        return t > 0 ? t : 0;
    });
}

QueryRoom::~QueryRoom()
{
    // Only the manager's thread is stopped here; the pool is a child and is deleted with this
    // object after this body runs.
    m_managerThread.stop();
}

void QueryRoom::start(const LoginData &login, ProjectDatabase *logDatabase)
{
    // start() runs once; a second call asserts and returns.
    ZD_ASSERT(!m_manager, return );
    if (logDatabase) {
        // Without a log database the request events are not logged.
        connect(m_service, &QueryService::logEventData, logDatabase,
            qOverload<const EventLog &>(&ProjectDatabase::logEventData));
    }
    // The pool gets its login before the manager is handed the pool.
    m_pool->init(login);

    m_manager = new ReportManager;
    m_manager->setLoginInfo(login);
    m_manager->setWorkerPool(m_pool);
    m_manager->setRowLimit(ServerSettings::current().reportMaxRows);
    m_manager->setConsole(m_console);
    // The manager is adopted and connected before its thread starts, so nothing reaches it
    // unconnected.
    m_managerThread.adopt(m_manager);
    connect(m_service, &QueryService::processMessage, m_manager, &ReportManager::onProcessMessage);
    connect(
        m_manager, &ReportManager::sendMessage, m_service, &QueryService::onSendResponseMessage);
    connect(m_manager, &ReportManager::sendFile, m_service, &QueryService::onSendFile);
    connect(m_manager, &ReportManager::transactionNotice, m_service,
        &QueryService::onTransactionNotice);
    connect(m_manager, &ReportManager::requestFailed, m_service, &QueryService::onRequestFailed);
    connect(m_manager, &ReportManager::transactionFinished, m_service,
        &QueryService::onTransactionFinished);
    connect(m_pool, &DatabaseThreadManager::responseForTransaction, m_manager,
        &ReportManager::onDbqTextResponse);
    connect(m_pool, &DatabaseThreadManager::onTrendDataReady, m_manager,
        &ReportManager::onSendBinaryFile);
    connect(m_pool, &DatabaseThreadManager::responseGetQueryList, m_manager,
        &ReportManager::onResponseGetQueryList);
    m_managerThread.start();
    // Posted after the thread started, so manager->start() runs in the manager's thread.
    ThreadCall::post(m_manager, [manager = m_manager] { manager->start(); });
    // Sets the folders for the project already loaded; later loads call projectLoaded() again.
    projectLoaded();
}

void QueryRoom::projectLoaded()
{
    const QString projectDir = m_core->config().projectDir;
    RequestedFiles &files = m_service->files();
    files.setProjectDir(projectDir);
    files.setWebDir(ServerSettings::current().webDir);
    const QString components = projectDir + QStringLiteral("/components");
    files.setComponentDir(components);
    // With no components folder the lookup is cleared, so no component file is looked up for this
    // project.
    if (QDir(components).exists()) {
        ComponentLoader::instance()->setLoadPath(components);
        files.setComponentLookup(
            [](const QString &uid) { return ComponentLoader::instance()->componentFileName(uid); });
    } else {
        files.setComponentLookup(nullptr);
    }
}
