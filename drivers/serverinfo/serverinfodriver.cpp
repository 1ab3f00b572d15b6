/*
 * Runs the server-information driver from the main thread with its macros in a worker thread.
 * start loads the ini once, attaches the DriverLink and moves a new worker into the thread. The
 * first-cycle timer only arms the poll timer. Each poll timeout takes the server status and posts
 * one cycle to the worker, and the worker's cycleFinished re-arms the timer, so the pause counts
 * from the end of a cycle. cycleInFlight allows one cycle at a time, and generation drops finishes
 * from an earlier start.
 */
#include "drivers/serverinfo/serverinfodriver.h"

#include "core/thread/threadcall.h"
#include "drivers/link/driverconfig.h"
#include "drivers/link/driverlink.h"
#include "drivers/serverinfo/serverinfosource.h"
#include "drivers/serverinfo/serverinfoworker_p.h"

#include <QLoggingCategory>
#include <QThread>

#include <atomic>

Q_LOGGING_CATEGORY(lcServerInfo, "zd.live.serverinfo")

class ServerInfoDriverPrivate {
public:
    ServerInfoDriverPrivate(ServerInfoDriver *q, ServerInfoSource *source)
        : q(q)
        , source(source)
    {
    }

    void scheduleNext();
    void runCycle();

    ServerInfoDriver *q;
    ServerInfoSource *source;
    QString iniPath; // empty when made from a config
    DriverConfig config;
    bool configLoaded = false;
    QString error;
    int firstCycleDelayMs = ServerInfoDriver::FirstCycleDelayMs;
    int timeBudgetMs = 50;
    int startGraceMs = ServerInfoDriver::StartGraceMs;

    DriverLink link; // commands polled in the main thread, values delivered from the worker
    QTimer firstCycle;
    QTimer poll;
    QThread thread;
    ServerInfoWorker *worker = nullptr; // lives in thread
    std::atomic_bool cancel {false};
    bool running = false;
    bool cycleInFlight = false;
    // Counts starts: a cycle's end queued before a stop is not taken for
    // the end of a cycle of the next start.
    quint64 generation = 0;
};

namespace {

int pauseOf(const DriverConfig &config)
{
    // FrameTimeout is clamped to one day before the int cast, so 4294967295 becomes 86400000. A
    // result of 0 becomes MinimumPauseMs.
    const int ms = int(qMin<uint>(config.channel.frameTimeout, 24u * 3600 * 1000));
    return ms > 0 ? ms : ServerInfoDriver::MinimumPauseMs;
}

} // namespace

void ServerInfoDriverPrivate::scheduleNext()
{
    // After stop, a late timer callback arms nothing.
    if (running)
        poll.start(pauseOf(config));
}

void ServerInfoDriverPrivate::runCycle()
{
    if (!running || cycleInFlight)
        return;
    cycleInFlight = true;
    // The status is read here in the main thread and copied into the posted call, so the worker
    // never touches source.
    const ServerStatus status = source->serverStatus();
    ThreadCall::post(worker, [w = worker, status] { w->runCycle(status); });
}

ServerInfoDriver::ServerInfoDriver(
    const QString &iniPath, ServerInfoSource *source, QObject *parent)
    : QObject(parent)
    , d(new ServerInfoDriverPrivate(this, source))
{
    Records::registerMetaTypes(); // DebugType crosses from the worker
    d->iniPath = iniPath;
    d->firstCycle.setSingleShot(true);
    d->poll.setSingleShot(true);
    // The first cycle thus runs after the first-cycle delay plus one pause: 2000 + 100 ms with the
    // defaults and a FrameTimeout of 0.
    connect(&d->firstCycle, &QTimer::timeout, this, [this] { d->scheduleNext(); });
    connect(&d->poll, &QTimer::timeout, this, [this] { d->runCycle(); });
    d->thread.setObjectName(QStringLiteral("zd-serverinfo"));
}

ServerInfoDriver::ServerInfoDriver(
    const DriverConfig &config, ServerInfoSource *source, QObject *parent)
    : ServerInfoDriver(QString(), source, parent)
{
    d->config = config;
    // Marked loaded, so start() never reads an ini file for this driver.
    d->configLoaded = true;
}

