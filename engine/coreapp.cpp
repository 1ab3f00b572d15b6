/*
 * CoreApp is created once, on first request, and holds the loaded project: its configuration, the
 * alarm, channel, tag and user lists, the sessions and active alarms models and a last-value
 * cache. loadConfiguration reads the file found by ProjectConfig::locate, and initDBServer then
 * opens the project store. Only once the first project version is read does a 5 s timer start
 * checkVersion, which re-reads the version and login policy on the store's thread. A 10 s timer
 * rewrites the watchdog file when the arguments give a watchdog id, and a cleanup clock runs
 * clearLogs at the configured time.
 */
#include "engine/coreapp.h"

#include "alarms/activealarmmodel.h"
#include "core/app/cleanupclock.h"
#include "core/settings/appsettings.h"
#include "core/settings/serversettings.h"
#include "core/thread/threadcall.h"
#include "engine/lastvaluecache.h"
#include "engine/projectlists.h"
#include "engine/projectstore.h"
#include "protocol/user/clientsettingsdata.h"
#include "service/requestedfiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QStandardItemModel>
#include <QStandardPaths>

#include <cmath>

Q_LOGGING_CATEGORY(lcCore, "zd.core")

const QString CoreApp::version = QStringLiteral("0.9.150");
QPointer<CoreApp> CoreApp::s_instance;

namespace {

// Column order of the sessions model; onFederateKilled matches rows on the SesKey column.
enum SessionColumn { SesRemoteIp, SesUser, SesKey, SesLastMsgTime, SesColumnCount };

} // namespace

// The parent is used only by the call that creates the instance; because s_instance is a QPointer,
// a call after the instance is destroyed creates a new one.
CoreApp *CoreApp::instance(QObject *parent)
{
    if (!s_instance)
        s_instance = new CoreApp(parent);
    return s_instance;
}

// The last-value cache is seeded with the construction time in milliseconds since the epoch.
CoreApp::CoreApp(QObject *parent)
    : QObject(parent)
    , m_lastValues(std::make_unique<LastValueCache>(QDateTime::currentMSecsSinceEpoch()))
    , m_cleanupClock(new CleanupClock(this))
    , m_activeAlarmModel(new ActiveAlarmModel(this))
    , m_sessionModel(new QStandardItemModel(0, SesColumnCount, this))
{
    Records::registerMetaTypes();
    connect(m_cleanupClock, &CleanupClock::alarm, this, &CoreApp::clearLogs);

    m_watchdogTimer.setInterval(10000);
    // qOverload picks the no-argument overload, which rewrites the watchdog file empty.
    connect(&m_watchdogTimer, &QTimer::timeout, this, qOverload<>(&CoreApp::writeWathchdogData));
    m_versionTimer.setInterval(5000);
    connect(&m_versionTimer, &QTimer::timeout, this, &CoreApp::checkVersion);

    // The first argument, the program itself, is dropped before the arguments are searched.
    setArguments(QCoreApplication::arguments().mid(1));
}

CoreApp::~CoreApp() = default;

void CoreApp::setArguments(const QStringList &args)
{
    m_args = args;
    const ConfigLocation loc
        = ProjectConfig::locate(args, QCoreApplication::applicationDirPath(), QString());
    // -1 marks no watchdog: watchdogFilePath is then empty and the timer is stopped.
    m_watchdogId = loc.hasWatchdogId ? loc.watchdogId : -1;
    if (m_watchdogId >= 0) {
        writeWathchdogData();
        m_watchdogTimer.start();
    } else {
        m_watchdogTimer.stop();
    }
}

bool CoreApp::loadConfiguration()
{
    m_autoStart = false;
    const ConfigLocation loc = ProjectConfig::locate(
        m_args, QCoreApplication::applicationDirPath(), AppSettings::chosenConfFile());
    // The auto-start flag comes from the located configuration even when reading it fails below.
    m_autoStart = loc.autoStart;

    ProjectConfig config;
    // On failure m_config keeps the previous configuration, but m_projectLoaded becomes false, so
    // initDBServer refuses to run.
    if (!config.read(loc.filePath, loc.defaultDir)) {
        print_debug_message(
            QStringLiteral("\" %1 \"   : project file not found here  ").arg(loc.filePath),
            DebugError);
        m_projectLoaded = false;
        return false;
    }
    m_config = config;
    m_projectLoaded = true;
    print_debug_message(tr("ini file found : ") + QDir::toNativeSeparators(loc.filePath), DebugOk);
    // A null QTime is handed to the cleanup clock when auto clean is off.
    m_cleanupClock->setTime(m_config.enableAutoClean ? m_config.autoCleanRunTime : QTime());

    print_debug_message(tr("< %1 > project selected").arg(m_config.projectName), DebugInfo);
    emit windowTitleChanged(
        QStringLiteral("ZuziriDerazu %1 - %2").arg(version, m_config.projectName));
    return true;
}

QString CoreApp::watchdogFilePath() const
{
    if (m_watchdogId < 0)
        return QString();
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/Quorvane/") + QString::number(m_watchdogId);
}

