// Load benchmark of the client service on loopback: the server (Comm with
// its live data service, a SQLite project database for the logins, the
// shared-memory segments holding 1024 tags) runs as a child process of this
// program; N clients (Ambassadors, spread over client threads) connect at
// once, log in, and each reads all 1024 tags in a loop with one request in
// flight. Prints reads per second, p50/p99 latency, sessions lost and the
// server process's CPU time and memory.
//
//   bench_service [--clients N] [--seconds S] [--threads T]

#include "core/records/records.h"
#include "db/projectdatabase.h"
#include "drivers/link/driverlink.h"
#include "live/shm/sharedmemoryaccessor.h"
#include "protocol/client/ambassador.h"
#include "protocol/client/ambassadorlisteners.h"
#include "protocol/msg/authmessages.h"
#include "protocol/msg/connectionmessages.h"
#include "protocol/msg/tagmessages.h"
#include "protocol/msg/tessarapi.h"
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

constexpr int Tags = 1024;
const char BenchUser[] = "bench";
const char BenchPassword[] = "bench-pw";

// ---- Server side (child process) ----

int serve(const QString &dir)
{
    QLoggingCategory::setFilterRules(QStringLiteral("zd.*.debug=false\nzd.*.info=false"));
    Records::registerMetaTypes();
    LoginData login;
    login.dbType = DB_SQLITE;
    login.dbName = QDir(dir).filePath(QStringLiteral("bench.db"));
    ProjectDatabase db(DB_SQLITE, QStringLiteral("bench"));
    db.setLoginInfo(login);
    if (!db.connectDataBase(false, true)) {
        std::fprintf(stderr, "bench_service: no database: %s\n", qPrintable(db.lastError()));
        return 1;
    }
    UserData_t user;
    user.username = QLatin1String(BenchUser);
    user.password = QLatin1String(BenchPassword);
    user.active = true;
    user.rights = -1;
    db.insertUser(user, true);

    // 1024 tags of mixed types, every tenth with a formula.
    QList<pEtiketDef_t> tags;
    for (int id = 0; id < Tags; ++id) {
        pEtiketDef_t t;
        t.tag_id = id;
        t.variabletype = (id % 3 == 0) ? Float32 : (id % 3 == 1 ? Int16 : UInt32);
        if (id % 10 == 0)
            t.formula = QStringLiteral("a/10");
        tags.append(t);
    }
    SharedMemoryAccessor shm;
    shm.createSegments(dir);
    shm.initTagRecords(tags);
    DriverLink driver;
    driver.attach();
    for (int id = 0; id < Tags; ++id)
        driver.deliverValue(id, id % 100);

    Comm comm;
    comm.setDatabase(&db);
    comm.setSharedMemory(&shm);
    comm.setTags(tags);
    comm.setProjectName(QStringLiteral("bench"));
    if (!comm.startClientService(0)) {
        std::fprintf(stderr, "bench_service: cannot listen: %s\n", qPrintable(comm.errorString()));
        return 1;
    }
    std::printf("PORT %d\n", comm.listeningPort());
    std::fflush(stdout);
    // Runs until the parent closes our standard input.
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&input] {
        char buf[64];
        if (::read(STDIN_FILENO, buf, sizeof buf) <= 0) {
            input.setEnabled(false);
            QCoreApplication::quit();
        }
    });
    const int rc = QCoreApplication::exec();
    comm.stopClientService();
    shm.detachSegments();
    return rc;
}

// ---- Client side ----

QElapsedTimer clock_;

struct Stats {
    QMutex lock; // guards the lists when the client threads hand in their figures
    std::atomic<int> connected {0};
    std::atomic<int> loggedIn {0};
    std::atomic<int> refused {0};
    std::atomic<int> lost {0};
    std::atomic<bool> measuring {false};
    std::atomic<bool> stopping {false};
    std::atomic<qint64> reads {0};
    std::atomic<qint64> shortAnswers {0};
    std::vector<qint64> latenciesNs;
};

class Client : public net::IConnectionListener, public net::IMessageListener {
public:
    explicit Client(Stats &stats)
        : stats(stats)
    {
        for (int i = 0; i < Tags; ++i)
            ids.append(i);
        ambassador.addConnectionListener(this);
        ambassador.addMessageListener(this);
        ambassador.initialize();
    }
    void onConnected() override { }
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
        if (!stats.stopping)
            ++stats.lost;
    }
    void onMessage(msg::Message &m) override
    {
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
        if (stats.measuring) {
            latencies.push_back(clock_.nsecsElapsed() - m.getTransactionId());
            ++stats.reads;
            // Every answer must carry the whole request: the first one is
            // checked in full, the others by their size.
            const int size = m.getBufferSize();
            if (answerSize == 0 && user::TagStateMessage(m).getTagData().size() == Tags)
                answerSize = size;
            if (size != answerSize)
                ++stats.shortAnswers;
        }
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
        request.setTransactionId(clock_.nsecsElapsed());
        ambassador.sendMessage(request);
    }
    void keepAlive()
    {
        user::ClockUpdateMessage m;
        m.setReceiverId(TessarApi::SERVER_ID);
        ambassador.sendMessage(m);
    }

    Stats &stats;
    QVector<qint32> ids;
    amb::Ambassador ambassador;
    std::vector<qint64> latencies;
    int answerSize = 0;
};