ServerInfoDriver::~ServerInfoDriver()
{
    stop();
}

bool ServerInfoDriver::start()
{
    if (d->running)
        return true;
    // The ini is read at most once; later starts reuse the loaded config. Warnings are printed but
    // do not stop the start.
    if (!d->configLoaded) {
        QStringList warnings;
        if (!d->config.load(d->iniPath, &d->error, &warnings)) {
            m_console.print(tr("Server information driver: %1").arg(d->error), DebugError);
            return false;
        }
        for (const QString &w : qAsConst(warnings))
            m_console.print(tr("Server information driver: %1").arg(w), DebugError);
        d->configLoaded = true;
    }
    QVector<ServerInfoWorker::Item> items;
    QSet<int> own;
    for (const DriverPollItem &p : qAsConst(d->config.items)) {
        items.append({p.tagId, p.macro});
        own.insert(p.tagId);
    }

    // The link is attached before the worker is made, because the worker gets a pointer to it.
    d->link.attach();
    d->link.setOwnTags(own);
    d->link.startCommandPolling();

    // A previous stop left the flag set; without this reset, new cycles would end at once.
    d->cancel = false;
    d->worker = new ServerInfoWorker(
        items, &d->link, &d->cancel, d->timeBudgetMs, d->startGraceMs, m_console);
    d->worker->moveToThread(&d->thread);
    // Deleted in its thread as the thread finishes, before stop() returns.
    connect(&d->thread, &QThread::finished, d->worker, &QObject::deleteLater);
    const quint64 generation = ++d->generation;
    connect(d->worker, &ServerInfoWorker::cycleFinished, this,
        [this, generation](int macros, int failed, qint64 elapsedUs) {
            // stop() bumps generation, so a finish queued before a stop is dropped instead of
            // clearing cycleInFlight for a later start.
            if (generation != d->generation || !d->running)
                return;
            d->cycleInFlight = false;
            emit cycleFinished(macros, failed, elapsedUs);
            // A channel without tags has nothing to poll again.
            if (d->config.items.isEmpty())
                return;
            d->scheduleNext();
        });
    d->thread.start();
    d->running = true;
    d->firstCycle.start(d->firstCycleDelayMs);
    qCDebug(lcServerInfo).noquote() << "channel" << d->config.channel.name << items.size()
                                    << "macros, pause" << pollPause() << "ms";
    return true;
}

void ServerInfoDriver::stop()
{
    if (!d->running)
        return;
    d->running = false;
    // The generation is bumped first, so finishes already queued from this run are ignored.
    ++d->generation;
    d->firstCycle.stop();
    d->poll.stop();
    d->link.stopCommandPolling();
    // Cancel comes before quit and wait so that a long cycle ends early and the wait returns.
    d->cancel = true; // ends a running cycle at its next macro, or inside it
    d->thread.quit();
    d->thread.wait();
    // The worker is deleted as the thread finishes, so its pointer must not be used again.
    d->worker = nullptr;
    d->cycleInFlight = false;
    // The link is detached last, once the worker can no longer deliver values through it.
    d->link.detach();
}

bool ServerInfoDriver::isRunning() const
{
    return d->running;
}

QString ServerInfoDriver::lastError() const
{
    return d->error;
}

QString ServerInfoDriver::channelName() const
{
    return d->config.channel.name;
}

int ServerInfoDriver::pollPause() const
{
    return pauseOf(d->config);
}

int ServerInfoDriver::macroCount() const
{
    return d->config.items.size();
}

void ServerInfoDriver::setFirstCycleDelay(int ms)
{
    // Negative delays become 0; like the budget and grace below, it is read only at the next
    // start().
    d->firstCycleDelayMs = qMax(0, ms);
}

void ServerInfoDriver::setTimeBudget(int ms)
{
    d->timeBudgetMs = qMax(1, ms);
}

void ServerInfoDriver::setStartGrace(int ms)
{
    d->startGraceMs = qMax(0, ms);
}
