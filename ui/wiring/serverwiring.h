#pragma once

// Plugs the subsystems into the main window: the project database set
// (CoreApp's project store), the live runtime (drivers, shared memory,
// update cycle), the log connections once the databases are open, the
// database settings dialog and the tag monitor tab. Owned by the window.

#include <QObject>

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

private:
    void onDatabasesOpened();
    // Threads stop before the window's members (CoreApp among them) go.
    void shutdown();

    MainWindow &m_window;
    DatabaseStore *m_store;
    LiveRuntime *m_runtime;
};
