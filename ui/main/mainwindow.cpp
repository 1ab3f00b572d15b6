/*
 * Implements the main window as a front end to ServerEngine. The constructor builds menus, tabs
 * and tray, registers the window as the engine's operator and wires the engine's state, status
 * text, connection count and shutdown signals to widgets. initialize() then runs configuration,
 * geometry restore and database setup, and adds the last three tabs only when the database is not
 * in error. Start and Stop from the menu, the tray and the control tab reach the same slots, and
 * applyState keeps buttons, menu actions and tray icon in step with each state change. The tag
 * monitor slots write into a model that stays null until setTagMonitorModel is called; until then
 * they do nothing.
 */
#include "ui/main/mainwindow.h"

#include "core/console/consolesink.h"
#include "core/settings/appsettings.h"
#include "core/settings/serversettings.h"
#include "engine/coreapp.h"
#include "engine/serverengine.h"
#include "engine/serverruntime.h"
#include "ui/database/databasesettingsdialog.h"
#include "ui/main/controltab.h"
#include "ui/main/fancytabwidget.h"
#include "ui/main/prompts.h"
#include "ui/main/stylesheet.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>
#include <QProxyStyle>
#include <QPushButton>
#include <QStandardItemModel>
#include <QStyleFactory>
#include <QTableView>
#include <QTimer>

// Q_INIT_RESOURCE cannot be used inside a namespace, hence this file-level helper. It registers
// the ":/images/..." resources before any icon is loaded.
static void initResources()
{
    Q_INIT_RESOURCE(resources);
}

namespace {

const QString boxTitle = QStringLiteral("Zuziri Derazu");

// Empty page for a tab whose content is not built yet; FancyTabWidget::replacePage can swap it in
// place later, keeping icon and title.
QWidget *placeholder(QWidget *parent)
{
    auto *page = new QWidget(parent);
    page->setObjectName(QStringLiteral("placeholderPage"));
    return page;
}

} // namespace

MainWindow::MainWindow(ServerEngine *engine, bool headless, QWidget *parent)
    : QMainWindow(parent)
    , m_engine(engine)
    , m_headless(headless)
{
    // Must run before buildMenus, buildTabs and buildTray, which all load icons from the
    // resources. The headless flag is set before anything can prompt.
    initResources();
    Prompts::setHeadless(headless);

    buildMenus();
    resize(881, 648);

    QApplication::setStyle(new QProxyStyle(QStyleFactory::create(QStringLiteral("fusion"))));
    buildTabs();
    qApp->setStyleSheet(StyleSheet::load());

    setWindowTitle(QStringLiteral("ZuziriDerazu %1").arg(CoreApp::version));
    setWindowIcon(QIcon(QStringLiteral(":/images/app-icon.ico")));
    buildTray();

    m_engine->setOperator(this);
    // Without a console sink, no console lines reach the tab and the verbose switch is not wired.
    // The current verbose state is copied once, so the sink starts out matching the check box, and
    // it then follows verboseChanged.
    if (ConsoleSink *console = m_engine->console().sink()) {
        connect(console, &ConsoleSink::lineShown, m_controlTab,
            [this](const QString &line) { m_controlTab->appendConsoleLine(line); });
        console->setVerbose(m_controlTab->isVerbose());
        connect(m_controlTab, &ControlTab::verboseChanged, console, &ConsoleSink::setVerbose);
    }
    connect(m_engine, &ServerEngine::stateChanged, this, &MainWindow::applyState);
    connect(m_engine, &ServerEngine::statusTextChanged, m_tray, &QSystemTrayIcon::setToolTip);
    connect(core(), &CoreApp::windowTitleChanged, this, &QMainWindow::setWindowTitle);
    connect(m_engine, &ServerEngine::activeConnectionsChanged, m_controlTab,
        &ControlTab::setActiveConnections);
    connect(m_engine, &ServerEngine::shuttingDown, this, &MainWindow::storeGeometry);
    // stateChanged reports only later changes, so the current state is applied once here.
    applyState(m_engine->state());
}

MainWindow::~MainWindow()
{
    // Detached first, so engine calls made from here on no longer reach this window.
    m_engine->setOperator(nullptr);
    // Drivers must not outlive the server that feeds them.
    if (IServerRuntime *runtime = m_engine->serverRuntime())
        runtime->killAllDrivers();
}

CoreApp *MainWindow::core() const
{
    return m_engine->core();
}

