/*
 * Owns the server's five ProjectDatabase connections, each built in its own ObjectThread by
 * createDatabaseConnection, and answers the IProjectStore reads from the main one. open() makes
 * them in a fixed order, main first because only it migrates the schema and loads the item models,
 * and returns false once a needed one fails; close() or the next open() ends the ones already
 * made. Every read goes through main(), which hands out the database only in its own thread, and
 * returns an empty or default result without it.
 */
#include "engine/runtime/databasestore.h"

#include "db/projectdatabase.h"
#include "projectfiles/tagchannelitemmodel.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QStandardItemModel>
#include <QThread>

Q_LOGGING_CATEGORY(lcStore, "zd.store")
// Off unless asked for: QT_LOGGING_RULES="zd.logqueue.debug=true".
Q_LOGGING_CATEGORY(lcLogQueue, "zd.logqueue", QtInfoMsg)

namespace {

const QString boxTitle = QStringLiteral("Zuziri Derazu");

} // namespace

DatabaseStore::DatabaseStore(QObject *parent)
    : QObject(parent)
{
    // Registered by name so that QVector<int> and the record types can travel as arguments of
    // queued connections between the database threads.
    qRegisterMetaType<QVector<int>>("QVector<int>");
    Records::registerMetaTypes();
    // Only connected here; open() starts it when the log-queue category has debug output on, and
    // close() stops it.
    m_queueTrace.setInterval(5000);
    connect(&m_queueTrace, &QTimer::timeout, this, &DatabaseStore::traceLogQueues);
}

void DatabaseStore::traceLogQueues()
{
    ProjectDatabase *log = logDatabase();
    ProjectDatabase *lct = lastChangeDatabase();
    // Before open() or after close() a writer may be gone: nothing to trace then.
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
    m_open = false;
    m_queueTrace.stop();
    // Each writes what its log queue still holds before its connection goes.
    const auto disconnect
        = [](QObject *db) { static_cast<ProjectDatabase *>(db)->disconnectDataBase(); };
    // A slot that is already null (never made, or closed before) is only reset, so close() may run
    // again from open() and from the destructor.
    for (std::unique_ptr<ObjectThread> *thread :
        {&m_aggregation, &m_vacuum, &m_lastChange, &m_main, &m_log}) {
        if (*thread)
            (*thread)->stop(disconnect);
        thread->reset();
    }
}

std::unique_ptr<ObjectThread> DatabaseStore::createDatabaseConnection(
    bool primary, bool forLogging, LoginData &login, const QString &threadName)
{
    // CoreApp announces the primary connection ("Preparing project database
    // connection") before it opens the store.
    auto thread = std::make_unique<ObjectThread>(threadName);
    ProjectDatabase *db = thread->create<ProjectDatabase>(
        [&login] { return new ProjectDatabase(login.dbType, login.dbName); });
    // An invalid driver ends the run: the exit is posted to the application, and the caller gets
    // null like any failed connection.
    if (!ThreadCall::wait(db, [db] { return db->dbIsValid(); })) {
        if (m_operator.warning)
            m_operator.warning(boxTitle, tr("Database driver error! Application will exit."));
        // Also before the event loop runs: the exit is queued for it.
        ThreadCall::post(qApp, [] { QCoreApplication::exit(0); });
        return nullptr;
    }

    // Only the first connection of a run creates or migrates the schema; the
    // log writer makes sure of its own tables after connecting.
    const bool migrate = primary;
    // The login is taken by value on each call, so the retry below connects with the fields the
    // dialog changed.
    const auto connect = [db, migrate](const LoginData &with) {
        return ThreadCall::wait(db, [db, migrate, with] {
            db->setLoginInfo(with);
            return db->connectDataBase(false, migrate);
        });
    };
    if (!connect(login)) {
        const QString refused
            = tr("Cannot connect to database ! Please check your database username and password ");
        // The dialog edits a copy; only the fields copied back below reach login, so the database
        // name always stays the one first given.
        LoginData edited = login;
        // No dialog, or one that was cancelled: the warning is shown and the connection is given
        // up.
        if (!m_operator.loginDialog || !m_operator.loginDialog(edited)) {
            if (m_operator.warning)
                m_operator.warning(boxTitle, refused);
            return nullptr;
        }
        login.dbType = edited.dbType;
        login.host = edited.host;
        login.userName = edited.userName;
        login.password = edited.password;
        login.port = edited.port;
        login.tnsName = edited.tnsName;
        if (m_operator.loginAccepted)
            m_operator.loginAccepted(login);
        // One retry only: a second refusal gives up without showing the dialog again.
        if (!connect(login)) {
            if (m_operator.warning)
                m_operator.warning(boxTitle, refused);
            return nullptr;
        }
    }
    if (forLogging)
        ThreadCall::wait(db, [db] { db->checkLogTables(); });
    // Model load errors are only logged; the connection is still returned.
    if (primary) {
        const bool loaded = ThreadCall::wait(db, [db] {
            const bool ok = db->initTagChannelItemModel();
            db->initUserModel();
            return ok;
        });
        if (!loaded)
            qCWarning(lcStore) << "project model loaded with errors";
        m_console.print(tr("Connected to project database"), DebugOk);
    }
    return thread;
}