LoginData CoreApp::loginData() const
{
    return ServerSettings::current().loginData(m_config.dbType, m_config.databaseName);
}

bool CoreApp::initDBServer()
{
    // Reset first, so every early return leaves the database marked not ready.
    m_databaseReady = false;
    if (!m_projectLoaded)
        return false;
    if (!m_store) {
        qCWarning(lcCore) << "no project database layer in this build";
        return false;
    }
    print_debug_message(tr("Preparing project database connection. Please wait..."), DebugOk);
    // Lets the console show the waiting message before the possibly slow open.
    QCoreApplication::processEvents();

    LoginData login = loginData();
    if (!m_store->open(login))
        return false;
    // The login that worked is kept for the connections opened later.
    ServerSettings settings = ServerSettings::current();
    settings.setLogin(login);
    ServerSettings::setCurrent(settings);

    m_databaseReady = true;
    IProjectStore *store = m_store;
    // The version is read on the store's own thread and the answer comes back on this object; the
    // version timer starts only after this first read, so checkVersion always compares against a
    // baseline.
    ThreadCall::then(
        store->context(), [store] { return store->projectVersion(); }, this,
        [this](qint64 version) {
            m_projectVersion = version;
            m_versionTimer.start();
        });
    return true;
}

void CoreApp::loadAlarmList(const ProjectLists &lists)
{
    m_alarms = lists.alarms;
    print_debug_message(tr("Alarm List Loaded"), DebugOk);
}

void CoreApp::loadChannelList(const ProjectLists &lists)
{
    print_debug_message(tr("Generating channel definitions, wait for a while..."), DebugInfo);
    m_channels = lists.channels;
    m_disabledChannels = lists.disabledChannels;
    m_channelProtocols.clear();
    // Protocol type per channel id; with a repeated channel id the last one wins.
    for (const pKanalDef_t &k : lists.channels)
        m_channelProtocols.insert(k.kanal_id, k.protocoltype_id);
    print_debug_message(tr("Channel List Loaded"), DebugOk);
}

void CoreApp::loadTagList(const ProjectLists &lists)
{
    // The tag table keeps ids of earlier loads; they are overwritten per id.
    m_tags = lists.tags;
    // tagById can therefore still find tags dropped by later loads, while isListedTag only scans
    // the latest list.
    for (const pEtiketDef_t &t : lists.tags)
        m_tagTable.insert(t.tag_id, t);
    print_debug_message(tr("Tag List Loaded"), DebugOk);
}

void CoreApp::loadUserList(const ProjectLists &lists)
{
    m_users = lists.users;
    print_debug_message(tr("User List Loaded"), DebugOk);
}

std::optional<pEtiketDef_t> CoreApp::tagById(int tagId) const
{
    const auto it = m_tagTable.constFind(tagId);
    if (it == m_tagTable.cend())
        return std::nullopt;
    return it.value();
}

bool CoreApp::isListedTag(int tagId) const
{
    // Linear scan of the current list, unlike the hash lookup in tagById.
    return std::any_of(m_tags.cbegin(), m_tags.cend(),
        [tagId](const pEtiketDef_t &t) { return t.tag_id == tagId; });
}

void CoreApp::prepareProjectFile()
{
    // Cleared first, so a missing or unopenable file leaves the project file empty; a failed open
    // prints nothing.
    m_projectFile.clear();
    QFile file(m_config.projectDir + QStringLiteral("/project.zip"));
    if (!file.exists()) {
        print_debug_message(tr("Cannot find project file. Clients cannot connect without a "
                               "project file"),
            DebugError);
        return;
    }
    if (file.open(QIODevice::ReadOnly)) {
        m_projectFile = file.readAll();
        print_debug_message(tr("Project file ready for clients connections"), DebugOk);
    }
}

QByteArray CoreApp::readRequestedFile(const QString &name, int kind)
{
    RequestedFiles files;
    files.setProjectDir(m_config.projectDir);
    files.setWebDir(ServerSettings::current().webDir);
    // RequestedFiles resolves the name against the project and web folders; an empty path means
    // refused, and its refusal text is printed.
    const RequestedFiles::Resolved file = files.resolvePath(name, kind);
    if (file.path.isEmpty()) {
        print_debug_message(file.refusal, DebugError);
        return {};
    }
    QFile in(file.path);
    // An unopenable file also gives an empty array, so callers cannot tell it from an empty file.
    if (!in.open(QIODevice::ReadOnly))
        return {};
    qCDebug(lcCore) << "Read requested file" << file.path;
    return in.readAll();
}

void CoreApp::setSessionHeaders()
{
    m_sessionModel->setHorizontalHeaderLabels(
        {tr("Remote IP"), tr("User"), tr("Session Key"), tr("Last Msg Time")});
}

void CoreApp::clearSessions()
{
    m_sessionModel->removeRows(0, m_sessionModel->rowCount());
}

void CoreApp::print_debug_message(const QString &s, DebugType t)
{
    m_console.print(s, t);
}

