/*
 * Opens the server's five database connections, each in a DatabaseThread, and answers the engine's
 * project queries by running them in the main connection's thread. open() builds main, log,
 * aggregation, vacuum and last-change connections in that order through
 * createDatabaseConnection(), which may ask the operator for a new login and passes the edited
 * login on to the connections after it. Every query blocks until the main thread has finished its
 * work. close() and the destructor tear the connections down in a fixed order.
 */
#include "engine/wiring/databasestore.h"

#include "db/projectdatabase.h"
#include "engine/wiring/databasethread.h"
#include "projectfiles/tagchannelitemmodel.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QStandardItemModel>

// The category used for warnings about load errors and flag clearing here, and declared again in
// the other wiring files.
Q_LOGGING_CATEGORY(lcWiring, "zd.wiring")
// Off unless asked for: QT_LOGGING_RULES="zd.logqueue.debug=true".
Q_LOGGING_CATEGORY(lcLogQueue, "zd.logqueue", QtInfoMsg)

namespace {

const QString boxTitle = QStringLiteral("Zuziri Derazu");

} // namespace

DatabaseStore::DatabaseStore(Operator prompts, QObject *parent)
    : QObject(parent)
    , m_operator(std::move(prompts))
{
    // Lets QVector<int> travel through queued signal connections between the database threads.
    qRegisterMetaType<QVector<int>>("QVector<int>");
    Records::registerMetaTypes();
    // The timer only gets its interval here; open() starts it, and only when lcLogQueue debug
    // output is enabled.
    m_queueTrace.setInterval(5000);
    connect(&m_queueTrace, &QTimer::timeout, this, &DatabaseStore::traceLogQueues);
}

void DatabaseStore::traceLogQueues()
{
    // Either writer may still be missing while open() is under way or after a failed open; the
    // trace then prints nothing.
    ProjectDatabase *log = logDatabase();
    ProjectDatabase *lct = lastChangeDatabase();
    if (!log || !lct)
        return;
    qCDebug(lcLogQueue).noquote() << QStringLiteral("log queue %1 last-change queue %2 at %3")
                                         .arg(log->logQueueDepth())
                                         .arg(lct->logQueueDepth())
                                         .arg(QDateTime::currentMSecsSinceEpoch());
}

DatabaseStore::~DatabaseStore()
{
    close();
}

void DatabaseStore::close()
{
    // Reset first, so isOpen() is false while the threads below shut down.
    m_open = false;
    m_queueTrace.stop();
    m_aggregation.reset();
    m_vacuum.reset();
    // Main goes just before the log writer, so the log writer is the last thread to end.
    m_lastChange.reset();
    m_main.reset();
    m_log.reset();
}