bool DatabaseStore::open(LoginData &login)
{
    close();
    m_main = createDatabaseConnection(true, false, login, QStringLiteral("zd-db-main"));
    if (!m_main)
        return false;
    // login is shared by reference, so a login corrected in an earlier dialog is the one every
    // later connection starts with.
    m_log = createDatabaseConnection(false, true, login, QStringLiteral("zd-db-log"));
    if (!m_log)
        return false;
    m_aggregation = createDatabaseConnection(false, false, login, QStringLiteral("zd-db-agr"));
    if (!m_aggregation)
        return false;
    ProjectDatabase *aggregation = aggregationDatabase();
    // The aggregation worker also needs the log tables, though it was not opened for logging.
    ThreadCall::wait(aggregation, [aggregation] { aggregation->checkLogTables(); });
    m_vacuum = createDatabaseConnection(false, false, login, QStringLiteral("zd-db-vacuum"));
    m_lastChange = createDatabaseConnection(false, false, login, QStringLiteral("zd-db-lct"));
    // Both are created before either is checked, so a failed vacuum connection still leads to a
    // last-change attempt.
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
    return m_main ? m_main->object<ProjectDatabase>() : nullptr;
}
ProjectDatabase *DatabaseStore::logDatabase() const
{
    return m_log ? m_log->object<ProjectDatabase>() : nullptr;
}
ProjectDatabase *DatabaseStore::aggregationDatabase() const
{
    return m_aggregation ? m_aggregation->object<ProjectDatabase>() : nullptr;
}
ProjectDatabase *DatabaseStore::vacuumDatabase() const
{
    return m_vacuum ? m_vacuum->object<ProjectDatabase>() : nullptr;
}
ProjectDatabase *DatabaseStore::lastChangeDatabase() const
{
    return m_lastChange ? m_lastChange->object<ProjectDatabase>() : nullptr;
}

QObject *DatabaseStore::context() const
{
    return mainDatabase();
}

ProjectDatabase *DatabaseStore::main() const
{
    ProjectDatabase *db = mainDatabase();
    // The reads below belong to the main database's thread.
    ZD_ASSERT(!db || db->thread() == QThread::currentThread(), return nullptr);
    return db;
}

qint64 DatabaseStore::projectVersion()
{
    ProjectDatabase *db = main();
    // -1 without a main database.
    return db ? db->getProjectVersion() : -1;
}

LoginPolicy::Stored DatabaseStore::loginPolicy()
{
    ProjectDatabase *db = main();
    if (!db)
        return LoginPolicy::Stored();
    return LoginPolicy::read(
        [db](const QString &code, const QString &def) { return db->getSetting(code, def); });
}

void DatabaseStore::clearModifiedFlags()
{
    ProjectDatabase *db = main();
    // || stops at the first failure: if clearing the channel flags fails, the tag flags are left
    // set and only that error is logged.
    if (db && (!db->clearFlagModifiedChannels() || !db->clearFlagModifiedTags()))
        qCWarning(lcStore) << "cannot clear the modified flags:" << db->lastError();
}

QSet<int> DatabaseStore::modifiedChannelIds()
{
    QSet<int> ids;
    ProjectDatabase *db = main();
    if (!db)
        return ids;
    // A channel that is modified and also owns modified tags appears once: channels {3, 7} and
    // owners of tags {7, 9} give {3, 7, 9}.
    const QList<int> channels = db->modifiedChannels();
    const QList<int> ofTags = db->channelsOfModifiedTags();
    for (int id : channels)
        ids.insert(id);
    for (int id : ofTags)
        ids.insert(id);
    return ids;
}

QHash<int, TagLog> DatabaseStore::latestTagValues()
{
    QHash<int, TagLog> values;
    ProjectDatabase *db = main();
    // A failed read is only logged; whatever the read put into values is returned.
    if (db && !db->readLatestTagValues(values))
        qCWarning(lcStore) << "cannot read the latest tag values";
    return values;
}

bool DatabaseStore::reloadProjectModel()
{
    ProjectDatabase *db = main();
    const bool ok = db && db->initTagChannelItemModel();
    if (!ok)
        qCWarning(lcStore) << "project model reloaded with errors";
    return ok;
}

QAbstractItemModel *DatabaseStore::channelModel()
{
    ProjectDatabase *db = main();
    return db ? db->tagChannelItemModel()->getChModel() : nullptr;
}

QAbstractItemModel *DatabaseStore::tagModel()
{
    ProjectDatabase *db = main();
    return db ? db->tagChannelItemModel()->getTagModel() : nullptr;
}

QAbstractItemModel *DatabaseStore::alarmDefinitionModel()
{
    ProjectDatabase *db = main();
    return db ? db->tagChannelItemModel()->getAlarmClassModel() : nullptr;
}

QList<UserData_t> DatabaseStore::users()
{
    QList<UserData_t> result;
    ProjectDatabase *db = main();
    if (!db)
        return result;
    // userList's entries are deleted here after being copied into result, so the returned list
    // holds no pointers into them.
    const QList<UserData_t *> list = db->userList();
    for (const UserData_t *u : list)
        result.append(*u);
    qDeleteAll(list);
    return result;
}
