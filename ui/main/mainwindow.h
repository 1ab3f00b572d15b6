#pragma once

// The server's main window: menus, the ten tabs, the tray icon, the console
// and the life cycle of the server (start, stop, restart, project reload,
// shutdown). The window owns the moving parts of a running server through
// IServerRuntime; CoreApp owns the project.

#include "core/records/logrecords.h"
#include "core/records/records.h"
#include "db/logindata.h"
#include "ui/main/serverstate.h"

#include <QMainWindow>
#include <QSystemTrayIcon>

#include <functional>

class CoreApp;
class ControlTab;
class FancyTabWidget;
class IServerRuntime;
class QAction;
class QMenu;
class QStandardItemModel;
class QTimer;

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    enum Tab {
        ControlTabIndex,
        TagMonitorTab,
        DriverMonitorTab,
        AlarmsTab,
        ActiveSessionsTab,
        WhiteListTab,
        BlackListTab,
        ClientSettingsTab,
        RedundancySettingsTab,
        InformationTab,
    };

    // Builds the widgets, CoreApp, the style and the tabs. The rest of the
    // construction (configuration, settings, database) runs in
    // initialize(), after the subsystems have been wired.
    explicit MainWindow(bool headless, QWidget *parent = nullptr);
    ~MainWindow() override;

    // Not owned; null until the driver, shared-memory, client and update
    // subsystems are wired. Without it a start is refused.
    void setServerRuntime(IServerRuntime *runtime) { m_runtime = runtime; }
    // Shows the database settings dialog filled with the login data;
    // true on OK. Without it the "Database Settings" action is disabled.
    using LoginDialog = std::function<bool(QWidget *parent, LoginData &login)>;
    void setLoginDialog(LoginDialog dialog);
    // Tag monitor model written by the model slots; null until wired.
    void setTagMonitorModel(QStandardItemModel *model) { m_tagMonitorModel = model; }

    void initialize();

    ServerState state() const { return m_state; }
    // Also used by the redundancy link for its backup states.
    void setState(ServerState state);
    CoreApp *core() const { return m_core; }
    ControlTab *controlTab() const { return m_controlTab; }
    FancyTabWidget *tabs() const { return m_tabs; }
    QSystemTrayIcon *trayIcon() const { return m_tray; }
    QAction *action(const QString &objectName) const;
    bool isHeadless() const { return m_headless; }

    // "%.10f" with trailing zeros and a trailing point removed.
    static QString monitorValueText(const QVariant &value);

signals:
    void logTagData(const TagLog &tlog);
    void shutdownDB();
    void stateChanged(ServerState state);
    // The tag monitor tab became current (true) or was left (false): the
    // update cycle's model signals follow it.
    void tagMonitorActive(bool active);

public slots:
    void print_debug_message(const QString &s, DebugType t);
    void printDebugOutput(const QString &text);
    void onStart_clicked();
    void onStop_clicked();
    void onRestart_clicked();
    void postStartServer();
    void runStopTasks();
    void reloadProject();
    bool loadModels(bool reloading);
    void server_update_tables();
    void iconActivated(QSystemTrayIcon::ActivationReason reason);
    void onTabIndexChanged(int index);
    void modelSetData(int row, int column, const QVariant &value);
    void modelSetBackground(int row, int column, const QBrush &abrush);
    void modelSetToolTip(int row, int column, const QString &atoolTip);
    void modelSetText(int row, int column, const QString &atext);
    void on_actionDatabase_Settings_triggered();
    void on_actionReport_Manager_triggered();
    void on_actionSelectConfFile_triggered();
    void on_actionQuit_triggered();
    void on_actionTurkish_triggered();
    void on_actionEnglish_triggered();
    void on_actionStart_triggered() { onStart_clicked(); }
    void on_actionStop_triggered() { onStop_clicked(); }
    void on_actionRestart_triggered() { onRestart_clicked(); }
    // "Shutdown server" of the close box, also SIGTERM/SIGINT.
    void shutdownServer();
    void setActiveConnections(int count);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void buildMenus();
    void buildTabs();
    void buildTray();
    void writeGapMarker();
    bool saveSettings();
    void setRunningLook(const QString &text);
    QString runningText() const;
    void setStoppedLook();
    void addLaterTabs();
    void chooseLanguage(const QString &code);
    QWidget *informationPage();

    bool m_headless;
    ServerState m_state = ServerState::Starting;
    CoreApp *m_core = nullptr;
    IServerRuntime *m_runtime = nullptr;
    LoginDialog m_loginDialog;
    QStandardItemModel *m_tagMonitorModel = nullptr;
    int m_clientPort = -1; // as the last start reported it
    FancyTabWidget *m_tabs = nullptr;
    ControlTab *m_controlTab = nullptr;
    QSystemTrayIcon *m_tray = nullptr;
    QMenu *m_trayMenu = nullptr;
    QTimer *m_autostartTimer = nullptr;
    QAction *m_actionStart = nullptr;
    QAction *m_actionStop = nullptr;
    QAction *m_actionRestart = nullptr;
    QAction *m_actionDatabaseSettings = nullptr;
};
