/*
 * Starts, tracks and stops the driver programs of a project. Each channel gets its ini written and
 * a driver process created through newProcess(), which attaches a DriverActivity that captures
 * output and restarts the program after it exits; the server-information protocol instead gets an
 * object from the in-process factory. Every start becomes a StartedDriver in `started`, and stops
 * go through take() and stop(). Group-protocol channels are collected into GroupRecords during the
 * channel starts and then launched as one process per group. syncDrivers() applies a reload by
 * stopping stale drivers before starting missing ones.
 */
#include "drivers/manager/drivermanager.h"

#include "drivers/manager/channelini.h"
#include "drivers/manager/driveractivity.h"
#include "drivers/manager/driverprograms.h"
#include "platform/process/processkill.h"

#include <QCoreApplication>
#include <QDir>
#include <QHash>
#include <QLoggingCategory>
#include <QProcess>

#include <algorithm>

#include <unistd.h>

Q_LOGGING_CATEGORY(lcDriverManager, "zd.drivers.manager")

namespace {

// Longest wait for a killed driver to end; it is used for child, detached and stray processes
// alike.
constexpr int KillWaitMs = 5000;

// Only channel and API-writer starts emit driverAdded, so only they get driverRemoved when
// stopped.
bool hasMonitorEntry(const StartedDriver &e)
{
    return e.kind == StartedDriver::ChannelDriver || e.kind == StartedDriver::ApiWriter;
}

// A driver program in a process group of its own, as a detached process is
// on a console: the server decides when its drivers end. A Ctrl+C in the
// server's terminal reaches the server alone, which then stops them in its
// own order rather than having them exit under it (and be restarted).
class DriverQProcess : public QProcess {
public:
    using QProcess::QProcess;

protected:
    // Runs in the child before the program starts; setpgid(0, 0) makes the child the leader of a
    // new process group.
    void setupChildProcess() override { ::setpgid(0, 0); }
};

// Channels whose running state an entry reports: all members for a group driver, otherwise its own
// channel.
QList<int> channelIdsOf(const StartedDriver &e)
{
    return e.kind == StartedDriver::GroupDriver ? e.group.channelIds
                                                : QList<int> {e.channel.kanal_id};
}

// Entries that stand for one channel (the group driver stands for several).
bool servesChannel(const StartedDriver &e, int channelId)
{
    return e.kind != StartedDriver::GroupDriver && e.channel.kanal_id == channelId;
}

} // namespace

// Holds the manager's settings, the project lists and the started drivers. q is the owning
// manager, whose console and signals the helpers use.
class DriverManagerPrivate {
public:
    explicit DriverManagerPrivate(DriverManager *q)
        : q(q)
    {
    }

    const pKanalDef_t *findChannel(const QString &name) const;
    ChannelIni::Contents iniContents(const pKanalDef_t &channel);
    bool generateIni(const QString &channelName, QByteArray *fingerprint);
    QByteArray currentFingerprint(const QString &channelName);
    bool hasDriverFor(int channelId) const;

    QProcess *newProcess(const QString &program, const QStringList &args, const QString &name,
        const QList<int> &channelIds);
    QString logFilePath(const QString &name) const;
    void launch(QProcess *process, StartedDriver &entry);
    void stop(StartedDriver &e);
    template<typename Pred> QList<StartedDriver> take(Pred pred);
    // Stops the given entries one after another, keeping the window alive;
    // announce(entry) tells whether the console names the driver.
    template<typename Announce> void stopAll(QList<StartedDriver> &entries, Announce announce);
    void rebuildGroupRecords();

    DriverManager *q;
    QString appDir;
    QString iniDir;
    int debugLevel = 0;
    LoginData login;
    int clientPort = 3344;
    DriverManager::InProcessDriverFactory inProcessFactory;
    bool restartOnExit = true;
    QString logDir; // empty: beside the ini directory
    qint64 outputBufferLimit = DriverActivity::DefaultBufferLimit;
    qint64 logFileLimit = DriverActivity::DefaultFileLimit;

    QList<pKanalDef_t> channels;
    QList<pEtiketDef_t> tags;
    // Channel name -> positions of its tags in the tag list, built on demand.
    QHash<QString, QVector<int>> tagsByChannel;
    // Cleared by setTagList(); iniContents() rebuilds tagsByChannel on its next call.
    bool tagIndexValid = false;

