// Load benchmark of the client service on loopback: the server (Comm with
// its live data service, a SQLite project database for the logins, the
// shared-memory segments holding 1024 tags) runs as a child process of this
// program; N clients (Ambassadors, spread over client threads) connect at
// once, log in, and each reads all 1024 tags in a loop with one request in
// flight. Prints reads per second, p50/p99 latency, sessions lost, the
// server process's CPU time and memory, and how often the machine itself
// stalled meanwhile (--timeline adds the spread of latencies and a line per
// second).
//
//   bench_service [--clients N] [--seconds S] [--threads T]

#include "core/records/records.h"
#include "db/projectdatabase.h"
#include "drivers/link/driverlink.h"
#include "engine/assembly/serverassembly.h"
#include "live/shm/sharedmemoryaccessor.h"
#include "protocol/client/ambassador.h"
#include "protocol/client/ambassadorlisteners.h"
#include "protocol/msg/authmessages.h"
#include "protocol/msg/connectionmessages.h"
#include "protocol/msg/tagmessages.h"
#include "protocol/msg/tessarapi.h"
#include "protocol/server/testtls.h"
#include "service/comm.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QMutex>
#include <QProcess>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <vector>

#include <unistd.h>

using namespace qorv::qRti;

namespace {

// Every request asks for ids 0 to Tags-1, and serve() creates exactly these ids, so a complete
// answer holds Tags records.
constexpr int Tags = 1024;
// serve() stores this user and every Client logs in with the same pair.
const char BenchUser[] = "bench";
const char BenchPassword[] = "bench-pw";

// ---- Server side (child process) ----

int serve(const QString &dir)
{
    // Only debug and info of the zd categories are silenced in the child; anything it writes to
    // its error output reaches the parent's terminal through the forwarded channel.
    QLoggingCategory::setFilterRules(QStringLiteral("zd.*.debug=false\nzd.*.info=false"));
    Records::registerMetaTypes();
    LoginData login;
    login.dbType = DB_SQLITE;
    // The database file lies in the temporary directory the parent made for this run.
    login.dbName = QDir(dir).filePath(QStringLiteral("bench.db"));
    ProjectDatabase db(DB_SQLITE, QStringLiteral("bench"));
    db.setLoginInfo(login);
    // Returning before the port line lets the parent's wait loop see the child end and report that
    // the server did not start.
    if (!db.connectDataBase(false, true)) {
        std::fprintf(stderr, "bench_service: no database: %s\n", qPrintable(db.lastError()));
        return 1;
    }
    UserData_t user;
    user.username = QLatin1String(BenchUser);
    user.password = QLatin1String(BenchPassword);
    user.active = true;
    user.rights = -1;
    // The account exists before the service listens, since clients send their login as soon as
    // they are accepted.
    db.insertUser(user, true);

    // 1024 tags of mixed types, every tenth with a formula.
    QList<pEtiketDef_t> tags;
    for (int id = 0; id < Tags; ++id) {
        pEtiketDef_t t;
        t.tag_id = id;
        // Types rotate with the id: 0 is Float32, 1 Int16, 2 UInt32, 3 Float32 again; the formula
        // goes on ids 0, 10, 20 and so on.
        t.variabletype = (id % 3 == 0) ? Float32 : (id % 3 == 1 ? Int16 : UInt32);
        if (id % 10 == 0)
            t.formula = QStringLiteral("a/10");
        tags.append(t);
    }
    SharedMemoryAccessor shm;
    // The segments go under the same private directory the parent also set as TMPDIR.
    shm.createSegments(dir);
    shm.initTagRecords(tags);
    DriverLink driver;
    // Every tag gets a first value of id % 100 (tag 250 gets 50) before any client can read.
    driver.attach();
    for (int id = 0; id < Tags; ++id)
        driver.deliverValue(id, id % 100);

    Comm comm;
    comm.setTlsConfiguration(qorv::qRti::srvr::testServerTlsConfiguration());
    // The service gets its database, shared memory, tags and project name before
    // startClientService opens the port.
    ServerAssembly::connectClientService(&comm, &db);
    comm.setSharedMemory(&shm);
    comm.setTags(tags);
    comm.setProjectName(QStringLiteral("bench"));
    // Port 0 lets the system pick a free port; listeningPort() reports which one.
    if (!comm.startClientService(0)) {
        std::fprintf(stderr, "bench_service: cannot listen: %s\n", qPrintable(comm.errorString()));
        return 1;
    }
    // The parent scans this output for "PORT <n>" and a newline; the flush matters because
    // standard output to a pipe is block-buffered and the line would otherwise wait in the buffer.
    std::printf("PORT %d\n", comm.listeningPort());
    std::fflush(stdout);
    // Runs until the parent closes our standard input.
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&input] {
        char buf[64];
        // read returns 0 at end of file once the parent calls closeWriteChannel, or below 0 on
        // error; either ends the loop, and any bytes actually read are ignored. Disabling the
        // notifier keeps it from firing again on the closed descriptor.
        if (::read(STDIN_FILENO, buf, sizeof buf) <= 0) {
            input.setEnabled(false);
            QCoreApplication::quit();
        }
    });
    const int rc = QCoreApplication::exec();
    // The service is stopped and the segments detached only after the event loop has returned.
    comm.stopClientService();
    shm.detachSegments();
    return rc;
}