ServerState MainWindow::state() const
{
    return m_engine->state();
}

void MainWindow::buildMenus()
{
    // Each action is owned by the window and named so that action() can find it with findChild;
    // the icon path is optional.
    auto make = [this](const QString &name, const QString &text, const char *icon = nullptr) {
        auto *a = new QAction(text, this);
        a->setObjectName(name);
        if (icon)
            a->setIcon(QIcon(QString::fromLatin1(icon)));
        return a;
    };
    m_actionStart = make(QStringLiteral("actionStart"), tr("Start"), ":/images/start.png");
    m_actionStop = make(QStringLiteral("actionStop"), tr("Stop"), ":/images/stop.png");
    m_actionRestart = make(QStringLiteral("actionRestart"), tr("Restart"), ":/images/restart.png");
    QAction *quit = make(QStringLiteral("actionQuit"), tr("Quit"), ":/images/exit.png");
    QAction *selectConf = make(QStringLiteral("actionSelectConfFile"), tr("Select Conf File"));
    QAction *databaseSettings
        = make(QStringLiteral("actionDatabase_Settings"), tr("Database Settings"));
    QAction *turkish = make(QStringLiteral("actionTurkish"), tr("Turkish"));
    QAction *english = make(QStringLiteral("actionEnglish"), tr("English"));
    QAction *reports = make(QStringLiteral("actionReport_Manager"), tr("Report Manager"));

    QMenu *server = menuBar()->addMenu(tr("Server"));
    server->addAction(m_actionStart);
    server->addAction(m_actionStop);
    server->addAction(m_actionRestart);
    server->addSeparator();
    server->addAction(quit);

    QMenu *settings = menuBar()->addMenu(tr("Settings"));
    settings->addAction(selectConf);
    settings->addAction(databaseSettings);
    QMenu *language = settings->addMenu(tr("Language"));
    language->addAction(turkish);
    language->addAction(english);

    QMenu *tools = menuBar()->addMenu(tr("Tools"));
    tools->addAction(reports);

    // The menu actions go through the on_action..._triggered wrappers, which call the same slots
    // as the control tab buttons.
    connect(m_actionStart, &QAction::triggered, this, &MainWindow::on_actionStart_triggered);
    connect(m_actionStop, &QAction::triggered, this, &MainWindow::on_actionStop_triggered);
    connect(m_actionRestart, &QAction::triggered, this, &MainWindow::on_actionRestart_triggered);
    connect(quit, &QAction::triggered, this, &MainWindow::on_actionQuit_triggered);
    connect(selectConf, &QAction::triggered, this, &MainWindow::on_actionSelectConfFile_triggered);
    connect(databaseSettings, &QAction::triggered, this,
        &MainWindow::on_actionDatabase_Settings_triggered);
    connect(turkish, &QAction::triggered, this, &MainWindow::on_actionTurkish_triggered);
    connect(english, &QAction::triggered, this, &MainWindow::on_actionEnglish_triggered);
    connect(reports, &QAction::triggered, this, &MainWindow::on_actionReport_Manager_triggered);
}

// The order of addTab here must match enum Tab: Control is 0, Tag Monitor 1, and Active Sessions
// 4. onTabIndexChanged compares against TagMonitorTab, so inserting a tab earlier would shift that
// test.
void MainWindow::buildTabs()
{
    m_tabs = new FancyTabWidget(this);
    setCentralWidget(m_tabs);
    m_controlTab = new ControlTab(m_tabs);

    auto icon = [](const char *name) {
        return QIcon(
            QStringLiteral(":/images/tab-") + QLatin1String(name) + QStringLiteral(".png"));
    };
    m_tabs->addTab(m_controlTab, icon("control"), tr("Control"));
    m_tabs->addTab(placeholder(m_tabs), icon("tagmonitor"), tr("Tag Monitor"));
    m_tabs->addTab(placeholder(m_tabs), icon("drivermonitor"), tr("Driver Monitor"));
    m_tabs->addTab(placeholder(m_tabs), icon("alarms"), tr("Alarms"));
    // The sessions tab views core()->sessionModel() directly; the last column stretches to fill
    // the width.
    auto *sessions = new QTableView(m_tabs);
    sessions->setModel(core()->sessionModel());
    sessions->horizontalHeader()->setStretchLastSection(true);
    m_tabs->addTab(sessions, icon("sessions"), tr("Active Sessions"));
    m_tabs->addTab(placeholder(m_tabs), icon("whitelist"), tr("White List"));
    m_tabs->addTab(placeholder(m_tabs), icon("blacklist"), tr("Black List"));

    connect(m_controlTab, &ControlTab::startClicked, this, &MainWindow::onStart_clicked);
    connect(m_controlTab, &ControlTab::stopClicked, this, &MainWindow::onStop_clicked);
    connect(m_controlTab, &ControlTab::restartClicked, this, &MainWindow::onRestart_clicked);
}