    QList<StartedDriver> started; // in start order
    // Counts stops, so that a start stopped from one of its own signals
    // (a slot of progressChanged) does not go on starting drivers.
    quint64 stopCount = 0;
    QList<GroupRecord> groups;
};

const pKanalDef_t *DriverManagerPrivate::findChannel(const QString &name) const
{
    for (const pKanalDef_t &k : channels) {
        if (k.kanal_name == name)
            return &k;
    }
    return nullptr;
}

// Example: tags a, b, c on channels K1, K2, K1 index K1 to {0, 2}, so K1's ini lists a and then c.
// The pointers point into `tags` and are used before the list can change.
ChannelIni::Contents DriverManagerPrivate::iniContents(const pKanalDef_t &channel)
{
    if (!tagIndexValid) {
        tagsByChannel.clear();
        for (int i = 0; i < tags.size(); ++i)
            tagsByChannel[tags.at(i).KanalName].append(i);
        tagIndexValid = true;
    }
    const QVector<int> positions = tagsByChannel.value(channel.kanal_name);
    QVector<const pEtiketDef_t *> own;
    own.reserve(positions.size());
    for (int i : positions)
        own.append(&tags.at(i));
    return ChannelIni::render(channel, own);
}

// False for an unknown channel, with the fingerprint not set, or for a failed write, with the
// fingerprint already set and the error printed. startDriver() goes on in both cases.
bool DriverManagerPrivate::generateIni(const QString &channelName, QByteArray *fingerprint)
{
    const pKanalDef_t *channel = findChannel(channelName);
    if (!channel)
        return false;
    const ChannelIni::Contents contents = iniContents(*channel);
    if (fingerprint)
        *fingerprint = ChannelIni::fingerprint(contents);
    QString error;
    if (!ChannelIni::write(q->iniPath(channelName), contents, &error)) {
        q->m_console.print(
            DriverManager::tr("Cannot write the driver ini file: %1").arg(error), DebugError);
        return false;
    }
    return true;
}

// What the channel's ini would hold now, or an empty array for an unknown name;
// killRemovedChannelDrivers() compares it with the fingerprint kept at start.
QByteArray DriverManagerPrivate::currentFingerprint(const QString &channelName)
{
    const pKanalDef_t *channel = findChannel(channelName);
    return channel ? ChannelIni::fingerprint(iniContents(*channel)) : QByteArray();
}

// Group entries are not counted here, so a member channel's own entry decides.
bool DriverManagerPrivate::hasDriverFor(int channelId) const
{
    for (const StartedDriver &e : started) {
        if (servesChannel(e, channelId))
            return true;
    }
    return false;
}

