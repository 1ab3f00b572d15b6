#include "engine/wiring/liveruntime.h"

#include "alarms/activealarmmodel.h"
#include "core/settings/serversettings.h"
#include "drivers/manager/drivermanager.h"
#include "engine/coreapp.h"
#include "engine/lastvaluecache.h"
#include "engine/wiring/coreupdatecontext.h"
#include "engine/wiring/databasestore.h"
#include "drivers/serverinfo/channelconnections.h"
#include "drivers/serverinfo/serverinfodriver.h"
#include "drivers/serverinfo/serverstatussource.h"
#include "live/shm/sharedmemoryaccessor.h"
#include "live/update/shmtagdatasource.h"
#include "live/update/tagviewmodel.h"

#include <QDir>
#include <QLoggingCategory>
#include <QStandardItemModel>

Q_DECLARE_LOGGING_CATEGORY(lcWiring)

LiveRuntime::LiveRuntime(CoreApp *core, DatabaseStore *store, QObject *parent)
    : QObject(parent)
    , m_core(core)
    , m_store(store)
    , m_shm(new SharedMemoryAccessor(this))
    , m_drivers(new DriverManager(this))
    , m_context(std::make_unique<CoreUpdateContext>(&core->lastValues()))
    , m_source(std::make_unique<ShmTagDataSource>())
    , m_update(new UpdateView(m_context.get(), m_source.get()))
    , m_monitor(new TagViewModel(this))
    , m_connections(new ChannelConnections(this))
    , m_status(std::make_unique<ServerStatusSource>(m_connections))
{
    m_updateThread.setObjectName(QStringLiteral("zd-update"));
    m_update->moveToThread(&m_updateThread);
    connect(&m_updateThread, &QThread::finished, m_update, &QObject::deleteLater);
    m_updateThread.start(QThread::InheritPriority);

    connect(m_shm, &SharedMemoryAccessor::print_debug_message, this, &LiveRuntime::consoleMessage);
    connect(m_drivers, &DriverManager::print_debug_message, this, &LiveRuntime::consoleMessage);
    connect(m_update, qOverload<QString, DebugType>(&UpdateView::print_debug_message), this,
        &LiveRuntime::consoleMessage);
    connect(m_update, &UpdateView::upsertLctDataList, this, &LiveRuntime::onUpsertLctDataList);
    connect(m_drivers, &DriverManager::driverRunningChanged, m_connections,
        &ChannelConnections::onDriverRunning);
    // Channels of the server-information protocol are served in this
    // process; the manager owns each instance and deletes it at a stop, a
    // reload or when its channel goes, before a new one starts.
    m_drivers->setInProcessDriverFactory([this](const QString &iniPath) -> QObject * {
        auto *driver = new ServerInfoDriver(iniPath, m_status.get());
        connect(driver, &ServerInfoDriver::print_debug_message, this, &LiveRuntime::consoleMessage);
        driver->start();
        return driver;
    });
    // A driver that ended by itself feeds its tags no more: they are marked
    // failed at once, so that history shows the gap and clients the failure,
    // while the manager restarts it.
    connect(m_drivers, &DriverManager::driverEnded, this, [this](const QString &channelName) {
        QVector<int> tagIds;
        const QList<pEtiketDef_t> tags = m_context->tags();
        for (const pEtiketDef_t &tag : tags) {
            if (tag.KanalName == channelName)
                tagIds.append(tag.tag_id);
        }
        m_shm->markCommFail(tagIds);
    });
}

LiveRuntime::~LiveRuntime()
{
    stopUpdateThread();
    // The in-process drivers read m_status: they end before it does.
    m_drivers->killStartedDrivers();
}

void LiveRuntime::stopUpdateThread()
{
    if (!m_updateThread.isRunning())
        return;
    QMetaObject::invokeMethod(m_update, &UpdateView::stopUpdate, Qt::BlockingQueuedConnection);
    m_updateThread.quit();
    m_updateThread.wait();
}

QStandardItemModel *LiveRuntime::tagMonitorModel() const
{
    return m_monitor->model();
}

void LiveRuntime::killAllDrivers()
{
    // Known before the first project load: the stale drivers of this
    // project are the ones given ini files in its directory. Without a
    // project this server started none, and another server's stay.
    const QString iniDir = m_core->config().tempDir;
    if (iniDir.isEmpty())
        return;
    m_drivers->setIniDirectory(iniDir);
    m_drivers->killDrivers();
}

