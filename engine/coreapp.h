#pragma once

// The one object that knows the project: configuration and command line,
// database set-up, the in-memory project lists, the project file served to
// clients, the active-alarm and session models and the housekeeping timers
// (version check, log clean-up, watchdog). Lives in the main thread; it
// reads the project database only through ThreadCall, in that database's
// thread.

#include "core/app/projectconfig.h"
#include "core/console/console.h"
#include "core/records/logrecords.h"
#include "core/records/records.h"
#include "core/settings/loginpolicy.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QTime>
#include <QTimer>

#include <memory>
#include <optional>

class ActiveAlarmModel;
class CleanupClock;
class IProjectStore;
class LastValueCache;
class QStandardItemModel;
struct ProjectLists;

class CoreApp : public QObject {
    Q_OBJECT
public:
    static const QString version; // "0.9.150"

    // Created on first use by the assembly site, its parent and owner;
    // later callers pass no parent and get the same object.
    static CoreApp *instance(QObject *parent = nullptr);
    ~CoreApp() override;

    void setConsole(const Console &console) { m_console = console; }

    // Command line without the program name; read at construction from the
    // application's arguments.
    void setArguments(const QStringList &args);
    QStringList arguments() const { return m_args; }

    bool loadConfiguration();
    const ProjectConfig &config() const { return m_config; }
    QString projectName() const { return m_config.projectName; }
    DatabaseType databaseType() const { return m_config.dbType; }
    QString databaseName() const { return m_config.databaseName; }
    bool hasProject() const { return m_projectLoaded; }
    bool autoStart() const { return m_autoStart; }
    int watchdogId() const { return m_watchdogId; }
    QString watchdogFilePath() const;

    // Login data: host, user, password, port and TNS name from the
    // process-wide settings, type and name from the configuration.
    LoginData loginData() const;

    // Not owned; null until the assembly site plugs in the database set.
    void setProjectStore(IProjectStore *store) { m_store = store; }
    IProjectStore *projectStore() const { return m_store; }
    bool initDBServer();
    bool isDatabaseReady() const { return m_databaseReady; }

    // The list builders of a project load, each with its console line;
    // lists are read from the store by ProjectLists::read.
    void loadAlarmList(const ProjectLists &lists);
    void loadChannelList(const ProjectLists &lists);
    void loadTagList(const ProjectLists &lists);
    void loadUserList(const ProjectLists &lists);

    void prepareProjectFile();
    QByteArray projectFile() const { return m_projectFile; }
    // kind 4: name is a path in the project's component folder; kind 5: a
    // name in the web folder; any other kind: a name in the project folder.
    // What lies outside its folder (also through "../" or a link) is not read.
    enum FileKind { ComponentFile = 4, WebFile = 5 };
    QByteArray readRequestedFile(const QString &name, int kind);

    QList<pKanalDef_t> channelList() const { return m_channels; }
    QStringList disabledChannelNames() const { return m_disabledChannels; }
    QHash<int, int> channelProtocols() const { return m_channelProtocols; }
    QList<pEtiketDef_t> tagList() const { return m_tags; }
    int tagCount() const { return m_tags.size(); }
    pEtiketDef_t tagAt(int position) const { return m_tags.value(position); }
    std::optional<pEtiketDef_t> tagById(int tagId) const;
    bool isListedTag(int tagId) const;
    QList<pAlarmItem_t> alarmList() const { return m_alarms; }
    QList<UserData_t> userList() const { return m_users; }

    // The active alarms as the window and the server-information macros see
    // them; the alarm subsystem feeds it.
    ActiveAlarmModel *activeAlarmModel() const { return m_activeAlarmModel; }
    QStandardItemModel *sessionModel() const { return m_sessionModel; }
    LastValueCache &lastValues() { return *m_lastValues; }
    CleanupClock *cleanupClock() const { return m_cleanupClock; }
    qint64 projectVersion() const { return m_projectVersion; }
    // A reload that could not read the project: the next version check
    // tries again.
    void forgetProjectVersion() { m_projectVersion = -1; }

    void setSessionHeaders();
    void clearSessions();

signals:
    void windowTitleChanged(const QString &title);
    void clearDbLogs(LogType ltip, qlonglong days);
    // The project version in the database changed: the engine reloads.
    void projectVersionChanged();

public slots:
    void print_debug_message(const QString &s, DebugType t);
    void print_debug_message(const QString &s);
    void onFederateKilled(int seskey);
    bool writeWathchdogData(const QString &writedata);
    bool writeWathchdogData();
    void clearLogs(const QTime &time);
    // Reads the version in the database's thread; a change emits
    // projectVersionChanged once the answer is in.
    void checkVersion();
    // Puts the stored login policy into force: the client service's
    // switches and the automatic log-off sent to clients.
    void applyLoginPolicy(const LoginPolicy::Stored &policy);
    void removeAALogModel(const AlarmLog &log);
    void updateAALogModel(const AlarmLog &log);
    void newLogAAModel(const AlarmLog &log);
    void newLogAAListModel(const QList<AlarmLog *> &logs);
    void onUpsertLctData(const TagLog &log);

private:
    explicit CoreApp(QObject *parent);

    static QPointer<CoreApp> s_instance;

    Console m_console;
    QStringList m_args;
    ProjectConfig m_config;
    bool m_projectLoaded = false;
    bool m_autoStart = false;
    int m_watchdogId = -1;
    IProjectStore *m_store = nullptr;
    bool m_databaseReady = false;

    QList<pKanalDef_t> m_channels;
    QStringList m_disabledChannels;
    QHash<int, int> m_channelProtocols;
    QList<pEtiketDef_t> m_tags;
    QHash<int, pEtiketDef_t> m_tagTable;
    QList<pAlarmItem_t> m_alarms;
    QList<UserData_t> m_users;

    QByteArray m_projectFile;
    qint64 m_projectVersion = -1;
    bool m_versionCheckPending = false; // an answer is still to come
    LoginPolicy::Stored m_loginPolicy; // last put into force
    std::unique_ptr<LastValueCache> m_lastValues;
    CleanupClock *m_cleanupClock = nullptr;
    ActiveAlarmModel *m_activeAlarmModel = nullptr;
    QStandardItemModel *m_sessionModel = nullptr;
    QTimer m_watchdogTimer;
    QTimer m_versionTimer;
};