// ---- The machine itself ----

// A thread that sleeps 1 ms at a time and notes when it wakes far too late:
// on a virtual machine whose host takes the CPUs away now and then, every
// request in flight waits out such a stall, and the latency tail shows it.
class StallMonitor : public QThread {
public:
    // A wake-up more than 20 ms past the 1 ms asked for counts as a stall.
    static constexpr qint64 StallNs = 20000000; // 20 ms
    // main sets stop and then waits for the thread, and reads the counters only after that wait.
    std::atomic<bool> stop {false};
    std::atomic<int> stalls {0};
    std::atomic<qint64> longestNs {0};
    std::atomic<qint64> stalledNs {0};

protected:
    void run() override
    {
        QElapsedTimer t;
        t.start();
        qint64 last = t.nsecsElapsed();
        while (!stop) {
            QThread::usleep(1000);
            const qint64 now = t.nsecsElapsed();
            // Lateness is the gap minus the 1 ms sleep: woken after 25 ms, late is 24 ms and
            // counts; after 15 ms it does not.
            const qint64 late = now - last - 1000000;
            // last moves on every round, so one long stall is counted once and not again at the
            // next wake-up.
            last = now;
            if (late > StallNs) {
                ++stalls;
                stalledNs += late;
                if (late > longestNs)
                    longestNs = late;
            }
        }
    }
};

// ---- Client side ----

double percentileMs(std::vector<qint64> &v, double p);

// One clock for all threads: send() stores a reading as the transaction id and onMessage subtracts
// it from a later reading; main starts it before any client exists.
QElapsedTimer clock_;

// Shared by all client threads: the counters are atomics bumped from any thread, and the vectors
// are filled only in ClientGroup::finish under lock.
struct Stats {
    QMutex lock; // guards the lists when the client threads hand in their figures
    std::atomic<int> connected {0};
    std::atomic<int> loggedIn {0};
    std::atomic<int> refused {0};
    std::atomic<int> lost {0};
    // measuring frames the window in which answers are recorded; stopping, set before the groups
    // finish, ends the request chains and keeps shutdown disconnects from counting as lost.
    std::atomic<bool> measuring {false};
    std::atomic<bool> stopping {false};
    std::atomic<qint64> reads {0};
    // Answers whose buffer size differs from the client's first complete answer.
    std::atomic<qint64> shortAnswers {0};
    std::vector<qint64> latenciesNs;
    std::vector<qint64> answeredAtNs;
    std::vector<double> clientP99Ms; // each client's own p99
};