bool LiveRuntime::createSegments()
{
    return m_shm->createSegments(m_core->config().projectDir);
}

void LiveRuntime::detachSegments()
{
    m_shm->detachSegments();
}

void LiveRuntime::initTagRecords(const QList<pEtiketDef_t> &tags, bool reloading)
{
    m_shm->initTagRecords(tags, reloading);
    if (m_clientService.projectLoaded)
        m_clientService.projectLoaded(tags);
    const QList<pKanalDef_t> channels = m_core->channelList();
    m_context->replaceLists(tags, channels);
    QMetaObject::invokeMethod(
        m_update, [this] { m_update->loadModels(true); }, Qt::QueuedConnection);

    // The driver manager gets the same lists and what the drivers' command
    // lines and ini files need.
    const ProjectConfig &config = m_core->config();
    if (!QDir().mkpath(config.tempDir))
        emit consoleMessage(tr("Cannot create the driver ini directory %1")
                                .arg(QDir::toNativeSeparators(config.tempDir)),
            DebugError);
    m_drivers->setIniDirectory(config.tempDir);
    m_drivers->setDebugLevel(config.debugLevel);
    m_drivers->setLoginData(m_core->loginData());
    m_drivers->setClientPort(ServerSettings::current().port);
    m_drivers->setRestartOnExit(ServerSettings::current().driversRestartOnExit);
    m_status->setChannels(channels);
    m_status->setAlarmDefinitions(m_core->alarmList());
    m_status->setActiveAlarmModel(m_core->activeAlarmModel());
    m_drivers->setChannelList(channels);
    m_drivers->setTagList(tags);
}

int LiveRuntime::startAllDrivers()
{
    m_drivers->startAllDrivers();
    if (!m_clientService.start) {
        emit consoleMessage(
            tr("Client service is not available in this build: clients cannot connect"),
            DebugError);
        return NoClientService;
    }
    return m_clientService.start();
}

void LiveRuntime::stopClientService()
{
    if (m_clientService.stop)
        m_clientService.stop();
}

void LiveRuntime::killStartedDrivers()
{
    m_drivers->killStartedDrivers();
    // Nothing is connected until values arrive again.
    m_connections->clear();
}

void LiveRuntime::killModifiedDrivers()
{
    // Read before the reload, whose end clears the flags.
    m_modifiedChannels = m_store ? m_store->modifiedChannelIds() : QSet<int>();
    m_drivers->killModifiedDrivers(m_modifiedChannels);
}

void LiveRuntime::syncDrivers()
{
    m_drivers->syncDrivers(m_modifiedChannels);
    m_modifiedChannels.clear();
}

void LiveRuntime::refreshTagMonitor()
{
    // Rows are built only for a monitor that is shown: a server without a
    // window never holds a row per tag.
    m_monitorStale = true;
    if (m_monitorShown)
        rebuildTagMonitor();
}

void LiveRuntime::rebuildTagMonitor()
{
    const QList<pEtiketDef_t> tags = m_context->tags();
    m_monitor->setChannelList(m_context->channelList());
    m_monitor->clear();
    for (const pEtiketDef_t &tag : tags)
        m_monitor->addTag(tag);
    m_monitorStale = false;
}

void LiveRuntime::startUpdate()
{
    m_context->setLoggingDisconnections(ServerSettings::current().isLoggingDisconnections);
    QMetaObject::invokeMethod(m_update, &UpdateView::startUpdate, Qt::QueuedConnection);
}

void LiveRuntime::stopUpdate()
{
    // Waits for a tick in progress: once this returns, every record the
    // cycle emitted is already queued for the log writers, ahead of what the
    // caller writes next (the gap marker).
    if (!m_updateThread.isRunning())
        return;
    QMetaObject::invokeMethod(m_update, &UpdateView::stopUpdate, Qt::BlockingQueuedConnection);
}

void LiveRuntime::setTagMonitorActive(bool active)
{
    m_monitorShown = active;
    if (active && m_monitorStale)
        rebuildTagMonitor();
}

void LiveRuntime::onUpsertLctDataList(const QVector<TagLog> &logs)
{
    for (const TagLog &log : logs)
        m_core->onUpsertLctData(log);
    m_connections->onUpsertLctDataList(logs);
}