// The process is a child of the manager and the DriverActivity is a child of the process, so
// findChild() finds the activity and it is deleted with the process. The name picks the log file
// and appears in console lines.
QProcess *DriverManagerPrivate::newProcess(const QString &program, const QStringList &args,
    const QString &name, const QList<int> &channelIds)
{
    QProcess *p = new DriverQProcess(q);
    p->setProgram(program);
    p->setArguments(args);
    // Both channels: a driver's warnings belong in its log as much as its lines.
    p->setProcessChannelMode(QProcess::MergedChannels);
    auto *activity = new DriverActivity(logFilePath(name), p);
    activity->setLimits(outputBufferLimit, logFileLimit);
    QObject::connect(p, &QProcess::readyReadStandardOutput, activity,
        [p, activity] { activity->append(p->readAllStandardOutput()); });
    QObject::connect(p, &QProcess::errorOccurred, q, [this, p, activity](QProcess::ProcessError e) {
        if (e != QProcess::FailedToStart)
            return;
        q->m_console.print(
            DriverManager::tr("Cannot start %1").arg(QDir::toNativeSeparators(p->program())),
            DebugError);
        // A program that is missing stays missing: it is not tried again.
        activity->setState(DriverActivity::Stopped);
    });
    // A start while Restarting comes from the restart timer and is announced; each start resets
    // the run timer that the backoff uses.
    QObject::connect(p, &QProcess::started, q, [this, name, channelIds, activity] {
        if (activity->state() == DriverActivity::Restarting)
            q->m_console.print(DriverManager::tr("Driver %1 restarted").arg(name), DebugInfo);
        activity->markStarted();
        activity->setState(DriverActivity::Running);
        for (int id : channelIds)
            emit q->driverRunningChanged(id, true);
    });
    QObject::connect(p, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), q,
        [this, p, name, channelIds, activity](int code, QProcess::ExitStatus status) {
            // Output still buffered at exit is captured before the exit is reported.
            activity->append(p->readAllStandardOutput());
            for (int id : channelIds)
                emit q->driverRunningChanged(id, false);
            emit q->driverEnded(name);
            QString text = status == QProcess::CrashExit
                ? DriverManager::tr("Driver %1 crashed").arg(name)
                : DriverManager::tr("Driver %1 exited with code %2").arg(name).arg(code);
            if (!restartOnExit) {
                activity->setState(DriverActivity::Stopped);
                q->m_console.print(text, DebugError);
                return;
            }
            // Example: the third exit in a row, each after less than a minute of running, gets
            // 4000 ms, and the line ends "restarting in 4 s".
            const int delay = activity->nextRestartDelayMs();
            text += DriverManager::tr("; restarting in %1 s").arg(delay / 1000.0);
            activity->setState(DriverActivity::Restarting);
            q->m_console.print(text, DebugError);
            activity->restartTimer().start(delay);
        });
    // This connection is tied to the process rather than the manager, so stop() stops the timer
    // itself. The same QProcess is started again, keeping its connections and its activity.
    QObject::connect(
        &activity->restartTimer(), &QTimer::timeout, p, [p] { p->start(QIODevice::ReadWrite); });
    return p;
}

// Example: driver name "a/b" gives "a_b.log" in the log directory. An empty directory gives an
// empty path, so the activity writes no file.
QString DriverManagerPrivate::logFilePath(const QString &name) const
{
    const QString dir = q->logDirectory();
    if (dir.isEmpty())
        return QString();
    QString file = ChannelIni::fileName(name);
    file.chop(4); // ".ini"
    return QDir(dir).filePath(file + QStringLiteral(".log"));
}

// With debug level 1 the driver is started detached: its output is not captured, only its pid is
// kept for stop(), and the QProcess itself never runs.
void DriverManagerPrivate::launch(QProcess *p, StartedDriver &entry)
{
    entry.process = p;
    if (debugLevel == 1) {
        qint64 pid = 0;
        if (p->startDetached(&pid))
            entry.detachedPid = pid;
        else
            q->m_console.print(
                DriverManager::tr("Cannot start %1").arg(QDir::toNativeSeparators(p->program())),
                DebugError);
    } else {
        p->start(QIODevice::ReadWrite);
    }
}

void DriverManagerPrivate::stop(StartedDriver &e)
{
    if (e.process) {
        // Disconnecting from the manager first keeps the finished handler from reporting this exit
        // or scheduling a restart.
        QObject::disconnect(e.process, nullptr, q, nullptr);
        if (auto *activity = e.process->findChild<DriverActivity *>()) {
            activity->restartTimer().stop();
            activity->setState(DriverActivity::Stopped);
        }
        // Running channels are reported off here, because the disconnected finished handler no
        // longer does it.
        if (e.process->state() != QProcess::NotRunning) {
            for (int id : channelIdsOf(e))
                emit q->driverRunningChanged(id, false);
        }
        if (e.process->state() != QProcess::NotRunning) {
            e.process->kill();
            // Gone before anything is restarted on the same port or line.
            if (!e.process->waitForFinished(KillWaitMs))
                qCWarning(lcDriverManager)
                    << "driver" << e.process->processId() << "did not end after kill";
        }
        // The process's DriverActivity child goes with it.
        e.process->deleteLater();
    }
    if (e.detachedPid > 0 && !Platform::killProcess(e.detachedPid, e.executable, KillWaitMs))
        qCWarning(lcDriverManager) << "detached driver" << e.detachedPid << "did not end";
    // At once: a driver inside the server must not write after its stop,
    // nor beside the instance that replaces it.
    delete e.inProcess.data();
}

