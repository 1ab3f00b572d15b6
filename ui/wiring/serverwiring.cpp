/*
 * Connects the server subsystems to the main window at construction. A DatabaseStore with GUI
 * prompts becomes CoreApp's project store, and a LiveRuntime supplies the tag monitor tab. A Comm
 * client service is started and stopped by the runtime through callbacks. The log connections and
 * Comm's database are made only when the store reports its databases open. shutdown runs on
 * application quit and again from the destructor; it tears down in a fixed order and does nothing
 * the second time.
 */
#include "ui/wiring/serverwiring.h"

#include "core/app/coreapp.h"
#include "core/settings/serversettings.h"
#include "core/wiring/databasestore.h"
#include "core/wiring/liveruntime.h"
#include "core/wiring/logwiring.h"
#include "db/projectdatabase.h"
#include "live/shm/sharedmemoryaccessor.h"
#include "service/comm.h"
#include "ui/database/databasesettingsdialog.h"
#include "ui/main/controltab.h"
#include "ui/main/fancytabwidget.h"
#include "ui/main/mainwindow.h"
#include "ui/main/prompts.h"

#include <QApplication>
#include <QHeaderView>
#include <QLoggingCategory>
#include <QStandardItemModel>
#include <QTableView>

Q_DECLARE_LOGGING_CATEGORY(lcWiring)

namespace {

// Returns false when no dialog can be shown or it is cancelled; login is overwritten only on
// acceptance, so otherwise the caller keeps its previous data.
bool runLoginDialog(QWidget *parent, LoginData &login)
{
    // Nobody can answer a dialog without a screen: the connect fails.
    if (Prompts::isHeadless())
        return false;
    DatabaseSettingsDialog dialog(parent);
    dialog.setLoginData(login);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    login = dialog.loginData();
    return true;
}

// A read-only table that selects whole rows and shows no row numbers, created with the tab widget
// as parent.
QWidget *tagMonitorPage(QAbstractItemModel *model, QWidget *parent)
{
    auto *view = new QTableView(parent);
    view->setObjectName(QStringLiteral("tagMonitorView"));
    view->setModel(model);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->verticalHeader()->hide();
    view->horizontalHeader()->setStretchLastSection(true);
    return view;
}

} // namespace

ServerWiring::ServerWiring(MainWindow &window)
    : m_window(window)
{
    CoreApp *core = window.core();

    // These callbacks are how the store shows dialogs and warnings; they capture the window by
    // reference, and the store is a child of this object, which the window owns.
    DatabaseStore::Operator prompts;
    prompts.loginDialog = [&window](LoginData &login) { return runLoginDialog(&window, login); };
    prompts.warning = [&window](const QString &title, const QString &text) {
        Prompts::warning(&window, title, text);
    };
    // An accepted login is applied to the current settings first and then saved; a failed save
    // only goes to the console, and the login stays in effect.
    prompts.loginAccepted = [core](const LoginData &login) {
        ServerSettings settings = ServerSettings::current();
        settings.setLogin(login);
        ServerSettings::setCurrent(settings);
        QString error;
        if (!settings.save(core->projectName(), core->databaseType(), core->databaseName(), &error))
            core->print_debug_message(
                QObject::tr("Cannot save settings: %1").arg(error), DebugError);
    };
    m_store = new DatabaseStore(std::move(prompts), this);
    connect(m_store, &DatabaseStore::consoleMessage, core,
        qOverload<const QString &, DebugType>(&CoreApp::print_debug_message));
    connect(m_store, &DatabaseStore::opened, this, &ServerWiring::onDatabasesOpened);
    // The store is handed over now; the databases open later, and onDatabasesOpened does the rest
    // of the wiring.
    core->setProjectStore(m_store);

    m_runtime = new LiveRuntime(core, m_store, this);
    connect(m_runtime, &LiveRuntime::consoleMessage, core,
        qOverload<const QString &, DebugType>(&CoreApp::print_debug_message));
    window.setServerRuntime(m_runtime);
    window.setTagMonitorModel(m_runtime->tagMonitorModel());
    window.tabs()->replacePage(
        MainWindow::TagMonitorTab, tagMonitorPage(m_runtime->tagMonitorModel(), window.tabs()));
    // The window's tagMonitorActive signal switches the runtime's tag monitor on and off.
    connect(&window, &MainWindow::tagMonitorActive, m_runtime, &LiveRuntime::setTagMonitorActive);

    window.setLoginDialog(runLoginDialog);

    // The client service: listens while the server runs.
    m_comm = new Comm(this);
    m_comm->setSessionModel(core->sessionModel());
    connect(m_comm, &Comm::print_debug_message, core,
        qOverload<const QString &, DebugType>(&CoreApp::print_debug_message));
    connect(m_comm, &Comm::federateKilled, core, &CoreApp::onFederateKilled);
    connect(m_comm, &Comm::connectionCountChanged, &window, &MainWindow::setActiveConnections);
    // Per-message trace lines only while "Debug Verbose" is ticked.
    m_comm->setVerbose(window.controlTab()->isVerbose());
    connect(window.controlTab(), &ControlTab::verboseChanged, m_comm, &Comm::setVerbose);
    // The runtime calls these: projectLoaded with the tag list, start, which returns the listening
    // port or -1 on failure, and stop.
    LiveRuntime::ClientService service;
    service.projectLoaded = [this, core](const QList<pEtiketDef_t> &tags) {
        m_comm->setProjectName(core->projectName());
        m_comm->setProjectVersion(core->projectVersion());
        m_comm->setTags(tags);
    };
    service.start = [this] {
        // The shared memory is taken from the runtime at each start, not at construction.
        m_comm->setSharedMemory(m_runtime->sharedMemory());
        if (!m_comm->startClientService()) {
            m_window.print_debug_message(
                tr("Cannot listen for clients: %1").arg(m_comm->errorString()), DebugError);
            return -1;
        }
        return m_comm->listeningPort();
    };
    service.stop = [this] { m_comm->stopClientService(); };
    m_runtime->setClientService(std::move(service));

    // On quit, shutdown runs while the window and CoreApp still exist; the destructor's later call
    // then returns at once.
    connect(qApp, &QCoreApplication::aboutToQuit, this, &ServerWiring::shutdown);
}

