#pragma once

// Plugs the subsystems into the main window: the project database set
// (CoreApp's project store), the live runtime (drivers, shared memory,
// update cycle), the log connections once the databases are open, the
// database settings dialog, the tag monitor tab and the client service.
// Owned by the window.

#include <QObject>

class Comm;
class DatabaseStore;
class LiveRuntime;
class MainWindow;

class ServerWiring : public QObject {
    Q_OBJECT
public:
    explicit ServerWiring(MainWindow &window);
    ~ServerWiring() override;

    DatabaseStore *store() const { return m_store; }
    LiveRuntime *runtime() const { return m_runtime; }
    Comm *clientService() const { return m_comm; }

private:
    void onDatabasesOpened();
    // Threads stop before the window's members (CoreApp among them) go.
    void shutdown();

    MainWindow &m_window;
    DatabaseStore *m_store;
    LiveRuntime *m_runtime;
    Comm *m_comm;
};