// One session with one request in flight: login on acceptance, the first read on a positive login
// answer, then each tag state answer sends the next read. Lives in its group's thread.
class Client : public net::IConnectionListener, public net::IMessageListener {
public:
    explicit Client(Stats &stats)
        : stats(stats)
    {
        // The same ids 0 to Tags-1 go out unchanged in every request.
        for (int i = 0; i < Tags; ++i)
            ids.append(i);
        ambassador.addConnectionListener(this);
        ambassador.addMessageListener(this);
        // Listeners are in place and the ambassador initialized before the group connects it.
        ambassador.initialize();
    }
    void onConnected() override { }
    // Counted as connected here, before the login, which goes out at once.
    void onAccepted() override
    {
        ++stats.connected;
        user::UserAuthRequestMessage login;
        login.setProjectID(QStringLiteral("943"));
        login.setUserName(QLatin1String(BenchUser));
        login.setPassWord(QLatin1String(BenchPassword));
        login.setReceiverId(TessarApi::SERVER_ID);
        ambassador.sendMessage(login);
    }
    void onDisconnected() override
    {
        // Any disconnect before the shutdown flag is set counts as a lost session.
        if (!stats.stopping)
            ++stats.lost;
    }
    void onMessage(msg::Message &m) override
    {
        // A refused client stays idle for the rest of the run; main stops waiting once loggedIn
        // plus refused reaches the client count.
        if (m.getMsgId() == user::UserAuthAcceptMessage::Type) {
            if (user::UserAuthAcceptMessage(m).getAuthState()) {
                ++stats.loggedIn;
                send();
            } else {
                ++stats.refused;
            }
            return;
        }
        if (m.getMsgId() != user::TagStateMessage::Type)
            return;
        // Answers outside the window are not recorded but still send the next request, so the load
        // runs before and after the window too.
        if (stats.measuring) {
            const qint64 now = clock_.nsecsElapsed();
            // Latency is this reading minus the transaction id that send() set to the send time;
            // it relies on the answer carrying the request's transaction id.
            latencies.push_back(now - m.getTransactionId());
            answeredAt.push_back(now);
            ++stats.reads;
            // Every answer must carry the whole request: the first one is
            // checked in full, the others by their size.
            const int size = m.getBufferSize();
            // The reference size comes from the first answer that decodes to all Tags records; an
            // answer before that differs from 0 and counts as short.
            if (answerSize == 0 && user::TagStateMessage(m).getTagData().size() == Tags)
                answerSize = size;
            if (size != answerSize)
                ++stats.shortAnswers;
        }
        // Once stopping is set, the chain of requests ends with this answer.
        if (!stats.stopping)
            send();
    }
    void onMessageSent(msg::Message &) override { }
    void onBytesWritten(qint64) override { }

    void send()
    {
        user::TagRequestMessage request;
        request.setTagIds(ids);
        request.setReceiverId(TessarApi::SERVER_ID);
        // Nanoseconds since clock_ started, turned into a round trip by onMessage.
        request.setTransactionId(clock_.nsecsElapsed());
        ambassador.sendMessage(request);
    }
    void keepAlive()
    {
        // Sent every 20 s by the group's timer to each client, busy or not.
        user::ClockUpdateMessage m;
        m.setReceiverId(TessarApi::SERVER_ID);
        ambassador.sendMessage(m);
    }

    Stats &stats;
    QVector<qint32> ids;
    amb::Ambassador ambassador;
    std::vector<qint64> latencies;
    std::vector<qint64> answeredAt; // for --timeline
    // Stays 0 until the first complete answer sets it.
    int answerSize = 0;
};

// The clients of one thread; made, run and deleted in that thread.
class ClientGroup : public QObject {
public:
    // Runs in the main thread and makes nothing that owns a socket; the clients are made by
    // start() in the group's thread.
    ClientGroup(Stats &stats, int count, int port)
        : stats(stats)
        , count(count)
        , port(port)
    {
    }
    void start()
    {
        // Each client connects as soon as it is made, so a thread's logins arrive in a burst.
        for (int i = 0; i < count; ++i) {
            clients.push_back(std::make_unique<Client>(stats));
            clients.back()->ambassador.connectToHost(QStringLiteral("127.0.0.1"), port);
        }
        // Well inside the server's 60 s inactivity sweep.
        keepAlive = new QTimer(this);
        // The timer is a child of the group and so lives in the group's thread.
        keepAlive->start(20000);
        QObject::connect(keepAlive, &QTimer::timeout, this, [this] {
            for (auto &c : clients)
                c->keepAlive();
        });
    }
    void finish()
    {
        keepAlive->stop();
        {
            // Several groups may hand in at once; the lock serialises the appends to the shared
            // vectors.
            QMutexLocker locker(&stats.lock);
            for (auto &c : clients) {
                // latenciesNs and answeredAtNs get each client's values in the same order, so
                // index i of both describes the same answer; main's timeline depends on this
                // pairing.
                stats.latenciesNs.insert(
                    stats.latenciesNs.end(), c->latencies.begin(), c->latencies.end());
                stats.answeredAtNs.insert(
                    stats.answeredAtNs.end(), c->answeredAt.begin(), c->answeredAt.end());
                // percentileMs reorders its vector in place, so it gets a copy.
                std::vector<qint64> own = c->latencies;
                stats.clientP99Ms.push_back(percentileMs(own, 0.99));
            }
        }
        // stats.stopping is already set, so these disconnects are not counted as lost.
        for (auto &c : clients)
            c->ambassador.disconnectFromHost();
        QElapsedTimer closing;
        closing.start();
        // Runs this thread's events for up to 5 s until no ambassador is still connected, so the
        // disconnects complete before the clients are deleted.
        while (closing.elapsed() < 5000
            && std::any_of(clients.begin(), clients.end(),
                [](const std::unique_ptr<Client> &c) { return c->ambassador.isConnected(); }))
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        // The clients are deleted in their own thread.
        clients.clear();
    }