void MainWindow::addLaterTabs()
{
    // Guards against a second call. After buildTabs there are 7 tabs, which equals
    // ClientSettingsTab, so the three tabs are added; afterwards there are 10, which is more than
    // 7, so the call returns.
    if (m_tabs->count() > ClientSettingsTab)
        return;
    auto icon = [](const char *name) {
        return QIcon(
            QStringLiteral(":/images/tab-") + QLatin1String(name) + QStringLiteral(".png"));
    };
    m_tabs->addTab(placeholder(m_tabs), icon("clientsettings"), tr("Client Settings"));
    m_tabs->addTab(placeholder(m_tabs), icon("redundancy"), tr("Redundancy Settings"));
    // The information page is filled once from the config at this moment, and its labels are not
    // updated later.
    m_tabs->addTab(informationPage(), icon("information"), tr("Information"));
}

QWidget *MainWindow::informationPage()
{
    auto *page = new QWidget(m_tabs);
    auto *form = new QFormLayout(page);
    const ProjectConfig &c = core()->config();
    // Value labels are mouse-selectable so paths and names can be copied.
    auto add = [&](const QString &label, const QString &value) {
        auto *v = new QLabel(value, page);
        v->setTextInteractionFlags(Qt::TextSelectableByMouse);
        form->addRow(label, v);
    };
    add(tr("Version:"), CoreApp::version);
    add(tr("Project:"), c.projectName);
    add(tr("Configuration file:"), QDir::toNativeSeparators(c.filePath));
    add(tr("Database:"), c.databaseName);
    add(tr("Settings file:"), QDir::toNativeSeparators(ServerSettings::filePath(c.projectName)));
    add(tr("Program:"), QDir::toNativeSeparators(QCoreApplication::applicationFilePath()));
    return page;
}

void MainWindow::buildTray()
{
    m_trayMenu = new QMenu(this);
    QAction *start
        = m_trayMenu->addAction(QIcon(QStringLiteral(":/images/start.png")), tr("S&tart Server"));
    QAction *stop
        = m_trayMenu->addAction(QIcon(QStringLiteral(":/images/stop.png")), tr("St&op Server"));
    QAction *restore = m_trayMenu->addAction(tr("&Restore"));
    m_trayMenu->addSeparator();
    QAction *quit = m_trayMenu->addAction(QIcon(QStringLiteral(":/images/exit.png")), tr("&Quit"));
    connect(start, &QAction::triggered, this, &MainWindow::onStart_clicked);
    connect(stop, &QAction::triggered, this, &MainWindow::onStop_clicked);
    // showNormal also brings back a window hidden by "Minimise to tray".
    connect(restore, &QAction::triggered, this, &QWidget::showNormal);
    // Ends at once: no question, no gap marker, no settings save.
    connect(quit, &QAction::triggered, qApp, &QCoreApplication::quit);

    m_tray = new QSystemTrayIcon(QIcon(QStringLiteral(":/images/app-icon.ico")), this);
    m_tray->setContextMenu(m_trayMenu);
    m_tray->setToolTip(tr("Server is not running..."));
    connect(m_tray, &QSystemTrayIcon::activated, this, &MainWindow::iconActivated);
    // Without a tray the icon could never be clicked; the close box then
    // closes the window normally.
    if (!m_headless && QSystemTrayIcon::isSystemTrayAvailable())
        m_tray->show();
}

QAction *MainWindow::action(const QString &objectName) const
{
    return findChild<QAction *>(objectName);
}

