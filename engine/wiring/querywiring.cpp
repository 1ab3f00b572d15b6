/*
 * Builds the query service on the client service and the database worker pool. The constructor
 * routes the service's save, remove and list requests to the pool, and sends the pool's failures,
 * notices and completions back to the service. start() takes effect once: it connects request
 * events to the log database, initialises the pool with the login, and runs a report manager in
 * its own thread, wired between the service and the pool. projectLoaded() points the service's
 * file lookups at the loaded project's folders, and start() calls it itself. The destructor quits
 * and waits for the manager's thread, whose finish deletes the manager.
 */
#include "engine/wiring/querywiring.h"

#include "core/settings/serversettings.h"
#include "db/pool/databasethreadmanager.h"
#include "db/projectdatabase.h"
#include "engine/coreapp.h"
#include "engine/lastvaluecache.h"
#include "engine/serverengine.h"
#include "projectfiles/componentloader.h"
#include "reports/reportmanager.h"
#include "service/comm.h"
#include "service/queryservice.h"

#include <QDir>
#include <QThread>

QueryWiring::QueryWiring(ServerEngine &engine, Comm *comm, QObject *parent)
    : QObject(parent)
    , m_engine(engine)
    , m_service(new QueryService(comm, this))
    , m_pool(new DatabaseThreadManager(this))
{
    // print_debug_message is overloaded, so qOverload picks the (QString, DebugType) form for the
    // connections.
    const auto console = qOverload<const QString &, DebugType>(&ServerEngine::print_debug_message);
    connect(m_service, &QueryService::print_debug_message, &engine, console);
    connect(m_service, &QueryService::saveQuery, m_pool, &DatabaseThreadManager::requestSaveQuery);
    connect(m_service, &QueryService::removeQuery, m_pool,
        &DatabaseThreadManager::requestRemoveQuery);
    connect(m_service, &QueryService::listQueries, m_pool,
        &DatabaseThreadManager::requestQueryList);
    connect(m_pool, &DatabaseThreadManager::requestFailed, m_service,
        &QueryService::onRequestFailed);
    connect(m_pool, &DatabaseThreadManager::requestNotice, m_service,
        &QueryService::onTransactionNotice);
    connect(m_pool, &DatabaseThreadManager::requestDone, m_service,
        [this](qint64 transno) { m_service->onTransactionFinished(transno); });

    CoreApp *core = engine.core();
    // These sources read core each time they are called, so the service always sees the currently
    // loaded project.
    m_service->setProjectFileSource([core] { return core->projectFile(); });
    m_service->setLastChangeTimeSource([core](int tagId) -> qint64 {
        const qint64 t = core->lastValues().value(tagId).logtime;
        // A non-positive logtime, such as -1, is reported as 0.
        return t > 0 ? t : 0;
    });
}

QueryWiring::~QueryWiring()
{
    // This is null if start() never ran. Waiting lets the manager's deleteLater run in its thread
    // before the QThread object is deleted.
    if (m_managerThread) {
        m_managerThread->quit();
        m_managerThread->wait();
        delete m_managerThread;
    }
}

void QueryWiring::start(const LoginData &login, ProjectDatabase *logDatabase)
{
    // A repeated call does nothing, so no connection is made twice.
    if (m_manager)
        return;
    const auto console = qOverload<const QString &, DebugType>(&ServerEngine::print_debug_message);
    // With a null logDatabase, request events are not recorded.
    if (logDatabase) {
        connect(m_service, &QueryService::logEventData, logDatabase,
            qOverload<const EventLog &>(&ProjectDatabase::logEventData));
    }
    m_pool->init(login);

    m_manager = new ReportManager;
    m_manager->setLoginInfo(login);
    m_manager->setWorkerPool(m_pool);
    m_manager->setRowLimit(ServerSettings::current().reportMaxRows);
    m_managerThread = new QThread;
    m_managerThread->setObjectName(QStringLiteral("ReportManager"));
    m_manager->moveToThread(m_managerThread);
    connect(m_managerThread, &QThread::finished, m_manager, &QObject::deleteLater);
    connect(m_manager, &ReportManager::print_debug_message, &m_engine, console);
    connect(m_service, &QueryService::processMessage, m_manager, &ReportManager::onProcessMessage);
    connect(m_manager, &ReportManager::sendMessage, m_service, &QueryService::onSendResponseMessage);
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
    m_managerThread->start(QThread::InheritPriority);
    // The call is queued, so ReportManager::start runs in the manager's thread once its event loop
    // is running.
    QMetaObject::invokeMethod(m_manager, &ReportManager::start, Qt::QueuedConnection);
    // The folders are set right away, so a project that is already loaded gets served.
    projectLoaded();
}

void QueryWiring::projectLoaded()
{
    CoreApp *core = m_engine.core();
    const QString projectDir = core->config().projectDir;
    RequestedFiles &files = m_service->files();
    files.setProjectDir(projectDir);
    files.setWebDir(ServerSettings::current().webDir);
    const QString components = projectDir + QStringLiteral("/components");
    files.setComponentDir(components);
    // For a projectDir of "/p", this checks "/p/components". Component look-ups are enabled only
    // when that folder exists; otherwise the lookup is cleared.
    if (QDir(components).exists()) {
        ComponentLoader::instance()->setLoadPath(components);
        files.setComponentLookup([](const QString &uid) {
            return ComponentLoader::instance()->componentFileName(uid);
        });
    } else {
        files.setComponentLookup(nullptr);
    }
}