// The clients of one thread; made, run and deleted in that thread.
class ClientGroup : public QObject {
public:
    ClientGroup(Stats &stats, int count, int port)
        : stats(stats)
        , count(count)
        , port(port)
    {
    }
    void start()
    {
        for (int i = 0; i < count; ++i) {
            clients.push_back(std::make_unique<Client>(stats));
            clients.back()->ambassador.connectToHost(QStringLiteral("127.0.0.1"), port);
        }
        // Well inside the server's 60 s inactivity sweep.
        keepAlive = new QTimer(this);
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
            QMutexLocker locker(&stats.lock);
            for (auto &c : clients)
                stats.latenciesNs.insert(
                    stats.latenciesNs.end(), c->latencies.begin(), c->latencies.end());
        }
        for (auto &c : clients)
            c->ambassador.disconnectFromHost();
        QElapsedTimer closing;
        closing.start();
        while (closing.elapsed() < 5000
            && std::any_of(clients.begin(), clients.end(),
                [](const std::unique_ptr<Client> &c) { return c->ambassador.isConnected(); }))
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        clients.clear();
    }

    Stats &stats;
    int count;
    int port;
    QTimer *keepAlive = nullptr;
    std::vector<std::unique_ptr<Client>> clients;
};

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
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray stat = f.readAll();
    // Fields after the command name, which is in parentheses.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return 0;
    const double ticks = double(sysconf(_SC_CLK_TCK));
    return (fields.at(11).toDouble() + fields.at(12).toDouble()) / ticks;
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
        {QStringLiteral("serve"), QStringLiteral("Internal: run the server in DIR."),
            QStringLiteral("DIR")}});
    options.process(app);
    if (options.isSet(QStringLiteral("serve")))
        return serve(options.value(QStringLiteral("serve")));

    QLoggingCategory::setFilterRules(QStringLiteral("zd.*=false"));
    const int clients = qMax(1, options.value(QStringLiteral("clients")).toInt());
    const int seconds = qMax(1, options.value(QStringLiteral("seconds")).toInt());
    const int threads = qBound(1, options.value(QStringLiteral("threads")).toInt(), 16);
    clock_.start();

    // The server with segments of its own: a private TMPDIR.
    QTemporaryDir dir;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TMPDIR"), dir.path());
    QProcess server;
    server.setProcessEnvironment(env);
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--serve"), dir.path()});
    int port = -1;
    QByteArray out;
    QElapsedTimer waited;
    waited.start();
    while (port < 0 && server.state() != QProcess::NotRunning && waited.elapsed() < 60000) {
        server.waitForReadyRead(500);
        out += server.readAllStandardOutput();
        const int at = out.indexOf("PORT ");
        if (at >= 0 && out.indexOf('\n', at) > 0)
            port = out.mid(at + 5, out.indexOf('\n', at) - at - 5).toInt();
    }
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
        const int count = clients / threads + (t < clients % threads ? 1 : 0);
        pool.push_back(std::make_unique<QThread>());
        groups.push_back(std::make_unique<ClientGroup>(stats, count, port));
        groups.back()->moveToThread(pool.back().get());
        pool.back()->start();
        ClientGroup *group = groups.back().get();
        QMetaObject::invokeMethod(group, [group] { group->start(); });
    }
    waited.restart();
    while (stats.loggedIn + stats.refused < clients && waited.elapsed() < 120000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    const qint64 loginMs = connecting.elapsed();

    const double cpuBefore = cpuSeconds(serverPid);
    stats.measuring = true;
    QElapsedTimer measured;
    measured.start();
    QTimer::singleShot(seconds * 1000, &app, &QCoreApplication::quit);
    app.exec();
    stats.measuring = false;
    const double elapsed = double(measured.elapsed()) / 1000.0;
    const double cpu = cpuSeconds(serverPid) - cpuBefore;
    const double rss = memoryMiB(serverPid, "VmRSS:");
    const double peak = memoryMiB(serverPid, "VmHWM:");

    stats.stopping = true;
    for (size_t t = 0; t < groups.size(); ++t) {
        ClientGroup *group = groups[t].get();
        QMetaObject::invokeMethod(
            group, [group] { group->finish(); }, Qt::BlockingQueuedConnection);
        pool[t]->quit();
        pool[t]->wait();
    }
    groups.clear();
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
    std::printf("sessions lost            %d\n", stats.lost.load());
    std::printf("server CPU               %.0f %% of one core (%.1f s in %.1f s)\n",
        100.0 * cpu / elapsed, cpu, elapsed);
    std::printf("server memory            %.1f MiB resident, %.1f MiB peak\n", rss, peak);
    return stats.loggedIn == clients && stats.lost == 0 ? 0 : 1;
}