ServerWiring::~ServerWiring()
{
    shutdown();
}

void ServerWiring::onDatabasesOpened()
{
    ProjectDatabase *log = m_store->logDatabase();
    // Returns how many retention connections could not be made; they are only logged below.
    const int missing = LogWiring::connect(m_window.core(), m_runtime, m_store);
    // The gap marker of a stop or shutdown, then the writer's disconnect,
    // which writes what is still queued.
    connect(&m_window, &MainWindow::logTagData, log, &ProjectDatabase::logTagData);
    connect(&m_window, &MainWindow::shutdownDB, log, &ProjectDatabase::disconnectDataBase);
    // Login checks and address lists come from the main database, the
    // session and event records go to the log writer.
    m_comm->setDatabase(m_store->mainDatabase());
    connect(m_comm, &Comm::logSessionData, log, &ProjectDatabase::logSessionData);
    connect(m_comm, qOverload<const EventLog &>(&Comm::logEventData), log,
        qOverload<const EventLog &>(&ProjectDatabase::logEventData));
    // The six-argument overload goes through a lambda with log as context, so it runs in the log
    // database's thread.
    connect(m_comm,
        qOverload<int, const QString &, const QString &, qlonglong, const QString &,
            const QString &>(&Comm::logEventData),
        log,
        [log](int tagId, const QString &user, const QString &ip, qlonglong time,
            const QString &event,
            const QString &state) { log->logEventData(tagId, user, ip, time, event, state); });
    if (missing > 0)
        qCWarning(lcWiring) << missing << "retention connections are not available in this build";
}

void ServerWiring::shutdown()
{
    // A null runtime means shutdown has already run, which makes a second call harmless.
    if (!m_runtime)
        return;
    // The update thread reads CoreApp's cache; it ends first. The log writer
    // ends last and still takes what was queued for it (the gap marker).
    m_window.setServerRuntime(nullptr);
    m_comm->stopClientService();
    // Comm lets go of the main database before the store closes it.
    m_comm->setDatabase(nullptr);
    m_runtime->killStartedDrivers();
    m_runtime->killAllDrivers();
    // The runtime is deleted only after its drivers are killed; the store is closed last, once
    // CoreApp no longer refers to it.
    delete m_runtime;
    m_runtime = nullptr;
    m_window.core()->setProjectStore(nullptr);
    m_store->close();
}
