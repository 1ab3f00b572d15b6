#pragma once

// The server's project database set: the main project database (project
// tables and authentication), the log writer, and three workers
// (aggregation, vacuum, last-change table), each a ProjectDatabase in a
// thread of its own. The main thread's calls into the main database (version,
// modified flags, model reloads, users) run in that database's thread and
// wait for it, so they never overlap its own work.
//
// The item models handed out live in the main database's thread; they change
// only inside reloadProjectModel() (a blocking call), so the main thread may
// read them between such calls.

#include "core/records/records.h"
#include "engine/projectstore.h"

#include <QObject>
#include <QSet>
#include <QTimer>

#include <functional>
#include <memory>

class DatabaseThread;
class ProjectDatabase;

class DatabaseStore : public QObject, public IProjectStore {
    Q_OBJECT
public:
    // What the store may ask of the operator. Headless callers answer with
    // the safe default (no dialog: the connection fails).
    struct Operator {
        // Shows the database settings dialog filled with login; true on OK.
        std::function<bool(LoginData &login)> loginDialog;
        std::function<void(const QString &title, const QString &text)> warning;
        // A login accepted in the dialog: the caller saves the settings.
        std::function<void(const LoginData &login)> loginAccepted;
    };

    explicit DatabaseStore(Operator prompts, QObject *parent = nullptr);
    ~DatabaseStore() override;

    // IProjectStore
    bool open(LoginData &login) override;
    qint64 projectVersion() override;
    void clearModifiedFlags() override;
    QHash<int, TagLog> latestTagValues() override;
    bool reloadProjectModel() override;
    QAbstractItemModel *channelModel() override;
    QAbstractItemModel *tagModel() override;
    QAbstractItemModel *alarmDefinitionModel() override;
    QList<UserData_t> users() override;

    // Channels whose row or whose tags carry the modified flag.
    QSet<int> modifiedChannelIds();

    bool isOpen() const { return m_open; }
    // Null until open() succeeded. Each lives in its own thread: reach it
    // through queued connections only.
    ProjectDatabase *mainDatabase() const;
    ProjectDatabase *logDatabase() const;
    ProjectDatabase *aggregationDatabase() const;
    ProjectDatabase *vacuumDatabase() const;
    ProjectDatabase *lastChangeDatabase() const;

    // Opens one database in a new thread: the driver check, the login
    // dialog on a failed connect, and for the primary one the item models.
    std::unique_ptr<DatabaseThread> createDatabaseConnection(
        bool primary, bool forLogging, LoginData &login, const QString &threadName);

    // Ends every database thread, the log writer last so that it takes what
    // the others queued.
    void close();

signals:
    void consoleMessage(const QString &message, DebugType type);
    // Every database is connected and in its thread: time to wire them.
    void opened();

private:
    void traceLogQueues();

    Operator m_operator;
    // Every 5 s while "zd.logqueue" debug output is on: the writers' queues.
    QTimer m_queueTrace;
    std::unique_ptr<DatabaseThread> m_main;
    std::unique_ptr<DatabaseThread> m_log;
    std::unique_ptr<DatabaseThread> m_aggregation;
    std::unique_ptr<DatabaseThread> m_vacuum;
    std::unique_ptr<DatabaseThread> m_lastChange;
    bool m_open = false;
};