// Moves matching entries out of `started`, keeping the order of both lists. The index advances
// only when nothing was taken, since takeAt() shifts the rest down.
template<typename Pred> QList<StartedDriver> DriverManagerPrivate::take(Pred pred)
{
    QList<StartedDriver> taken;
    for (int i = 0; i < started.size();) {
        if (pred(started.at(i)))
            taken.append(started.takeAt(i));
        else
            ++i;
    }
    return taken;
}

// Entries are stopped in list order, and driverRemoved follows each stop of a monitored entry.
template<typename Announce>
void DriverManagerPrivate::stopAll(QList<StartedDriver> &entries, Announce announce)
{
    for (StartedDriver &e : entries) {
        if (announce(e))
            q->m_console.print(
                DriverManager::tr("Driver %1 shutdown...").arg(e.channel.kanal_name), DebugInfo);
        stop(e);
        if (hasMonitorEntry(e))
            emit q->driverRemoved(e.channel.kanal_id);
    }
}

// Regroups every group-protocol channel of the current list, passing each one's position in that
// list.
void DriverManagerPrivate::rebuildGroupRecords()
{
    groups.clear();
    const QList<pKanalDef_t> list = channels;
    for (int i = 0; i < list.size(); ++i) {
        if (list.at(i).protocoltype_id == DriverPrograms::GroupProtocol)
            q->registerGroupChannel(list.at(i), i);
    }
}

// ---------------------------------------------------------------------------

DriverManager::DriverManager(QObject *parent)
    : QObject(parent)
    , d(new DriverManagerPrivate(this))
{
    // Registers DriverMonitorEntry with Qt's meta-type system, so it can travel as a signal
    // argument through queued connections.
    qRegisterMetaType<DriverMonitorEntry>();
    // The driver programs are installed beside the server.
    if (QCoreApplication::instance())
        d->appDir = QCoreApplication::applicationDirPath();
}

// Stops each driver without emitting driverRemoved or driversCleared.
DriverManager::~DriverManager()
{
    for (StartedDriver &e : d->started)
        d->stop(e);
}

void DriverManager::setApplicationDirectory(const QString &dir)
{
    d->appDir = dir;
}
void DriverManager::setIniDirectory(const QString &dir)
{
    d->iniDir = dir;
}
void DriverManager::setDebugLevel(int level)
{
    d->debugLevel = level;
}
void DriverManager::setLoginData(const LoginData &login)
{
    d->login = login;
}
void DriverManager::setClientPort(int port)
{
    d->clientPort = port;
}

void DriverManager::setRestartOnExit(bool on)
{
    d->restartOnExit = on;
}

bool DriverManager::restartOnExit() const
{
    return d->restartOnExit;
}

void DriverManager::setLogDirectory(const QString &dir)
{
    d->logDir = dir;
}

// Example: ini directory "proj/ini" gives "proj/log". An explicit log directory takes precedence,
// and with neither set the result is empty and no log files are written.
QString DriverManager::logDirectory() const
{
    if (!d->logDir.isEmpty() || d->iniDir.isEmpty())
        return d->logDir;
    return QDir::cleanPath(d->iniDir + QStringLiteral("/../log"));
}

// Read by newProcess(), so drivers already created keep their old limits.
void DriverManager::setOutputLimits(qint64 bufferBytes, qint64 logFileBytes)
{
    d->outputBufferLimit = bufferBytes;
    d->logFileLimit = logFileBytes;
}

void DriverManager::setInProcessDriverFactory(InProcessDriverFactory factory)
{
    d->inProcessFactory = std::move(factory);
}

void DriverManager::setChannelList(const QList<pKanalDef_t> &channels)
{
    d->channels = channels;
}

void DriverManager::setTagList(const QList<pEtiketDef_t> &tags)
{
    d->tags = tags;
    d->tagIndexValid = false;
}

QString DriverManager::iniPath(const QString &channelName) const
{
    return QDir(d->iniDir).filePath(ChannelIni::fileName(channelName));
}

bool DriverManager::generateChannelIni(const QString &channelName)
{
    return d->generateIni(channelName, nullptr);
}

