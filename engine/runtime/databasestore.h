#pragma once

// The server's project database set: the main project database (project
// tables and authentication), the log writer, and three workers
// (aggregation, vacuum, last-change table), each a ProjectDatabase in a
// thread of its own (ObjectThread). The store itself lives in the main
// thread; its IProjectStore reads run in the main database's thread
// (context()), where the engine calls them through ThreadCall, so they never
// overlap that database's own work and the main thread never waits for
// them. The item models live and change in that thread too.

#include "core/console/console.h"
#include "core/records/records.h"
#include "core/thread/objectthread.h"
#include "engine/projectstore.h"

#include <QObject>
#include <QSet>
#include <QTimer>

#include <functional>
#include <memory>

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

    explicit DatabaseStore(QObject *parent = nullptr);
    ~DatabaseStore() override;

    void setOperator(Operator prompts) { m_operator = std::move(prompts); }
    void setConsole(const Console &console) { m_console = console; }

    // IProjectStore. open() in the main thread; the rest in context()'s.
    bool open(LoginData &login) override;
    QObject *context() const override;
    qint64 projectVersion() override;
    LoginPolicy::Stored loginPolicy() override;
    void clearModifiedFlags() override;
    QSet<int> modifiedChannelIds() override;
    QHash<int, TagLog> latestTagValues() override;
    bool reloadProjectModel() override;
    QAbstractItemModel *channelModel() override;
    QAbstractItemModel *tagModel() override;
    QAbstractItemModel *alarmDefinitionModel() override;
    QList<UserData_t> users() override;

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
    // Waits for each step: nothing can run without the databases.
    std::unique_ptr<ObjectThread> createDatabaseConnection(
        bool primary, bool forLogging, LoginData &login, const QString &threadName);

    // Ends every database thread, the log writer last so that it takes what
    // the others queued.
    void close();

signals:
    // Every database is connected and in its thread: time to connect them.
    void opened();

private:
    void traceLogQueues();
    // Only in the main database's thread.
    ProjectDatabase *main() const;

    Operator m_operator;
    Console m_console;
    // Every 5 s while "zd.logqueue" debug output is on: the writers' queues.
    QTimer m_queueTrace;
    std::unique_ptr<ObjectThread> m_main;
    std::unique_ptr<ObjectThread> m_log;
    std::unique_ptr<ObjectThread> m_aggregation;
    std::unique_ptr<ObjectThread> m_vacuum;
    std::unique_ptr<ObjectThread> m_lastChange;
    bool m_open = false;
};