void CoreApp::print_debug_message(const QString &s)
{
    print_debug_message(s, DebugInfo);
}

void CoreApp::onFederateKilled(int seskey)
{
    // Runs backwards so removing a row does not shift rows not yet visited; every row with the key
    // is removed, not just the first.
    for (int r = m_sessionModel->rowCount() - 1; r >= 0; --r) {
        if (m_sessionModel->index(r, SesKey).data().toInt() == seskey)
            m_sessionModel->removeRow(r);
    }
}

bool CoreApp::writeWathchdogData(const QString &writedata)
{
    const QString path = watchdogFilePath();
    if (path.isEmpty())
        return false;
    // The folder is created if needed; the file is truncated even when no data is given, so the
    // empty write still renews it.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        qCWarning(lcCore) << "cannot write watchdog file" << path << file.errorString();
        return false;
    }
    if (!writedata.isEmpty() && file.write(writedata.toUtf8()) < 0)
        return false;
    // Success is the result of the flush, after a write that did not fail.
    return file.flush();
}

bool CoreApp::writeWathchdogData()
{
    return writeWathchdogData(QString());
}

void CoreApp::clearLogs(const QTime &time)
{
    print_debug_message(tr("Now it is time to clean old logs: %1").arg(time.toString()), DebugInfo);
    // One clearDbLogs per enabled log kind, each with the same age limit in days; the start and
    // end messages print even when auto clean is off.
    if (m_config.enableAutoClean) {
        const qlonglong days = m_config.autoCleanOlderThan;
        if (m_config.cleanAlarmLogs)
            emit clearDbLogs(AlarmLogs, days);
        if (m_config.cleanEventLogs)
            emit clearDbLogs(EventLogs, days);
        if (m_config.cleanTagLogs)
            emit clearDbLogs(TagLogs, days);
    }
    print_debug_message(tr("Cleaning old logs finished..."), DebugInfo);
}

void CoreApp::checkVersion()
{
    // The pending flag stops a new read while the previous one is still unanswered; it is cleared
    // only in the answer.
    if (!m_store || m_versionCheckPending)
        return;
    m_versionCheckPending = true;
    IProjectStore *store = m_store;
    // The policy rows are read at every check: a tool that writes them does
    // not change the project version.
    ThreadCall::then(
        store->context(),
        [store] { return std::make_pair(store->projectVersion(), store->loginPolicy()); }, this,
        [this](const std::pair<qint64, LoginPolicy::Stored> &answer) {
            m_versionCheckPending = false;
            // The policy is applied at every answer, before the version test, so a policy change
            // takes effect without a version change.
            applyLoginPolicy(answer.second);
            const qint64 v = answer.first;
            // An unreadable version is no change: a database hiccup must not
            // restart every driver.
            if (v < 0 || v == m_projectVersion)
                return;
            m_projectVersion = v;
            print_debug_message(
                QStringLiteral("----------------------------------------------------------"
                               "\u00bb\u00bb\u00bb\u00bb\u00bb\u00bb"),
                DebugInfo);
            print_debug_message(tr("Project Version Changed"), DebugOk);
            emit projectVersionChanged();
        });
}

void CoreApp::applyLoginPolicy(const LoginPolicy::Stored &policy)
{
    using qorv::qRti::user::ClientSettingsData;
    // Every call writes the shared client settings instance and the LoginPolicy flags, changed or
    // not; only the debug line and the stored copy depend on a change.
    ClientSettingsData &client = ClientSettingsData::instance();
    client.enableAutoLogOff = policy.autoLogoff;
    client.autoLogOffTout = policy.autoLogoffMinutes;
    LoginPolicy::setDontAllowMultipleConnect(policy.dontAllowMultipleConnect);
    LoginPolicy::setEnableBlacklistUserAfterFail(policy.enableBlacklistUserAfterFail);
    if (policy != m_loginPolicy) {
        qCDebug(lcCore) << "login policy: auto log-off" << policy.autoLogoff
                        << policy.autoLogoffMinutes << "min, one connection per user"
                        << policy.dontAllowMultipleConnect << ", blacklist after failures"
                        << policy.enableBlacklistUserAfterFail;
        m_loginPolicy = policy;
    }
}

void CoreApp::removeAALogModel(const AlarmLog &log)
{
    m_activeAlarmModel->removeAALogModel(log);
}

void CoreApp::updateAALogModel(const AlarmLog &log)
{
    m_activeAlarmModel->updateAALogModel(log);
}

void CoreApp::newLogAAModel(const AlarmLog &log)
{
    m_activeAlarmModel->newLogAAModel(log);
}

void CoreApp::newLogAAListModel(const QList<AlarmLog *> &logs)
{
    // Null entries are skipped and the rest copied, so the model gets values, not the caller's
    // pointers.
    QList<AlarmLog> copies;
    for (const AlarmLog *log : logs) {
        if (log)
            copies.append(*log);
    }
    m_activeAlarmModel->newLogAAListModel(copies);
}

void CoreApp::onUpsertLctData(const TagLog &log)
{
    m_lastValues->setValue(log);
}