// Adds the channel to the record of its groupid, creating the record if needed. Members keep
// registration order, which becomes the argument order of the group process, and the record's
// channel becomes the latest member's definition.
void DriverManager::registerGroupChannel(const pKanalDef_t &channel, int position)
{
    const QString path = iniPath(channel.kanal_name);
    for (GroupRecord &g : d->groups) {
        if (g.groupId != channel.groupid)
            continue;
        const int at = g.iniPaths.indexOf(path);
        if (at >= 0) {
            // Registered again by a reload: the group keeps one place for it.
            g.positions[at] = position;
            g.channelIds[at] = channel.kanal_id;
        } else {
            g.positions.append(position);
            g.channelIds.append(channel.kanal_id);
            g.iniPaths.append(path);
        }
        g.channel = channel;
        return;
    }
    GroupRecord g;
    g.groupId = channel.groupid;
    g.positions.append(position);
    g.channelIds.append(channel.kanal_id);
    g.iniPaths.append(path);
    g.channel = channel;
    d->groups.append(g);
}

// The ini is written and its fingerprint stored before anything starts, also for the in-process
// driver, which is given the ini path. Returns the process, or nullptr for the in-process driver.
QProcess *DriverManager::startDriver(const pKanalDef_t &channel, int position)
{
    StartedDriver entry;
    entry.channel = channel;
    d->generateIni(channel.kanal_name, &entry.iniFingerprint);

    const int protocol = channel.protocoltype_id;
    // An empty name means no program serves the protocol; that case is handled below.
    entry.executable = DriverPrograms::executableName(protocol);
    if (protocol == DriverPrograms::GroupProtocol)
        registerGroupChannel(channel, position);

    const QString ini = iniPath(channel.kanal_name);
    const QStringList args
        = DriverPrograms::driverArguments(ini, channel.kanal_id, protocol, d->login, d->clientPort);
    // The server-information driver has no program: it runs inside the server.
    const QString program = protocol == DriverPrograms::ServerInfoProtocol
        ? tr("server information (in the server)")
        : entry.executable;
    m_console.print(tr("%1 init : %2").arg(QDir::toNativeSeparators(ini), program), DebugInfo);

    if (protocol == DriverPrograms::ServerInfoProtocol) {
        // One instance per channel: a new start replaces the old one.
        QList<StartedDriver> old
            = d->take([&](const StartedDriver &e) { return servesChannel(e, channel.kanal_id); });
        // The previous instance is stopped and deleted before the new one is made.
        for (StartedDriver &e : old)
            d->stop(e);
        entry.kind = StartedDriver::InProcessDriver;
        if (d->inProcessFactory) {
            entry.inProcess = d->inProcessFactory(ini);
            // A factory object without a parent gets the manager as parent; stop() deletes it
            // either way.
            if (entry.inProcess && !entry.inProcess->parent())
                entry.inProcess->setParent(this);
        } else {
            qCWarning(lcDriverManager) << "no in-process driver for channel" << channel.kanal_name;
        }
        d->started.append(entry);
        return nullptr;
    }

    // The API writer is recognised by its reserved channel id.
    entry.kind = channel.kanal_id == DriverPrograms::ApiWriterChannelId
        ? StartedDriver::ApiWriter
        : StartedDriver::ChannelDriver;
    QProcess *p = d->newProcess(DriverPrograms::programPath(d->appDir, entry.executable), args,
        channel.kanal_name, {channel.kanal_id});
    // A process object is still made so that the monitor shows the channel in the Stopped state;
    // entry.process is set so that stop() deletes it.
    if (entry.executable.isEmpty()) {
        // Nothing to start: say which channel lacks its program, once.
        entry.process = p;
        m_console.print(tr("Cannot start %1: no driver program serves protocol %2 "
                           "(channel %3)")
                            .arg(QDir::toNativeSeparators(p->program()))
                            .arg(protocol)
                            .arg(channel.kanal_name),
            DebugError);
        if (auto *activity = p->findChild<DriverActivity *>())
            activity->setState(DriverActivity::Stopped);
    } else {
        d->launch(p, entry);
    }

    // Monitor entries carry the process and its activity, also for a program that never started.
    DriverMonitorEntry monitor;
    monitor.executableFileName = entry.executable;
    monitor.iniFileName = ChannelIni::fileName(channel.kanal_name);
    monitor.channelId = channel.kanal_id;
    monitor.process = p;
    monitor.activity = p->findChild<DriverActivity *>();
    emit driverAdded(monitor);
    d->started.append(entry);
    return p;
}

