#include "engine/runtime/liveruntime.h"

#include "alarms/activealarmmodel.h"
#include "core/settings/serversettings.h"
#include "drivers/manager/drivermanager.h"
#include "drivers/serverinfo/channelconnections.h"
#include "drivers/serverinfo/serverstatussource.h"
#include "engine/coreapp.h"
#include "engine/lastvaluecache.h"
#include "engine/runtime/coreupdatecontext.h"
#include "live/shm/sharedmemoryaccessor.h"
#include "live/update/shmtagdatasource.h"
#include "live/update/tagviewmodel.h"
#include "live/update/updateview.h"

#include <QDir>
#include <QStandardItemModel>

LiveRuntime::LiveRuntime(CoreApp *core, QObject *parent)
    : QObject(parent)
    , m_core(core)
    , m_shm(new SharedMemoryAccessor(this))
    , m_drivers(new DriverManager(this))
    , m_context(std::make_unique<CoreUpdateContext>(&core->lastValues()))
    , m_source(std::make_unique<ShmTagDataSource>(m_shm))
    , m_updateThread(QStringLiteral("zd-update"))
    , m_update(new UpdateView(m_context.get(), m_source.get()))
    , m_monitor(new TagViewModel(this))
    , m_connections(new ChannelConnections(this))
    , m_status(std::make_unique<ServerStatusSource>(m_connections))
{
    m_updateThread.adopt(m_update);
    m_updateThread.start();
}

LiveRuntime::~LiveRuntime()
{
    // The cycle stops in its thread, then the thread ends with it.
    m_updateThread.stop([](QObject *update) { static_cast<UpdateView *>(update)->stopUpdate(); });
    // The in-process drivers read m_status: they end before it does.
    m_drivers->killStartedDrivers();
}

void LiveRuntime::setConsole(const Console &console)
{
    m_console = console;
    m_shm->setConsole(console);
    m_drivers->setConsole(console);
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
    ThreadCall::post(m_update, [update = m_update] { update->loadModels(true); });

    // The driver manager gets the same lists and what the drivers' command
    // lines and ini files need.
    const ProjectConfig &config = m_core->config();
    if (!QDir().mkpath(config.tempDir))
        m_console.print(tr("Cannot create the driver ini directory %1")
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
        m_console.print(tr("Client service is not available in this build: clients cannot connect"),
            DebugError);
        return NoClientService;
    }
    return m_clientService.start();
}

void LiveRuntime::stopClientService(std::function<void()> done)
{
    if (m_clientService.stop)
        m_clientService.stop(std::move(done));
    else
        done();
}

void LiveRuntime::killStartedDrivers()
{
    m_drivers->killStartedDrivers();
    // Nothing is connected until values arrive again.
    m_connections->clear();
}

void LiveRuntime::killModifiedDrivers(const QSet<int> &modifiedChannels)
{
    m_modifiedChannels = modifiedChannels;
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
    ThreadCall::post(m_update, [update = m_update] { update->startUpdate(); });
}

void LiveRuntime::stopUpdate(std::function<void()> done)
{
    // done once a tick in progress has ended: every record the cycle
    // emitted is then queued for the log writers already, ahead of what the
    // caller writes next (the gap marker).
    if (!m_updateThread.isRunning()) {
        done();
        return;
    }
    ThreadCall::then(
        m_update, [update = m_update] { update->stopUpdate(); }, this, std::move(done));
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

void LiveRuntime::onDriverEnded(const QString &channelName)
{
    QVector<int> tagIds;
    const QList<pEtiketDef_t> tags = m_context->tags();
    for (const pEtiketDef_t &tag : tags) {
        if (tag.KanalName == channelName)
            tagIds.append(tag.tag_id);
    }
    m_shm->markCommFail(tagIds);
}
