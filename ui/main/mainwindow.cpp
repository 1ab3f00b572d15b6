#include "ui/main/mainwindow.h"

#include "core/app/cleanupclock.h"
#include "core/app/consoleline.h"
#include "core/app/coreapp.h"
#include "core/app/projectstore.h"
#include "core/app/serverruntime.h"
#include "core/settings/appsettings.h"
#include "core/settings/serversettings.h"
#include "ui/main/controltab.h"
#include "ui/main/fancytabwidget.h"
#include "ui/main/prompts.h"
#include "ui/main/stylesheet.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLoggingCategory>
#include <QMenuBar>
#include <QProcess>
#include <QProxyStyle>
#include <QPushButton>
#include <QStandardItemModel>
#include <QStyleFactory>
#include <QTableView>
#include <QTimer>

#include <cstdio>

// Console lines repeated on the debug output; headless runs switch it off,
// their console is standard output already.
Q_LOGGING_CATEGORY(lcConsole, "zd.console")

static void initResources()
{
    Q_INIT_RESOURCE(resources);
}

namespace {

const QString boxTitle = QStringLiteral("Zuziri Derazu");

QWidget *placeholder(QWidget *parent)
{
    auto *page = new QWidget(parent);
    page->setObjectName(QStringLiteral("placeholderPage"));
    return page;
}

} // namespace

MainWindow::MainWindow(bool headless, QWidget *parent)
    : QMainWindow(parent)
    , m_headless(headless)
{
    initResources();
    Prompts::setHeadless(headless);
    qRegisterMetaType<ServerState>("ServerState");

    buildMenus();
    resize(881, 648);

    m_core = CoreApp::instance(this);
    connect(m_core, &CoreApp::consoleMessage, this, &MainWindow::print_debug_message);
    connect(m_core, &CoreApp::windowTitleChanged, this, &QMainWindow::setWindowTitle);
    connect(m_core, &CoreApp::projectVersionChanged, this, &MainWindow::reloadProject);

    QApplication::setStyle(new QProxyStyle(QStyleFactory::create(QStringLiteral("fusion"))));
    buildTabs();
    qApp->setStyleSheet(StyleSheet::load());

    setWindowTitle(QStringLiteral("ZuziriDerazu %1").arg(CoreApp::version));
    setWindowIcon(QIcon(QStringLiteral(":/images/app-icon.ico")));
    buildTray();

    m_autostartTimer = new QTimer(this);
    m_autostartTimer->setSingleShot(true);
    m_autostartTimer->setInterval(1000);
    connect(m_autostartTimer, &QTimer::timeout, this, &MainWindow::onStart_clicked);

    setState(ServerState::Starting);
}

MainWindow::~MainWindow()
{
    // Drivers must not outlive the server that feeds them.
    if (m_runtime)
        m_runtime->killAllDrivers();
}

void MainWindow::buildMenus()
{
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
    m_actionDatabaseSettings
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
    settings->addAction(m_actionDatabaseSettings);
    QMenu *language = settings->addMenu(tr("Language"));
    language->addAction(turkish);
    language->addAction(english);

    QMenu *tools = menuBar()->addMenu(tr("Tools"));
    tools->addAction(reports);

    connect(m_actionStart, &QAction::triggered, this, &MainWindow::on_actionStart_triggered);
    connect(m_actionStop, &QAction::triggered, this, &MainWindow::on_actionStop_triggered);
    connect(m_actionRestart, &QAction::triggered, this, &MainWindow::on_actionRestart_triggered);
    connect(quit, &QAction::triggered, this, &MainWindow::on_actionQuit_triggered);
    connect(selectConf, &QAction::triggered, this, &MainWindow::on_actionSelectConfFile_triggered);
    connect(m_actionDatabaseSettings, &QAction::triggered, this,
        &MainWindow::on_actionDatabase_Settings_triggered);
    connect(turkish, &QAction::triggered, this, &MainWindow::on_actionTurkish_triggered);
    connect(english, &QAction::triggered, this, &MainWindow::on_actionEnglish_triggered);
    connect(reports, &QAction::triggered, this, &MainWindow::on_actionReport_Manager_triggered);

    m_actionDatabaseSettings->setEnabled(false); // until a dialog is wired
}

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
    auto *sessions = new QTableView(m_tabs);
    sessions->setModel(m_core->sessionModel());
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
    if (m_tabs->count() > ClientSettingsTab)
        return;
    auto icon = [](const char *name) {
        return QIcon(
            QStringLiteral(":/images/tab-") + QLatin1String(name) + QStringLiteral(".png"));
    };
    m_tabs->addTab(placeholder(m_tabs), icon("clientsettings"), tr("Client Settings"));
    m_tabs->addTab(placeholder(m_tabs), icon("redundancy"), tr("Redundancy Settings"));
    m_tabs->addTab(informationPage(), icon("information"), tr("Information"));
}

