#pragma once

// The server's main window: menus, the ten tabs, the tray icon and the
// console pane. A view and a remote control of the engine: its slots call
// the engine's sequences, it shows the engine's state and console lines, and
// it answers the engine's questions (login dialog, message boxes) for the
// person at the screen.

#include "core/records/records.h"
#include "engine/serveroperator.h"
#include "engine/serverstate.h"

#include <QMainWindow>
#include <QSystemTrayIcon>

class ControlTab;
class CoreApp;
class FancyTabWidget;
class QAction;
class QMenu;
class QStandardItemModel;
class ServerEngine;

class MainWindow : public QMainWindow, public ServerOperator {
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

    // Builds the widgets, the style and the tabs, becomes the engine's
    // operator and shows its console, state and title. The rest of the
    // construction (configuration, settings, database) runs in initialize().
    MainWindow(ServerEngine *engine, bool headless, QWidget *parent = nullptr);
    ~MainWindow() override;

    void initialize();

    ServerEngine *engine() const { return m_engine; }
    CoreApp *core() const;
    ServerState state() const;
    ControlTab *controlTab() const { return m_controlTab; }
    FancyTabWidget *tabs() const { return m_tabs; }
    QSystemTrayIcon *trayIcon() const { return m_tray; }
    QAction *action(const QString &objectName) const;
    bool isHeadless() const { return m_headless; }
    // Tag monitor model written by the model slots; null until one is shown.
    void setTagMonitorModel(QStandardItemModel *model) { m_tagMonitorModel = model; }

    // "%.10f" with trailing zeros and a trailing point removed.
    static QString monitorValueText(const QVariant &value);

    // ServerOperator: dialogs and boxes for the engine.
    bool editLogin(LoginData &login) override;
    void information(const QString &title, const QString &text) override;
    void warning(const QString &title, const QString &text) override;
    void critical(const QString &title, const QString &text) override;

public slots:
    void print_debug_message(const QString &s, DebugType t);
    void printDebugOutput(const QString &text);
    void onStart_clicked();
    void onStop_clicked();
    void onRestart_clicked();
    void postStartServer();
    void runStopTasks();
    void reloadProject();
    void loadModels(bool reloading);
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
    // "Shutdown server" of the close box: the engine shuts down, and the
    // window's geometry joins the settings it saves (as for SIGTERM/SIGINT).
    void shutdownServer();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void buildMenus();
    void buildTabs();
    void buildTray();
    void applyState(ServerState state);
    // The window's geometry joins the settings that a shutdown saves.
    void storeGeometry();
    void addLaterTabs();
    void chooseLanguage(const QString &code);
    QWidget *informationPage();

    ServerEngine *m_engine;
    bool m_headless;
    QStandardItemModel *m_tagMonitorModel = nullptr;
    FancyTabWidget *m_tabs = nullptr;
    ControlTab *m_controlTab = nullptr;
    QSystemTrayIcon *m_tray = nullptr;
    QMenu *m_trayMenu = nullptr;
    QAction *m_actionStart = nullptr;
    QAction *m_actionStop = nullptr;
    QAction *m_actionRestart = nullptr;
};
