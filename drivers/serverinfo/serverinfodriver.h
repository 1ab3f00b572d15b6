#pragma once

// The driver of a server-information channel, served inside the server: it
// reads the channel's ini file like a driver program, and once per poll
// cycle evaluates every tag's macro and delivers the results into the tag
// data segment; write commands for its tags are applied as a driver does.
//
// The object lives in the main thread, where it asks the server for its
// status once per cycle and polls the command segment. The macros run in a
// thread of their own, so a long cycle never holds up the main thread; one
// cycle runs at a time. stop() (and the destructor) end a running cycle and
// wait for it, so that a stopped driver writes nothing more.

#include "core/console/console.h"
#include "core/records/records.h"

#include <QObject>
#include <QTimer>

#include <memory>

class ServerInfoSource;
struct DriverConfig;
class ServerInfoDriverPrivate;

class ServerInfoDriver : public QObject {
    Q_OBJECT
public:
    static constexpr int FirstCycleDelayMs = 2000;
    // What a FrameTimeout of 0 becomes: a pause, not a busy loop.
    static constexpr int MinimumPauseMs = 100;

    // Where console lines go; none: the developer trace.
    void setConsole(const Console &console) { m_console = console; }

    // source must outlive the driver.
    ServerInfoDriver(const QString &iniPath, ServerInfoSource *source, QObject *parent = nullptr);
    ServerInfoDriver(
        const DriverConfig &config, ServerInfoSource *source, QObject *parent = nullptr);
    ~ServerInfoDriver() override;

    // Attaches the segments and schedules the first cycle. False, with
    // lastError(), when the ini file cannot be read.
    bool start();
    void stop();
    bool isRunning() const;
    QString lastError() const;

    QString channelName() const;
    int pollPause() const; // ms between the end of one cycle and the next
    int macroCount() const;
    void setFirstCycleDelay(int ms);
    // Time one macro may run before it is stopped and counts as failed.
    void setTimeBudget(int ms);
    // How long after the first cycle a macro whose referenced tag has had no
    // value yet fails without a console line (the drivers are starting).
    static constexpr int StartGraceMs = 10000;
    void setStartGrace(int ms);

signals:
    // After each cycle: macros evaluated, of which failed, and how long the
    // cycle took in its thread.
    void cycleFinished(int macros, int failed, qint64 elapsedUs);

private:
    Console m_console;
    std::unique_ptr<ServerInfoDriverPrivate> d;
};