QWidget *MainWindow::informationPage()
{
    auto *page = new QWidget(m_tabs);
    auto *form = new QFormLayout(page);
    const ProjectConfig &c = m_core->config();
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

void MainWindow::setLoginDialog(LoginDialog dialog)
{
    m_loginDialog = std::move(dialog);
    m_actionDatabaseSettings->setEnabled(bool(m_loginDialog));
}

QAction *MainWindow::action(const QString &objectName) const
{
    return findChild<QAction *>(objectName);
}

void MainWindow::initialize()
{
    if (!m_core->loadConfiguration()) {
        setState(ServerState::NoProject);
        if (!m_headless)
            showMaximized();
        return;
    }

    ServerSettings::setCurrent(ServerSettings::load(m_core->projectName(), m_core->databaseType()));
    const ServerSettings settings = ServerSettings::current();
    connect(m_tabs, &QTabWidget::currentChanged, this, &MainWindow::onTabIndexChanged,
        Qt::UniqueConnection);

    if (settings.isBackup())
        print_debug_message(
            tr("Server is on Redundant Backup Mode. Watching Primary server now..."), DebugInfo);

    setState(ServerState::Starting);
    if (!m_headless)
        showMaximized();
    if (!settings.windowGeometry.isEmpty())
        restoreGeometry(settings.windowGeometry);
    else
        resize(1000, 700);

    if (m_core->initDBServer()) {
        print_debug_message(tr("DB Server Init OK"), DebugOk);
        setState(ServerState::Stopped);
        addLaterTabs();
        m_tabs->setCurrentIndex(ControlTabIndex);
        if (m_core->autoStart())
            m_autostartTimer->start();
        print_debug_message(tr("All Init Done"), DebugOk);
    } else {
        print_debug_message(tr("Cannot connect database. Server will not start!"), DebugError);
        setState(ServerState::DatabaseError);
    }
}

void MainWindow::setState(ServerState state)
{
    m_state = state;
    const bool start = startEnabled(state);
    const bool stop = stopRestartEnabled(state);
    m_controlTab->setButtonsEnabled(start, stop);
    m_actionStart->setEnabled(start);
    m_actionStop->setEnabled(stop);
    m_actionRestart->setEnabled(stop);
    emit stateChanged(state);
}

void MainWindow::print_debug_message(const QString &s, DebugType t)
{
    qCDebug(lcConsole).noquote() << s;
    // A verbose line is dropped when the box is not ticked: ticking it later
    // does not bring it back.
    if (t == DebugVerbose && !m_controlTab->isVerbose())
        return;
    const QString line = ConsoleLine::format(s, t);
    m_controlTab->appendConsoleLine(line);
    if (m_headless) {
        std::fprintf(stdout, "%s\n", line.toLocal8Bit().constData());
        std::fflush(stdout);
    }
}

void MainWindow::printDebugOutput(const QString &text)
{
    m_controlTab->appendDebugText(text);
}

void MainWindow::setActiveConnections(int count)
{
    m_controlTab->setActiveConnections(count);
}

void MainWindow::onStart_clicked()
{
    m_controlTab->startButton()->setEnabled(false);
    QCoreApplication::processEvents();
    if (m_state == ServerState::DatabaseError || m_state == ServerState::NoProject) {
        print_debug_message(m_state == ServerState::DatabaseError
                ? tr("Cannot connect database. Server will not start!")
                : tr("No project selected. Server will not start!"),
            DebugError);
        m_controlTab->setButtonsEnabled(false, false);
        m_actionStart->setEnabled(false);
        m_actionStop->setEnabled(false);
        m_actionRestart->setEnabled(false);
        return;
    }
    if (m_state != ServerState::Stopped)
        return; // already starting or running
    if (ServerSettings::current().isBackup()) {
        print_debug_message(
            tr("Server is on Redundant Backup Mode. Watching Primary server now..."), DebugInfo);
        // Watching the primary needs the redundancy link, not in this build.
        print_debug_message(
            tr("Redundancy link is not available. Server will not start!"), DebugError);
        setState(ServerState::Stopped);
        return;
    }
    postStartServer();
}

void MainWindow::postStartServer()
{
    if (!m_runtime) {
        print_debug_message(tr("Drivers and client service are not available. Server will not "
                               "start!"),
            DebugError);
        setState(ServerState::Stopped);
        return;
    }
    if (IProjectStore *store = m_core->projectStore())
        store->clearModifiedFlags();
    m_runtime->killAllDrivers();
    setState(ServerState::Starting);
    print_debug_message(
        QStringLiteral("---------------------------------------------------------->>>"
                       "\u00bb\u00bb\u00bb"),
        DebugInfo);
    print_debug_message(tr("Starting Scada Server : %1 ")
                            .arg(QDir::toNativeSeparators(QCoreApplication::applicationFilePath())),
        DebugInfo);
    if (!m_runtime->createSegments()) {
        print_debug_message(tr("Shared memory init error.Close other server instances and kill all "
                               "ModbusLink.exe instances from Task Manager.Then restart "
                               "application."),
            DebugError);
        return;
    }
    if (!loadModels(false))
        return;
    const int port = m_runtime->startAllDrivers();
    if (port < 0) {
        print_debug_message(tr("Client service cannot listen. Server will not start!"), DebugError);
        runStopTasks();
        return;
    }
    m_clientPort = port;
    server_update_tables();
    m_runtime->startUpdate();
    setRunningLook(runningText());
    m_core->cleanupClock()->start();
    m_core->setSessionHeaders();
}

QString MainWindow::runningText() const
{
    // Without a client service no port is listening, so none is named.
    if (m_clientPort == IServerRuntime::NoClientService)
        return tr("%1 Scada Server is running without client service: clients cannot connect")
            .arg(QStringLiteral("Quorvane"));
    return tr("%2 Scada Server is running on port: %1 ")
        .arg(m_clientPort)
        .arg(QStringLiteral("Quorvane"));
}

void MainWindow::setRunningLook(const QString &text)
{
    print_debug_message(text, DebugInfo);
    m_tray->setToolTip(text);
    setState(ServerState::Running);
    m_tray->setIcon(QIcon(QStringLiteral(":/images/app-icon-running.ico")));
}

void MainWindow::setStoppedLook()
{
    print_debug_message(tr("Scada Server Stopped"), DebugInfo);
    print_debug_message(
        QStringLiteral("\u00ab\u00ab\u00ab\u00ab\u00ab\u00ab"
                       "----------------------------------------------------------"),
        DebugInfo);
    setState(ServerState::Stopped);
    m_tray->setToolTip(tr("Scada Server Stopped"));
    m_tray->setIcon(QIcon(QStringLiteral(":/images/app-icon.ico")));
}

bool MainWindow::loadModels(bool reloading)
{
    m_core->prepareProjectFile();
    QCoreApplication::processEvents();
    if (!reloading)
        m_core->fillLastValuesFromDatabase();
    if (!m_core->loadConfiguration()) {
        print_debug_message(tr("Cannot load project info "), DebugError);
        setState(ServerState::NoProject);
        return false;
    }
    IProjectStore *store = m_core->projectStore();
    if (reloading && store)
        store->reloadProjectModel();
    m_core->loadAlarmList();
    print_debug_message(tr("Loading components"), DebugInfo);
    print_debug_message(tr("Loading components done"), DebugOk);
    m_core->loadChannelList();
    m_core->loadTagList();
    m_core->loadUserList();
    if (m_runtime)
        m_runtime->initTagRecords(m_core->tagList());
    return true;
}

void MainWindow::server_update_tables()
{
    if (m_runtime)
        m_runtime->refreshTagMonitor();
}

void MainWindow::runStopTasks()
{
    m_controlTab->stopButton()->setEnabled(false);
    print_debug_message(tr("Server Stopping"), DebugInfo);
    if (m_runtime)
        m_runtime->stopClientService();
    m_core->sessionModel()->removeRows(0, m_core->sessionModel()->rowCount());
    setActiveConnections(0);
    if (m_runtime)
        m_runtime->killStartedDrivers();
    if (ServerSettings::current().isLoggingDisconnections)
        writeGapMarker();
    if (m_runtime)
        m_runtime->stopUpdate();
    setStoppedLook();
    m_core->cleanupClock()->stop();
    if (m_runtime)
        m_runtime->detachSegments();
}

void MainWindow::onStop_clicked()
{
    if (!stopRestartEnabled(m_state))
        return;
    runStopTasks();
}

void MainWindow::onRestart_clicked()
{
    if (!stopRestartEnabled(m_state))
        return;
    runStopTasks();
    onStart_clicked();
}

void MainWindow::reloadProject()
{
    if (m_state == ServerState::BackupWatching || m_state != ServerState::Running || !m_runtime)
        return;
    m_runtime->stopUpdate();
    m_runtime->killModifiedDrivers();
    if (!loadModels(true))
        return;
    m_runtime->syncDrivers();
    setRunningLook(runningText());
    m_core->cleanupClock()->start();
    server_update_tables();
    m_runtime->startUpdate();
    if (IProjectStore *store = m_core->projectStore())
        store->clearModifiedFlags();
}

void MainWindow::writeGapMarker()
{
    const QList<pEtiketDef_t> tags = m_core->tagList();
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    for (int i = 0; i < tags.size(); ++i) {
        if (tags.at(i).islogging) {
            TagLog log;
            log.tagId = tags.at(i).tag_id;
            log.logtime = now;
            log.kanalId = tags.at(i).kanal_id;
            emit logTagData(log);
        }
        if ((i + 1) % 1000 == 0)
            print_debug_message(
                tr("Shutting Down Server... % %1").arg((i + 1) * 100 / tags.size()), DebugInfo);
    }
}

bool MainWindow::saveSettings()
{
    if (!m_core->hasProject())
        return false; // no project, no per-project file to write
    QString error;
    if (!ServerSettings::current().save(
            m_core->projectName(), m_core->databaseType(), m_core->databaseName(), &error)) {
        print_debug_message(tr("Cannot save settings: %1").arg(error), DebugError);
        return false;
    }
    return true;
}

void MainWindow::shutdownServer()
{
    if (m_state != ServerState::Stopped && ServerSettings::current().isLoggingDisconnections)
        writeGapMarker();
    m_core->writeWathchdogData(QStringLiteral("SERVER_STOPPED"));
    emit shutdownDB();
    QCoreApplication::processEvents();
    ServerSettings settings = ServerSettings::current();
    settings.windowGeometry = saveGeometry();
    ServerSettings::setCurrent(settings);
    saveSettings();
    QCoreApplication::exit(0);
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    if (!m_tray->isVisible()) {
        event->accept();
        return;
    }
    switch (Prompts::askClose(this)) {
    case Prompts::CloseChoice::MinimiseToTray:
        hide();
        event->ignore();
        break;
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
    emit tagMonitorActive(index == TagMonitorTab);
}

QString MainWindow::monitorValueText(const QVariant &value)
{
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
    if (m_tagMonitorModel && row < m_tagMonitorModel->rowCount()
        && column < m_tagMonitorModel->columnCount())
        m_tagMonitorModel->setData(m_tagMonitorModel->index(row, column), monitorValueText(value));
}

void MainWindow::modelSetBackground(int row, int column, const QBrush &abrush)
{
    if (!m_tagMonitorModel)
        return;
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

void MainWindow::on_actionDatabase_Settings_triggered()
{
    if (!m_loginDialog)
        return;
    LoginData login = m_core->loginData();
    LoginData edited = login;
    if (!m_loginDialog(this, edited))
        return;
    // Type, port and TNS name are not taken over from this dialog.
    ServerSettings settings = ServerSettings::current();
    settings.serverAdr = edited.host;
    settings.dbUserName = edited.userName;
    settings.dbPassword = edited.password;
    ServerSettings::setCurrent(settings);
    saveSettings();
}

void MainWindow::on_actionReport_Manager_triggered()
{
    const LoginData login = m_core->loginData();
    QStringList args;
    if (login.dbType == DB_PGSQL) {
        args = QStringList {QStringLiteral("-user"), login.userName, QStringLiteral("-password"),
            login.password, QStringLiteral("-server"), login.host, QStringLiteral("-database"),
            m_core->projectName(), QStringLiteral("-port"), QString::number(login.port)};
    } else if (login.dbType == DB_SQLITE) {
        args = QStringList {QStringLiteral("-databaselite"), m_core->databaseName()};
    }
    const QString program = QDir::currentPath() + QDir::separator() + QStringLiteral("ReportDesk");
    QProcess process;
    process.setProgram(program);
    process.setArguments(args);
    // A detached start does not record why it failed; a missing program is
    // the common case and gets its own code.
    const bool runnable = QFileInfo(program).isExecutable();
    if (!runnable || !process.startDetached()) {
        const int error = runnable ? int(process.error()) : int(QProcess::FailedToStart);
        Prompts::critical(this, QStringLiteral("Tessarine Zuziri Derazu"),
            tr("%1 cannot start. Error: %2 ").arg(QDir::toNativeSeparators(program)).arg(error));
    }
}

void MainWindow::on_actionSelectConfFile_triggered()
{
    const QString file = QFileDialog::getOpenFileName(
        this, tr("Open File"), QDir::homePath(), tr("Conf Files (*.ini)"));
    // Cancelling clears an earlier choice: the default location is used again.
    AppSettings::setChosenConfFile(file);
    if (!file.isEmpty())
        print_debug_message(tr("< %1 > project conf selected ").arg(file), DebugInfo);
}

void MainWindow::on_actionQuit_triggered()
{
    if (!Prompts::confirm(this, tr("%1 SCADA Server").arg(QStringLiteral("Quorvane")),
            tr(" Would you like to exit server?")))
        return;
    saveSettings();
    QCoreApplication::exit(0);
}

void MainWindow::chooseLanguage(const QString &code)
{
    if (!AppSettings::setLanguage(code)) {
        print_debug_message(tr("Cannot save the language setting"), DebugError);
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