// One process for the whole group, given each member's ini path as an argument in member order. No
// monitor entry is emitted for it.
void DriverManager::launchGroupProcess(const GroupRecord &group)
{
    StartedDriver entry;
    entry.kind = StartedDriver::GroupDriver;
    entry.channel = group.channel;
    entry.group = group;
    entry.executable = DriverPrograms::groupExecutableName();
    m_console.print(tr("GrupModbus init : Group %1").arg(group.channel.kanal_name), DebugInfo);
    QStringList args;
    for (const QString &path : group.iniPaths)
        args.append(QDir::toNativeSeparators(path));
    QProcess *p = d->newProcess(DriverPrograms::programPath(d->appDir, entry.executable), args,
        tr("Group %1").arg(group.groupId), group.channelIds);
    d->launch(p, entry);
    d->started.append(entry);
}

QList<StartedDriver> DriverManager::startedDrivers() const
{
    return d->started;
}
QList<GroupRecord> DriverManager::groupRecords() const
{
    return d->groups;
}

// Order: every channel, then the API writer, then one process per group collected during the
// channel starts. Groups are cleared first so that each start registers its group afresh.
void DriverManager::startAllDrivers()
{
    // A second start without a stop must not leave two drivers per channel.
    if (!d->started.isEmpty())
        killStartedDrivers();
    d->groups.clear();

    // Each start only launches the program (nothing waits for it to run),
    // so the loop is short and no event is handled in the middle of it.
    const QList<pKanalDef_t> channels = d->channels;
    const quint64 stops = d->stopCount;
    emit progressShown(channels.size());
    for (int i = 0; i < channels.size(); ++i) {
        startDriver(channels.at(i), i);
        emit progressChanged(i);
        // A stop during progressChanged raised stopCount, so the remaining channels, the API
        // writer and the groups are not started.
        if (d->stopCount != stops) {
            emit progressHidden();
            return;
        }
    }

    // The API writer's channel is made here and started at position 0.
    pKanalDef_t api;
    api.kanal_name = QLatin1String(DriverPrograms::ApiWriterChannelName);
    api.kanal_id = DriverPrograms::ApiWriterChannelId;
    api.protocoltype_id = DriverPrograms::ApiWriterProtocol;
    startDriver(api, 0);
    emit progressHidden();

    const QList<GroupRecord> groups = d->groups;
    if (!groups.isEmpty()) {
        emit progressShown(groups.size());
        for (int i = 0; i < groups.size(); ++i) {
            launchGroupProcess(groups.at(i));
            emit progressChanged(i);
        }
        emit progressHidden();
    }
}

// Kills processes of any driver program from this application directory whose arguments point into
// this project's ini directory, whether or not this manager started them; survivors are reported
// on the console.
void DriverManager::killDrivers()
{
    Platform::ProcessQuery query;
    query.names = DriverPrograms::allExecutableNames();
    query.executableDirectory = d->appDir;
    // Every driver gets its ini file from the project's directory: that
    // leaves alone the drivers of another server on this machine (a primary
    // and its backup side by side) that run the same programs.
    query.argumentDirectory = d->iniDir;
    const Platform::ProcessKillResult result = Platform::killProcesses(query, KillWaitMs);
    if (!result.killed.isEmpty())
        qCInfo(lcDriverManager) << "killed" << result.killed.size() << "stray driver processes";
    for (qint64 pid : result.survivors)
        m_console.print(tr("Cannot kill driver process %1").arg(pid), DebugError);
}

void DriverManager::killStartedDrivers()
{
    // Raised first so that a start loop which led here stops too. The list is swapped out before
    // the stops, so `started` is already empty while they run, and driversCleared stands in for
    // per-driver driverRemoved.
    ++d->stopCount;
    emit driversCleared();
    QList<StartedDriver> all;
    all.swap(d->started);
    // No events are handled in between: a stop runs to its end before
    // anything else (a backup stepping back runs it from a socket event).
    for (StartedDriver &e : all)
        d->stop(e);
}