// When initConfiguration fails, the window is shown (unless headless) and the method returns
// early. In that case the tab-change slot is not connected, no geometry is restored, the database
// is not touched and the later tabs are not added.
void MainWindow::initialize()
{
    if (!m_engine->initConfiguration()) {
        if (!m_headless)
            showMaximized();
        return;
    }
    // UniqueConnection keeps a repeated initialize() from connecting the slot twice.
    connect(m_tabs, &QTabWidget::currentChanged, this, &MainWindow::onTabIndexChanged,
        Qt::UniqueConnection);
    if (!m_headless)
        showMaximized();
    // A saved geometry is applied after showing; without one, the window is resized to 1000 x 700.
    const ServerSettings settings = ServerSettings::current();
    if (!settings.windowGeometry.isEmpty())
        restoreGeometry(settings.windowGeometry);
    else
        resize(1000, 700);

    m_engine->initDatabase();
    // On DatabaseError the window keeps its seven tabs. In any other state the last three tabs are
    // added and the control tab is selected.
    if (m_engine->state() != ServerState::DatabaseError) {
        addLaterTabs();
        m_tabs->setCurrentIndex(ControlTabIndex);
    }
}

void MainWindow::applyState(ServerState state)
{
    // The menu actions use the same two flags as the buttons: Stop and Restart share one.
    const bool start = startEnabled(state);
    const bool stop = stopRestartEnabled(state);
    m_controlTab->setButtonsEnabled(start, stop);
    m_actionStart->setEnabled(start);
    m_actionStop->setEnabled(stop);
    m_actionRestart->setEnabled(stop);
    // The running tray icon is used for Running and BackupRunning; every other state gets the
    // plain icon.
    const bool running = state == ServerState::Running || state == ServerState::BackupRunning;
    m_tray->setIcon(QIcon(running ? QStringLiteral(":/images/app-icon-running.ico")
                                  : QStringLiteral(":/images/app-icon.ico")));
}

void MainWindow::print_debug_message(const QString &s, DebugType t)
{
    m_engine->print_debug_message(s, t);
}

void MainWindow::printDebugOutput(const QString &text)
{
    m_controlTab->appendDebugText(text);
}

void MainWindow::onStart_clicked()
{
    // Disabled before the engine call so Start cannot be pressed again while it runs. applyState
    // then resets all buttons from the resulting state, including after a refused start.
    m_controlTab->startButton()->setEnabled(false);
    m_engine->start();
    // A refused start leaves the state as it was: show its buttons again.
    applyState(m_engine->state());
}

void MainWindow::postStartServer()
{
    m_engine->postStartServer();
}

void MainWindow::loadModels(bool reloading)
{
    m_engine->loadModels(reloading);
}

void MainWindow::server_update_tables()
{
    m_engine->server_update_tables();
}

void MainWindow::runStopTasks()
{
    // Nothing here re-enables Stop; that happens when applyState handles the next state report.
    m_controlTab->stopButton()->setEnabled(false);
    m_engine->runStopTasks();
}

void MainWindow::onStop_clicked()
{
    m_engine->stop();
}

void MainWindow::onRestart_clicked()
{
    m_engine->restart();
}

void MainWindow::reloadProject()
{
    m_engine->reloadProject();
}

void MainWindow::shutdownServer()
{
    m_engine->shutdown();
}

void MainWindow::storeGeometry()
{
    // Reads the current settings, replaces only the geometry and writes them back, so the other
    // fields are kept. Runs on the engine's shuttingDown signal.
    ServerSettings settings = ServerSettings::current();
    settings.windowGeometry = saveGeometry();
    ServerSettings::setCurrent(settings);
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // With no visible tray (headless, or no system tray), closing simply closes the window.
    // Otherwise the user chooses, and only "Minimise to tray" hides it.
    if (!m_tray->isVisible()) {
        event->accept();
        return;
    }
    switch (Prompts::askClose(this)) {
    case Prompts::CloseChoice::MinimiseToTray:
        hide();
        event->ignore();
        break;
    // The close is refused here; shutdownServer hands ending the program to the engine.
    case Prompts::CloseChoice::Shutdown:
        event->ignore();
        shutdownServer();
        break;
    case Prompts::CloseChoice::Cancel:
        event->ignore();
        break;
    }
}

void MainWindow::iconActivated(QSystemTrayIcon::ActivationReason reason)
{
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
        showNormal();
}

void MainWindow::onTabIndexChanged(int index)
{
    // The engine is told only whether the tag monitor tab is the selected tab, so switching to any
    // other tab turns monitoring off.
    m_engine->setTagMonitorActive(index == TagMonitorTab);
}

