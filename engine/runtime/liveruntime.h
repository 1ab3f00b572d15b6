#pragma once

// The moving parts of a running server behind IServerRuntime: the
// shared-memory segments, the driver manager, the update cycle in a thread
// of its own, and the tag monitor rows the window shows. The client service
// is reached through a seam; until one is set, a start runs drivers, logging
// and the monitor, and reports that clients cannot connect. The assembly
// site connects these parts to each other and to the rest of the server.
//
// Lives in the main thread; the update cycle object lives in its thread and
// is reached through ThreadCall and queued connections only.

#include "core/console/console.h"
#include "core/records/logrecords.h"
#include "core/thread/objectthread.h"
#include "engine/serverruntime.h"

#include <QObject>

#include <functional>
#include <memory>

class ChannelConnections;
class CoreApp;
class CoreUpdateContext;
class DriverManager;
class QStandardItemModel;
class SharedMemoryAccessor;
class ServerStatusSource;
class ShmTagDataSource;
class TagViewModel;
class UpdateView;

class LiveRuntime : public QObject, public IServerRuntime {
    Q_OBJECT
public:
    // What the client service offers the start and stop sequences.
    struct ClientService {
        // Starts listening; the port, or -1 when it cannot listen.
        std::function<int()> start;
        // Stops listening and what the service feeds; done once it is off.
        std::function<void(std::function<void()> done)> stop;
        // The project lists were (re)loaded: tag rights and formulas, version.
        std::function<void(const QList<pEtiketDef_t> &tags)> projectLoaded;
    };

    explicit LiveRuntime(CoreApp *core, QObject *parent = nullptr);
    // Ends the update thread and every driver.
    ~LiveRuntime() override;

    void setConsole(const Console &console);
    void setClientService(ClientService service) { m_clientService = std::move(service); }

    // IServerRuntime
    void killAllDrivers() override;
    bool createSegments() override;
    void detachSegments() override;
    void initTagRecords(const QList<pEtiketDef_t> &tags, bool reloading) override;
    int startAllDrivers() override;
    void stopClientService(std::function<void()> done) override;
    void killStartedDrivers() override;
    void killModifiedDrivers(const QSet<int> &modifiedChannels) override;
    void syncDrivers() override;
    void refreshTagMonitor() override;
    void startUpdate() override;
    void stopUpdate(std::function<void()> done) override;

    SharedMemoryAccessor *sharedMemory() const { return m_shm; }
    DriverManager *driverManager() const { return m_drivers; }
    // Lives in the update thread: connect, never call.
    UpdateView *updateView() const { return m_update; }
    CoreUpdateContext *updateContext() const { return m_context.get(); }
    // The tag monitor rows (main thread), one per listed tag, built while a
    // monitor is shown; the monitor follows the update cycle's row updates.
    QStandardItemModel *tagMonitorModel() const;
    TagViewModel *tagViewModel() const { return m_monitor; }
    // Channel id -> connected, for the server-information macros.
    ChannelConnections *channelConnections() const { return m_connections; }
    // What the server-information drivers read (main thread).
    ServerStatusSource *serverStatus() const { return m_status.get(); }

public slots:
    // A tag monitor is shown (true) or hidden: rows are built for a shown one.
    void setTagMonitorActive(bool active);
    // The cycle's last-change records into CoreApp's last-values cache and
    // the channel connection table.
    void onUpsertLctDataList(const QVector<TagLog> &logs);
    // A driver that ended by itself feeds its tags no more: they are marked
    // failed at once, so that history shows the gap and clients the failure,
    // while the manager restarts it.
    void onDriverEnded(const QString &channelName);

private:
    void rebuildTagMonitor();

    CoreApp *m_core;
    Console m_console;
    SharedMemoryAccessor *m_shm;
    DriverManager *m_drivers;
    std::unique_ptr<CoreUpdateContext> m_context;
    std::unique_ptr<ShmTagDataSource> m_source;
    ObjectThread m_updateThread;
    UpdateView *m_update; // lives in m_updateThread, which deletes it
    TagViewModel *m_monitor;
    ChannelConnections *m_connections;
    std::unique_ptr<ServerStatusSource> m_status; // read by the server-information drivers
    bool m_monitorShown = false;
    bool m_monitorStale = false; // the lists changed since the rows were built
    ClientService m_clientService;
    QSet<int> m_modifiedChannels; // between killModifiedDrivers and syncDrivers
};