    Stats &stats;
    int count;
    int port;
    // Created in start(), so finish() must come after start().
    QTimer *keepAlive = nullptr;
    std::vector<std::unique_ptr<Client>> clients;
};

// Nearest-rank percentile in ms: index k = floor(p * n), capped at n-1, found by nth_element,
// which reorders v. With 1000 values p 0.99 gives k 990, the 991st smallest; one value gives
// itself for any p; empty gives 0.
double percentileMs(std::vector<qint64> &v, double p)
{
    if (v.empty())
        return 0;
    const size_t k = std::min(v.size() - 1, size_t(p * double(v.size())));
    std::nth_element(v.begin(), v.begin() + long(k), v.end());
    return double(v[k]) / 1e6;
}

// utime + stime of a process, in seconds.
double cpuSeconds(qint64 pid)
{
    // A vanished process or unreadable file gives 0.
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray stat = f.readAll();
    // Fields after the command name, which is in parentheses.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return 0;
    const double ticks = double(sysconf(_SC_CLK_TCK));
    // Both are clock ticks: 300 ticks at 100 ticks per second is 3.0 s.
    return (fields.at(11).toDouble() + fields.at(12).toDouble()) / ticks;
}

// Steal and total ticks of all CPUs from /proc/stat: the time the host of a
// virtual machine ran something else while this machine wanted its CPUs.
std::pair<qint64, qint64> stealTicks()
{
    QFile f(QStringLiteral("/proc/stat"));
    if (!f.open(QIODevice::ReadOnly))
        return {0, 0};
    // The first line is the "cpu" sum: user, nice, system, idle, iowait, irq, softirq, steal at
    // indexes 1 to 8; later columns stay out of the total. simplified() collapses the double space
    // after "cpu".
    const QList<QByteArray> fields = f.readLine().simplified().split(' ');
    if (fields.size() < 9 || fields.at(0) != "cpu")
        return {0, 0};
    qint64 total = 0;
    for (int i = 1; i < 9; ++i)
        total += fields.at(i).toLongLong();
    // Both counts grow since boot; callers subtract two samples.
    return {fields.at(8).toLongLong(), total};
}