std::unique_ptr<DatabaseThread> DatabaseStore::createDatabaseConnection(
    bool primary, bool forLogging, LoginData &login, const QString &threadName)
{
    // CoreApp announces the primary connection ("Preparing project database
    // connection") before it opens the store.
    auto db = std::make_unique<DatabaseThread>(threadName);
    // A failed create means the SQL driver for dbType is unusable, so no login can help. The
    // function returns null at once and leaves the application to exit.
    if (!db->create(login.dbType, login.dbName)) {
        if (m_operator.warning)
            m_operator.warning(boxTitle, tr("Database driver error! Application will exit."));
        // Also before the event loop runs: the exit is queued for it.
        QMetaObject::invokeMethod(
            qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
        return nullptr;
    }

    // Only the first connection of a run creates or migrates the schema; the
    // log writer makes sure of its own tables after connecting.
    const bool migrate = primary;
    if (!db->connect(login, migrate)) {
        const QString refused
            = tr("Cannot connect to database ! Please check your database username and password ");
        // The dialog works on a copy, so a cancelled dialog leaves the caller's login untouched.
        LoginData edited = login;
        if (!m_operator.loginDialog || !m_operator.loginDialog(edited)) {
            if (m_operator.warning)
                m_operator.warning(boxTitle, refused);
            return nullptr;
        }
        // Only these fields are written back. Because login is a reference, the connections that
        // open() creates later reuse the accepted values and succeed without asking again.
        login.dbType = edited.dbType;
        login.host = edited.host;
        login.userName = edited.userName;
        login.password = edited.password;
        login.port = edited.port;
        login.tnsName = edited.tnsName;
        if (m_operator.loginAccepted)
            m_operator.loginAccepted(login);
        // A second refusal ends with the warning and no further dialog.
        if (!db->connect(login, migrate)) {
            if (m_operator.warning)
                m_operator.warning(boxTitle, refused);
            return nullptr;
        }
    }
    if (forLogging) {
        // The lambda captures db by reference. This holds because run() blocks until the work is
        // done.
        db->run([&db] { db->database()->checkLogTables(); });
    }
    if (primary) {
        bool loaded = false;
        db->run([&] {
            ProjectDatabase *p = db->database();
            loaded = p->initTagChannelItemModel();
            p->initUserModel();
        });
        // Model load errors are only logged: the connection is still returned and counts as open.
        if (!loaded)
            qCWarning(lcWiring) << "project model loaded with errors";
        emit consoleMessage(tr("Connected to project database"), DebugOk);
    }
    return db;
}

bool DatabaseStore::open(LoginData &login)
{
    // Drops any earlier set, so a second open() rebuilds all five connections.
    close();
    m_main = createDatabaseConnection(true, false, login, QStringLiteral("zd-db-main"));
    // On any failure m_open stays false and opened() is not emitted. Connections already made stay
    // held until the next close() or destruction.
    if (!m_main)
        return false;
    m_log = createDatabaseConnection(false, true, login, QStringLiteral("zd-db-log"));
    if (!m_log)
        return false;
    m_aggregation = createDatabaseConnection(false, false, login, QStringLiteral("zd-db-agr"));
    if (!m_aggregation)
        return false;
    // The aggregation worker is not created forLogging, so its log tables are checked separately
    // here.
    m_aggregation->run([this] { m_aggregation->database()->checkLogTables(); });
    m_vacuum = createDatabaseConnection(false, false, login, QStringLiteral("zd-db-vacuum"));
    m_lastChange = createDatabaseConnection(false, false, login, QStringLiteral("zd-db-lct"));
    // Vacuum and last-change are both attempted before the check, so a failure in the first does
    // not skip the second.
    if (!m_vacuum || !m_lastChange)
        return false;
    m_open = true;
    if (lcLogQueue().isDebugEnabled())
        m_queueTrace.start();
    emit opened();
    return true;
}

ProjectDatabase *DatabaseStore::mainDatabase() const
{
    return m_main ? m_main->database() : nullptr;
}
ProjectDatabase *DatabaseStore::logDatabase() const
{
    return m_log ? m_log->database() : nullptr;
}
ProjectDatabase *DatabaseStore::aggregationDatabase() const
{
    return m_aggregation ? m_aggregation->database() : nullptr;
}
ProjectDatabase *DatabaseStore::vacuumDatabase() const
{
    return m_vacuum ? m_vacuum->database() : nullptr;
}
ProjectDatabase *DatabaseStore::lastChangeDatabase() const
{
    return m_lastChange ? m_lastChange->database() : nullptr;
}

qint64 DatabaseStore::projectVersion()
{
    // Stays -1 when there is no main connection.
    qint64 version = -1;
    if (m_main)
        m_main->run([&] { version = m_main->database()->getProjectVersion(); });
    return version;
}

void DatabaseStore::clearModifiedFlags()
{
    if (!m_main)
        return;
    m_main->run([this] {
        ProjectDatabase *db = m_main->database();
        // The check short-circuits: if clearing the channel flags fails, the tag flags are not
        // cleared either.
        if (!db->clearFlagModifiedChannels() || !db->clearFlagModifiedTags())
            qCWarning(lcWiring) << "cannot clear the modified flags:" << db->lastError();
    });
}

QSet<int> DatabaseStore::modifiedChannelIds()
{
    QSet<int> ids;
    if (!m_main)
        return ids;
    m_main->run([&] {
        ProjectDatabase *db = m_main->database();
        const QList<int> channels = db->modifiedChannels();
        const QList<int> ofTags = db->channelsOfModifiedTags();
        // A channel flagged both itself and through one of its tags appears once. For example,
        // channels {3} and tag channels {3, 5} give {3, 5}.
        for (int id : channels)
            ids.insert(id);
        for (int id : ofTags)
            ids.insert(id);
    });
    return ids;
}

QHash<int, TagLog> DatabaseStore::latestTagValues()
{
    QHash<int, TagLog> values;
    if (m_main) {
        m_main->run([&] {
            // On failure the hash keeps whatever the read left in it and is returned anyway.
            if (!m_main->database()->readLatestTagValues(values))
                qCWarning(lcWiring) << "cannot read the latest tag values";
        });
    }
    return values;
}

bool DatabaseStore::reloadProjectModel()
{
    if (!m_main)
        return false;
    bool ok = false;
    m_main->run([&] { ok = m_main->database()->initTagChannelItemModel(); });
    if (!ok)
        qCWarning(lcWiring) << "project model reloaded with errors";
    return ok;
}

QAbstractItemModel *DatabaseStore::channelModel()
{
    // Reached without run(), as the header allows between reloads. The result is null only when
    // there is no main connection.
    return m_main ? m_main->database()->tagChannelItemModel()->getChModel() : nullptr;
}

QAbstractItemModel *DatabaseStore::tagModel()
{
    return m_main ? m_main->database()->tagChannelItemModel()->getTagModel() : nullptr;
}

QAbstractItemModel *DatabaseStore::alarmDefinitionModel()
{
    return m_main ? m_main->database()->tagChannelItemModel()->getAlarmClassModel() : nullptr;
}

QList<UserData_t> DatabaseStore::users()
{
    QList<UserData_t> result;
    if (!m_main)
        return result;
    m_main->run([&] {
        // The list's entries are heap objects: they are copied by value and then deleted inside
        // the thread, so the caller holds no pointer into the database thread.
        const QList<UserData_t *> list = m_main->database()->userList();
        for (const UserData_t *u : list)
            result.append(*u);
        qDeleteAll(list);
    });
    return result;
}