// A group driver is stopped if any of its members is modified; every stop is announced on the
// console.
void DriverManager::killModifiedDrivers(const QSet<int> &modified)
{
    QList<StartedDriver> taken = d->take([&](const StartedDriver &e) {
        if (e.kind == StartedDriver::GroupDriver) {
            for (int id : e.group.channelIds) {
                if (modified.contains(id))
                    return true;
            }
            return false;
        }
        return modified.contains(e.channel.kanal_id);
    });
    d->stopAll(taken, [](const StartedDriver &) { return true; });
}

void DriverManager::killRemovedChannelDrivers()
{
    // When ids repeat, the first channel's name is used.
    QHash<int, QString> listed; // id -> name
    for (const pKanalDef_t &k : d->channels) {
        if (!listed.contains(k.kanal_id))
            listed.insert(k.kanal_id, k.kanal_name);
    }
    QSet<int> removed;
    QSet<int> changed;
    // An entry of a listed channel whose ini content differs from what it started with counts as
    // changed; group and API-writer entries are judged afterwards.
    for (const StartedDriver &e : qAsConst(d->started)) {
        if (e.kind == StartedDriver::GroupDriver || e.kind == StartedDriver::ApiWriter)
            continue;
        const int id = e.channel.kanal_id;
        if (!listed.contains(id))
            removed.insert(id);
        else if (d->currentFingerprint(listed.value(id)) != e.iniFingerprint)
            changed.insert(id); // edited without a modified flag: the driver's ini is stale
    }
    // A group driver is stopped when any member is no longer listed, removed or changed; the API
    // writer always stays.
    QList<StartedDriver> taken = d->take([&](const StartedDriver &e) {
        if (e.kind == StartedDriver::ApiWriter)
            return false;
        if (e.kind == StartedDriver::GroupDriver) {
            for (int id : e.group.channelIds) {
                if (!listed.contains(id) || removed.contains(id) || changed.contains(id))
                    return true;
            }
            return false;
        }
        return removed.contains(e.channel.kanal_id) || changed.contains(e.channel.kanal_id);
    });
    // Drivers of removed channels go silently.
    d->stopAll(taken, [&](const StartedDriver &e) {
        return e.kind == StartedDriver::GroupDriver || !removed.contains(e.channel.kanal_id);
    });
}

// Starts enabled, modified channels that have no driver, each at its position in the channel list.
void DriverManager::startModifiedDrivers(const QSet<int> &modified)
{
    const QList<pKanalDef_t> channels = d->channels;
    for (int i = 0; i < channels.size(); ++i) {
        const pKanalDef_t &k = channels.at(i);
        if (modified.contains(k.kanal_id) && k.enabled && !d->hasDriverFor(k.kanal_id))
            startDriver(k, i);
    }
}

// Starts every channel without a driver, then brings group drivers in line with the rebuilt
// records. A group whose record is gone, or whose ini path list differs (order included), is
// stopped, and any group without a running driver is launched.
void DriverManager::startNewDrivers()
{
    const QList<pKanalDef_t> channels = d->channels;
    for (int i = 0; i < channels.size(); ++i) {
        if (!d->hasDriverFor(channels.at(i).kanal_id))
            startDriver(channels.at(i), i);
    }

    // A group driver reads its members' ini files at start: restart it when
    // the membership changed, start it when it is missing.
    d->rebuildGroupRecords();
    const QList<GroupRecord> groups = d->groups;
    QList<StartedDriver> stale = d->take([&](const StartedDriver &e) {
        if (e.kind != StartedDriver::GroupDriver)
            return false;
        for (const GroupRecord &g : groups) {
            if (g.groupId == e.group.groupId)
                return g.iniPaths != e.group.iniPaths;
        }
        return true;
    });
    d->stopAll(stale, [](const StartedDriver &) { return true; });
    for (const GroupRecord &g : groups) {
        const bool running
            = std::any_of(d->started.cbegin(), d->started.cend(), [&](const StartedDriver &e) {
                  return e.kind == StartedDriver::GroupDriver && e.group.groupId == g.groupId;
              });
        if (!running)
            launchGroupProcess(g);
    }
}

// Stops come first, so channels whose drivers were just stopped have none when the two start
// passes check hasDriverFor().
void DriverManager::syncDrivers(const QSet<int> &modified)
{
    killRemovedChannelDrivers();
    startModifiedDrivers(modified);
    startNewDrivers();
}