// A "VmRSS:"/"VmHWM:" line of /proc/<pid>/status, in MiB.
double memoryMiB(qint64 pid, const char *key)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(int(qstrlen(key))).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser options;
    options.addHelpOption();
    options.addOptions({{QStringLiteral("clients"), QStringLiteral("Clients (200)."),
                            QStringLiteral("N"), QStringLiteral("200")},
        {QStringLiteral("seconds"), QStringLiteral("Measured seconds (30)."), QStringLiteral("S"),
            QStringLiteral("30")},
        {QStringLiteral("threads"), QStringLiteral("Client threads (1)."), QStringLiteral("T"),
            QStringLiteral("1")},
        {QStringLiteral("timeline"), QStringLiteral("Also print reads and p99 per second.")},
        {QStringLiteral("serve"), QStringLiteral("Internal: run the server in DIR."),
            QStringLiteral("DIR")}});
    options.process(app);
    // The same executable is the child: with --serve it runs only the server and never reaches the
    // client code.
    if (options.isSet(QStringLiteral("serve")))
        return serve(options.value(QStringLiteral("serve")));

    // In the parent every zd category is off.
    QLoggingCategory::setFilterRules(QStringLiteral("zd.*=false"));
    const int clients = qMax(1, options.value(QStringLiteral("clients")).toInt());
    const int seconds = qMax(1, options.value(QStringLiteral("seconds")).toInt());
    // A missing or non-numeric value reads as 0 and becomes 1; threads are also capped at 16.
    const int threads = qBound(1, options.value(QStringLiteral("threads")).toInt(), 16);
    // Started before any client thread, so every send and answer reads the same running clock.
    clock_.start();

    // The server with segments of its own: a private TMPDIR.
    QTemporaryDir dir;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TMPDIR"), dir.path());
    QProcess server;
    server.setProcessEnvironment(env);
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The child's error output goes straight to this terminal; its standard output comes back
    // through the pipe for the port line.
    server.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--serve"), dir.path()});
    int port = -1;
    QByteArray out;
    QElapsedTimer waited;
    waited.start();
    // Reads in 500 ms steps for up to 60 s, stopping early if the child exits; a "PORT" line still
    // missing its newline is parsed on a later round. "PORT 40123\n" gives 40123.
    while (port < 0 && server.state() != QProcess::NotRunning && waited.elapsed() < 60000) {
        server.waitForReadyRead(500);
        out += server.readAllStandardOutput();
        const int at = out.indexOf("PORT ");
        if (at >= 0 && out.indexOf('\n', at) > 0)
            port = out.mid(at + 5, out.indexOf('\n', at) - at - 5).toInt();
    }
    // port stays -1 if the child exited or time ran out; 0 is rejected as well.
    if (port <= 0) {
        std::fprintf(stderr, "bench_service: the server did not start\n");
        return 1;
    }
    const qint64 serverPid = server.processId();

    Stats stats;
    std::vector<std::unique_ptr<QThread>> pool;
    std::vector<std::unique_ptr<ClientGroup>> groups;
    QElapsedTimer connecting;
    connecting.start();
    for (int t = 0; t < threads; ++t) {
        // The remainder goes to the first threads: 10 clients in 3 threads gives 4, 3, 3.
        const int count = clients / threads + (t < clients % threads ? 1 : 0);
        pool.push_back(std::make_unique<QThread>());
        groups.push_back(std::make_unique<ClientGroup>(stats, count, port));
        // The group is moved before its thread starts and start() is queued to it, so clients and
        // their sockets are made in that thread.
        groups.back()->moveToThread(pool.back().get());
        pool.back()->start();
        ClientGroup *group = groups.back().get();
        QMetaObject::invokeMethod(group, [group] { group->start(); });
    }
    waited.restart();
    // Waits up to 120 s for an answer to every login; clients that never connect hold it to the
    // timeout, and measurement then starts anyway with the exit code reporting the failure.
    while (stats.loggedIn + stats.refused < clients && waited.elapsed() < 120000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    const qint64 loginMs = connecting.elapsed();

    // Server CPU, steal ticks and the stall monitor are sampled right around the window; the
    // monitor runs at the highest priority QThread offers.
    const double cpuBefore = cpuSeconds(serverPid);
    StallMonitor monitor;
    monitor.start(QThread::TimeCriticalPriority);
    const auto stealBefore = stealTicks();
    stats.measuring = true;
    QElapsedTimer measured;
    measured.start();
    // The main thread holds no clients; its loop only waits for this timer while the client
    // threads work.
    QTimer::singleShot(seconds * 1000, &app, &QCoreApplication::quit);
    app.exec();
    stats.measuring = false;
    monitor.stop = true;
    monitor.wait();
    const auto stealAfter = stealTicks();
    const qint64 allTicks = stealAfter.second - stealBefore.second;
    // 50 steal ticks out of 10000 is 0.5 %; no ticks at all gives 0.
    const double stealPercent = allTicks > 0
        ? 100.0 * double(stealAfter.first - stealBefore.first) / double(allTicks)
        : 0;
    const double elapsed = double(measured.elapsed()) / 1000.0;
    const double cpu = cpuSeconds(serverPid) - cpuBefore;
    // Read while the server still runs, before its standard input is closed.
    const double rss = memoryMiB(serverPid, "VmRSS:");
    const double peak = memoryMiB(serverPid, "VmHWM:");

    // Set before any group finishes, so last answers send nothing new and the disconnects are not
    // lost sessions.
    stats.stopping = true;
    for (size_t t = 0; t < groups.size(); ++t) {
        ClientGroup *group = groups[t].get();
        // BlockingQueuedConnection runs finish() in the group's thread and returns only when it is
        // done; the thread is then stopped and joined.
        QMetaObject::invokeMethod(
            group, [group] { group->finish(); }, Qt::BlockingQueuedConnection);
        pool[t]->quit();
        pool[t]->wait();
    }
    // The groups are deleted only after their threads have ended.
    groups.clear();
    // Must run before the percentiles printed below, which reorder stats.latenciesNs and would
    // break its pairing with answeredAtNs.
    if (options.isSet(QStringLiteral("timeline")) && !stats.answeredAtNs.empty()) {
        // Latencies by the second in which their answer arrived.
        const qint64 first
            = *std::min_element(stats.answeredAtNs.begin(), stats.answeredAtNs.end());
        std::vector<std::vector<qint64>> bySecond;
        for (size_t i = 0; i < stats.answeredAtNs.size(); ++i) {
            // Seconds count from the earliest answer: one 2.5 s later lands in second 2.
            const size_t s = size_t((stats.answeredAtNs[i] - first) / 1000000000);
            if (s >= bySecond.size())
                bySecond.resize(s + 1);
            bySecond[s].push_back(stats.latenciesNs[i]);
        }
        // And how the latencies spread, in 5 ms steps.
        std::vector<qint64> buckets;
        for (qint64 ns : stats.latenciesNs) {
            // A 12 ms latency falls in bucket 2, printed as 10-15 ms.
            const size_t b = size_t(ns / 5000000);
            if (b >= buckets.size())
                buckets.resize(b + 1);
            ++buckets[b];
        }
        for (size_t b = 0; b < buckets.size(); ++b) {
            if (buckets[b])
                std::printf("latency %4zu-%4zu ms  %8lld\n", b * 5, b * 5 + 5,
                    static_cast<long long>(buckets[b]));
        }
        for (size_t s = 0; s < bySecond.size(); ++s)
            std::printf("second %3zu  reads %6zu  p50 %7.1f ms  p99 %7.1f ms\n", s,
                bySecond[s].size(), percentileMs(bySecond[s], 0.5),
                percentileMs(bySecond[s], 0.99));
    }
    // Closing the child's standard input ends its event loop; if it has not exited within 15 s it
    // is killed.
    server.closeWriteChannel();
    if (!server.waitForFinished(15000)) {
        server.kill();
        server.waitForFinished(5000);
    }

    std::printf("clients                  %d in %d threads\n", clients, threads);
    std::printf("logged in                %d (refused %d, in %lld ms)\n", stats.loggedIn.load(),
        stats.refused.load(), static_cast<long long>(loginMs));
    std::printf("tags per read            %d\n", Tags);
    std::printf("reads per second         %.0f (%lld reads in %.1f s, %lld incomplete)\n",
        double(stats.reads) / elapsed, static_cast<long long>(stats.reads.load()), elapsed,
        static_cast<long long>(stats.shortAnswers.load()));
    std::printf("latency p50              %.3f ms\n", percentileMs(stats.latenciesNs, 0.50));
    std::printf("latency p99              %.3f ms\n", percentileMs(stats.latenciesNs, 0.99));
    std::printf("latency p99.9            %.3f ms\n", percentileMs(stats.latenciesNs, 0.999));
    std::printf("clients' own p99         %.1f to %.1f ms\n",
        stats.clientP99Ms.empty()
            ? 0.0
            : *std::min_element(stats.clientP99Ms.begin(), stats.clientP99Ms.end()),
        stats.clientP99Ms.empty()
            ? 0.0
            : *std::max_element(stats.clientP99Ms.begin(), stats.clientP99Ms.end()));
    std::printf("sessions lost            %d\n", stats.lost.load());
    std::printf(
        "machine stalls > 20 ms   %d (longest %.1f ms, %.0f ms in all; host steal %.1f %%)\n",
        monitor.stalls.load(), double(monitor.longestNs) / 1e6, double(monitor.stalledNs) / 1e6,
        stealPercent);
    std::printf("server CPU               %.0f %% of one core (%.1f s in %.1f s)\n",
        100.0 * cpu / elapsed, cpu, elapsed);
    std::printf("server memory            %.1f MiB resident, %.1f MiB peak\n", rss, peak);
    // Exit code 0 only when every client logged in and no session was lost.
    return stats.loggedIn == clients && stats.lost == 0 ? 0 : 1;
}