QString MainWindow::monitorValueText(const QVariant &value)
{
    // 'f' with 10 decimals always has a point for finite values. For example, 2.5 becomes
    // "2.5000000000" and then "2.5"; 3 becomes "3.0000000000", then "3.", then "3". A QVariant
    // that does not convert gives 0.0 and shows "0".
    QString text = QString::number(value.toDouble(), 'f', 10);
    if (text.contains(QLatin1Char('.'))) {
        while (text.endsWith(QLatin1Char('0')))
            text.chop(1);
        if (text.endsWith(QLatin1Char('.')))
            text.chop(1);
    }
    return text;
}

void MainWindow::modelSetData(int row, int column, const QVariant &value)
{
    // Rows or columns at or beyond the model's size are ignored.
    if (m_tagMonitorModel && row < m_tagMonitorModel->rowCount()
        && column < m_tagMonitorModel->columnCount())
        m_tagMonitorModel->setData(m_tagMonitorModel->index(row, column), monitorValueText(value));
}

void MainWindow::modelSetBackground(int row, int column, const QBrush &abrush)
{
    if (!m_tagMonitorModel)
        return;
    // item() is null for cells that have no item; those cells are skipped.
    if (QStandardItem *item = m_tagMonitorModel->item(row, column))
        item->setBackground(abrush);
}

void MainWindow::modelSetToolTip(int row, int column, const QString &atoolTip)
{
    if (!m_tagMonitorModel)
        return;
    if (QStandardItem *item = m_tagMonitorModel->item(row, column))
        item->setToolTip(atoolTip);
}

void MainWindow::modelSetText(int row, int column, const QString &atext)
{
    if (!m_tagMonitorModel)
        return;
    if (QStandardItem *item = m_tagMonitorModel->item(row, column))
        item->setText(atext);
}

// login is overwritten only when the dialog is accepted. Headless mode and Cancel both return
// false and leave it untouched.
bool MainWindow::editLogin(LoginData &login)
{
    // Nobody can answer a dialog without a screen: the connect fails.
    if (Prompts::isHeadless())
        return false;
    DatabaseSettingsDialog dialog(this);
    dialog.setLoginData(login);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    login = dialog.loginData();
    return true;
}

void MainWindow::information(const QString &title, const QString &text)
{
    Prompts::information(this, title, text);
}

void MainWindow::warning(const QString &title, const QString &text)
{
    Prompts::warning(this, title, text);
}

void MainWindow::critical(const QString &title, const QString &text)
{
    Prompts::critical(this, title, text);
}

void MainWindow::on_actionDatabase_Settings_triggered()
{
    // Starts from the core's current login, and the engine takes it over only when the dialog is
    // accepted.
    LoginData login = core()->loginData();
    if (editLogin(login))
        m_engine->takeOverLogin(login);
}

void MainWindow::on_actionReport_Manager_triggered()
{
    QString program;
    int error = 0;
    // On failure the engine fills in the program and error code shown in the box; error starts at
    // 0.
    if (!m_engine->launchReportViewer(&program, &error))
        Prompts::critical(this, QStringLiteral("Tessarine Zuziri Derazu"),
            tr("%1 cannot start. Error: %2 ").arg(program).arg(error));
}

void MainWindow::on_actionSelectConfFile_triggered()
{
    const QString file = QFileDialog::getOpenFileName(
        this, tr("Open File"), QDir::homePath(), tr("Conf Files (*.ini)"));
    // Cancelling clears an earlier choice: the default location is used again.
    AppSettings::setChosenConfFile(file);
    if (!file.isEmpty())
        m_engine->print_debug_message(tr("< %1 > project conf selected ").arg(file), DebugInfo);
}

void MainWindow::on_actionQuit_triggered()
{
    // A headless confirm always answers false, so this menu Quit never exits without a screen.
    if (!Prompts::confirm(this, tr("%1 SCADA Server").arg(QStringLiteral("Quorvane")),
            tr(" Would you like to exit server?")))
        return;
    // Unlike the tray's Quit, settings are saved before exiting with code 0.
    m_engine->saveSettings();
    QCoreApplication::exit(0);
}

void MainWindow::chooseLanguage(const QString &code)
{
    // Only the stored setting changes. On failure, a debug error is logged and no box is shown.
    if (!AppSettings::setLanguage(code)) {
        m_engine->print_debug_message(tr("Cannot save the language setting"), DebugError);
        return;
    }
    Prompts::information(this, boxTitle, tr("Language update will take effect after restart"));
}

void MainWindow::on_actionTurkish_triggered()
{
    chooseLanguage(QStringLiteral("tr"));
}

void MainWindow::on_actionEnglish_triggered()
{
    chooseLanguage(QStringLiteral("en"));
}
