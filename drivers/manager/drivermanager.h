#pragma once

// Starts one driver program per channel, plus the API writer and one group
// driver per channel group, after writing each channel's ini file; keeps
// the list of started drivers and stops them again: all at once, or at a
// project reload only those whose channel or tags changed.
//
// Lives in the main thread; the live runtime (engine/runtime) owns it and
// feeds it the project lists and settings before each start and after each
// reload.

#include "core/console/console.h"
#include "core/records/logindata.h"
#include "core/records/records.h"
#include "drivers/manager/drivertypes.h"

#include <QObject>
#include <QSet>

#include <functional>
#include <memory>

class QProcess;
class DriverManagerPrivate;

class DriverManager : public QObject {
    Q_OBJECT
public:
    // Creates the in-process driver of a server-information channel from
    // its ini path. The manager owns what it returns.
    using InProcessDriverFactory = std::function<QObject *(const QString &iniPath)>;

    // Where console lines go; none: the developer trace.
    void setConsole(const Console &console) { m_console = console; }

    explicit DriverManager(QObject *parent = nullptr);
    // Kills every driver still running.
    ~DriverManager() override;

    void setApplicationDirectory(const QString &dir); // default: the server's own
    void setIniDirectory(const QString &dir); // the project's temporary directory
    void setDebugLevel(int level); // 1 starts drivers detached
    void setLoginData(const LoginData &login); // database arguments
    void setClientPort(int port); // "-appport"
    void setInProcessDriverFactory(InProcessDriverFactory factory);
    // A driver program that exits by itself is started again after a pause
    // that grows with exits in a row (on by default).
    void setRestartOnExit(bool on);
    bool restartOnExit() const;
    // Where each driver's output is logged, one size-bounded file per
    // channel ("<channel>.log", then "<channel>.log.1"); by default "log"
    // beside the ini directory, i.e. in the project's directory.
    void setLogDirectory(const QString &dir);
    QString logDirectory() const;
    // Output kept per driver for the monitor, and the size at which a log
    // file is set aside.
    void setOutputLimits(qint64 bufferBytes, qint64 logFileBytes);
    void setChannelList(const QList<pKanalDef_t> &channels);
    void setTagList(const QList<pEtiketDef_t> &tags);

    QString iniPath(const QString &channelName) const;
    // Writes the ini file of the first listed channel of that name; false
    // when there is none or the file cannot be written.
    bool generateChannelIni(const QString &channelName);
    void registerGroupChannel(const pKanalDef_t &channel, int position);
    // The process, or null for a channel served inside the server.
    QProcess *startDriver(const pKanalDef_t &channel, int position);
    void launchGroupProcess(const GroupRecord &group);

    QList<StartedDriver> startedDrivers() const;
    QList<GroupRecord> groupRecords() const;

public slots:
    // Server start: one driver per listed channel, the API writer and the
    // group drivers. Group records are rebuilt from scratch.
    void startAllDrivers();
    // Kills stray driver programs of this installation by executable name;
    // once the ini directory is set, only those given an ini file there (the
    // drivers of this project).
    void killDrivers();
    // Server stop.
    void killStartedDrivers();

    // Project reload, in this order: killModifiedDrivers(S) before the
    // lists are reloaded, then setChannelList()/setTagList(), then
    // killRemovedChannelDrivers(), startModifiedDrivers(S) and
    // startNewDrivers() (or syncDrivers(S), which runs those three).
    // S: ids of channels whose row or whose tags carry the modified flag.
    void killModifiedDrivers(const QSet<int> &modifiedChannelIds);
    // Also kills drivers whose ini contents changed without a modified flag.
    void killRemovedChannelDrivers();
    void startModifiedDrivers(const QSet<int> &modifiedChannelIds);
    // Starts channels that have no driver and brings the group drivers in
    // line with the channel list.
    void startNewDrivers();
    void syncDrivers(const QSet<int> &modifiedChannelIds);

signals:
    // Driver monitor.
    void driverAdded(const DriverMonitorEntry &entry);
    void driverRemoved(int channelId);
    void driversCleared();
    // A driver program started or ended (by itself or by the server). Group
    // drivers report each of their channels.
    void driverRunningChanged(int channelId, bool running);
    // A channel driver ended by itself (not stopped by the manager): its
    // tags are no longer fed.
    void driverEnded(const QString &channelName);
    // Progress of startAllDrivers.
    void progressShown(int maximum);
    void progressChanged(int value);
    void progressHidden();

private:
    Console m_console;
    friend class DriverManagerPrivate;
    std::unique_ptr<DriverManagerPrivate> d;
};
