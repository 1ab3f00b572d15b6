#pragma once

// The moving parts of a running server behind IServerRuntime: the
// shared-memory segments, the driver manager, the update cycle in a thread
// of its own, and the tag monitor rows the window shows. The client service
// is reached through a seam; until one is set, a start runs drivers, logging
// and the monitor, and reports that clients cannot connect.
//
// Lives in the main thread; the update cycle object lives in its thread and
// is reached through queued calls only.

#include "core/records/logrecords.h"
#include "engine/serverruntime.h"
#include "live/update/updateview.h"

#include <QObject>
#include <QSet>
#include <QThread>

#include <functional>
#include <memory>

class ChannelConnections;
class CoreApp;
class CoreUpdateContext;
class DatabaseStore;
class DriverManager;
class QStandardItemModel;
class SharedMemoryAccessor;
class ServerStatusSource;
class ShmTagDataSource;
class TagViewModel;

class LiveRuntime : public QObject, public IServerRuntime {
    Q_OBJECT
public:
    // What the client service offers the start and stop sequences.
    struct ClientService {
        // Starts listening; the port, or -1 when it cannot listen.
        std::function<int()> start;
        std::function<void()> stop;
        // The project lists were (re)loaded: tag rights and formulas, version.
        std::function<void(const QList<pEtiketDef_t> &tags)> projectLoaded;
    };

    LiveRuntime(CoreApp *core, DatabaseStore *store, QObject *parent = nullptr);
    ~LiveRuntime() override;

    void setClientService(ClientService service) { m_clientService = std::move(service); }

    // IServerRuntime
    void killAllDrivers() override;
    bool createSegments() override;
    void detachSegments() override;
    void initTagRecords(const QList<pEtiketDef_t> &tags, bool reloading) override;
    int startAllDrivers() override;
    void stopClientService() override;
    void killStartedDrivers() override;
    void killModifiedDrivers() override;
    void syncDrivers() override;
    void refreshTagMonitor() override;
    void startUpdate() override;
    void stopUpdate() override;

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
    const ChannelConnections *channelConnections() const { return m_connections; }

public slots:
    // A tag monitor is shown (true) or hidden: rows are built for a shown one.
    void setTagMonitorActive(bool active);
    // The cycle's last-change records into CoreApp's last-values cache.
    void onUpsertLctDataList(const QVector<TagLog> &logs);

signals:
    void consoleMessage(const QString &message, DebugType type);

private:
    void stopUpdateThread();
    void rebuildTagMonitor();

    CoreApp *m_core;
    DatabaseStore *m_store;
    SharedMemoryAccessor *m_shm;
    DriverManager *m_drivers;
    std::unique_ptr<CoreUpdateContext> m_context;
    std::unique_ptr<ShmTagDataSource> m_source;
    QThread m_updateThread;
    UpdateView *m_update; // lives in m_updateThread
    TagViewModel *m_monitor;
    ChannelConnections *m_connections;
    std::unique_ptr<ServerStatusSource> m_status; // read by the server-information drivers
    bool m_monitorShown = false;
    bool m_monitorStale = false; // the lists changed since the rows were built
    ClientService m_clientService;
    QSet<int> m_modifiedChannels; // between killModifiedDrivers and syncDrivers
};
