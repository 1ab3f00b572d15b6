// Load benchmark of the TLS transport: N clients (Ambassadors) connected at
// once to a server (ClientAcceptor in its own thread) that answers every tag
// request with a tag state of the same ids, as the live data service would.
// Each client keeps one request in flight. Prints connections established,
// messages per second, p50/p99 round-trip latency and sessions lost.
//
//   bench_transport [--clients N] [--seconds S] [--tags K]

#include "protocol/client/ambassador.h"
#include "protocol/client/ambassadorlisteners.h"
#include "protocol/msg/connectionmessages.h"
#include "protocol/msg/tagmessages.h"
#include "protocol/msg/tessarapi.h"
#include "protocol/server/clientacceptor.h"
#include "protocol/server/netlisteners.h"
#include "protocol/server/serverprocess.h"
#include "protocol/server/testtls.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <vector>

using namespace qorv::qRti;

namespace {

// send() stores a reading as the transaction id, the echo brings it back and onMessage subtracts
// it from a later reading.
QElapsedTimer clock_;

// Lives in the server thread: greets clients and echoes tag requests.
class EchoServer : public QObject,
                   public net::IFederateConnectedListener,
                   public net::IMessageReceivedListener {
public:
    // Called from main through a blocking queued call, so the acceptor and its sessions belong to
    // the server thread and port is final when main reads it.
    void start()
    {
        acceptor = std::make_unique<srvr::ClientAcceptor>();
        acceptor->setTlsConfiguration(srvr::testServerTlsConfiguration());
        acceptor->addFederateConnectedListener(this);
        acceptor->addMessageReceivedListener(this);
        // Port 0 lets the system choose; -1 marks a failed listen, which main rejects.
        port = acceptor->startListen(0) ? acceptor->getPort() : -1;
    }
    // Closes every session and lets their deferred deletions run.
    void stop()
    {
        acceptor->cancelListen();
        QElapsedTimer waited;
        waited.start();
        // live falls as each session's destroyed signal arrives; the wait gives up after 10 s.
        while (live > 0 && waited.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        // The acceptor is destroyed in the server thread after the wait.
        acceptor.reset();
    }

    void onFederateConnected(srvr::ServerProcess *process) override
    {
        // The destroyed connection has this as context, so the decrement runs in the server
        // thread.
        ++live;
        QObject::connect(process, &QObject::destroyed, this, [this] { --live; });
        // Each new session gets a connection accepted message carrying its node id.
        user::ConnectionAcceptedMessage hello;
        hello.setFedId(qint16(process->getNodeId()));
        hello.setReceiverId(TessarApi::SERVER_ID);
        process->sendMessage(hello);
    }
    void onMessageReceived(srvr::ServerProcess *process, msg::Message &m) override
    {
        // Only tag requests get an answer; other messages are dropped.
        if (m.getMsgId() != user::TagRequestMessage::Type)
            return;
        process->setConnectionCheck(true);
        const user::TagRequestMessage request(m);
        QVector<pEtiketItem_t> records;
        records.reserve(request.getTagIds().size());
        // One record per requested id, each a valid Float64 with counter 1; no stored values are
        // read.
        for (qint32 id : request.getTagIds()) {
            pEtiketItem_t r;
            r.tagId = id;
            r.typeFlags = Float64 | TagFlagValid;
            r.counter = 1;
            records.append(r);
        }
        user::TagStateMessage answer;
        answer.setTagData(records);
        // The transaction id goes back unchanged; it holds the client's send time.
        answer.setTransactionId(m.getTransactionId());
        answer.setSenderId(TessarApi::SERVER_ID);
        answer.setNodeId(process->getNodeId());
        process->sendMessage(answer);
    }

    std::unique_ptr<srvr::ClientAcceptor> acceptor;
    // Written in the server thread, read by main.
    std::atomic<int> port {0};
    // Changed only in the server thread.
    int live = 0;
};

// Updated only from the main thread, where all clients run, so the fields are plain.
struct Stats {
    int accepted = 0;
    int lost = 0;
    qint64 answers = 0;
    bool measuring = false;
    std::vector<qint64> latenciesNs;
};

class Client : public net::IConnectionListener, public net::IMessageListener {
public:
    Client(Stats &stats, int tags)
        : stats(stats)
    {
        for (int i = 0; i < tags; ++i)
            ids.append(i);
        ambassador.addConnectionListener(this);
        ambassador.addMessageListener(this);
    }
    void onConnected() override { }
    // No login here: each accepted session starts its request chain at once.
    void onAccepted() override
    {
        ++stats.accepted;
        send();
    }
    void onDisconnected() override
    {
        // A disconnect before stopping is set counts as a lost session.
        if (!stopping)
            ++stats.lost;
    }
    void onMessage(msg::Message &m) override
    {
        if (m.getMsgId() != user::TagStateMessage::Type)
            return;
        if (stats.measuring) {
            stats.latenciesNs.push_back(clock_.nsecsElapsed() - m.getTransactionId());
            ++stats.answers;
        }
        // Each answer sends the next request, keeping one in flight until stopping.
        if (!stopping)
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

    Stats &stats;
    QVector<qint32> ids;
    amb::Ambassador ambassador;
    // Set by main just before this client's disconnect.
    bool stopping = false;
};

// Nearest-rank percentile in ms: k = floor(p * n), capped at n-1, found by nth_element, which
// reorders v; 200 values at p 0.5 give k 100, and empty gives 0.
double percentileMs(std::vector<qint64> &v, double p)
{
    if (v.empty())
        return 0;
    const size_t k = std::min(v.size() - 1, size_t(p * double(v.size())));
    std::nth_element(v.begin(), v.begin() + long(k), v.end());
    return double(v[k]) / 1e6;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("zd.protocol.*=false"));
    QCommandLineParser options;
    options.addHelpOption();
    options.addOptions({{QStringLiteral("clients"), QStringLiteral("Clients (200)."),
                            QStringLiteral("N"), QStringLiteral("200")},
        {QStringLiteral("seconds"), QStringLiteral("Measured seconds (10)."), QStringLiteral("S"),
            QStringLiteral("10")},
        {QStringLiteral("tags"), QStringLiteral("Tag ids per request (10)."), QStringLiteral("K"),
            QStringLiteral("10")}});
    options.process(app);
    const int clients = qMax(1, options.value(QStringLiteral("clients")).toInt());
    const int seconds = qMax(1, options.value(QStringLiteral("seconds")).toInt());
    // Ids per request are clamped to 1..1024: --tags 5000 sends 1024 ids, 0 sends 1.
    const int tags = qBound(1, options.value(QStringLiteral("tags")).toInt(), 1024);
    clock_.start();

    QThread serverThread;
    EchoServer server;
    server.moveToThread(&serverThread);
    serverThread.start();
    // Returns only after start() has run in the server thread, so port is set here.
    QMetaObject::invokeMethod(
        &server, [&server] { server.start(); }, Qt::BlockingQueuedConnection);
    if (server.port <= 0) {
        std::fprintf(stderr, "bench_transport: the server cannot listen\n");
        return 1;
    }

    Stats stats;
    std::vector<std::unique_ptr<Client>> pool;
    QElapsedTimer connecting;
    connecting.start();
    for (int i = 0; i < clients; ++i) {
        pool.push_back(std::make_unique<Client>(stats, tags));
        pool.back()->ambassador.connectToHost(QStringLiteral("127.0.0.1"), server.port);
    }
    // Everyone connected (or 60 s gone), then measure.
    QElapsedTimer waited;
    waited.start();
    // Waits up to 60 s for every acceptance; measurement starts regardless and the exit code
    // reports any shortfall.
    while (stats.accepted < clients && waited.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    const qint64 connectMs = connecting.elapsed();

    stats.measuring = true;
    QElapsedTimer measured;
    measured.start();
    QTimer::singleShot(seconds * 1000, &app, &QCoreApplication::quit);
    app.exec();
    stats.measuring = false;
    const double elapsed = double(measured.elapsed()) / 1000.0;

    // Each client is marked stopping before it disconnects, so the disconnect is not counted as
    // lost.
    for (auto &c : pool) {
        c->stopping = true;
        c->ambassador.disconnectFromHost();
    }
    // The server closes its sessions in its own thread and waits for them before the thread ends.
    QMetaObject::invokeMethod(
        &server, [&server] { server.stop(); }, Qt::BlockingQueuedConnection);
    serverThread.quit();
    serverThread.wait();
    QElapsedTimer closing;
    closing.start();
    // Then the main loop runs up to 5 s so the client sockets see their disconnects.
    while (closing.elapsed() < 5000
        && std::any_of(pool.begin(), pool.end(),
            [](const std::unique_ptr<Client> &c) { return c->ambassador.isConnected(); }))
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);

    std::printf("clients                  %d\n", clients);
    std::printf("connections established  %d (in %lld ms)\n", stats.accepted,
        static_cast<long long>(connectMs));
    std::printf("tags per request         %d\n", tags);
    std::printf("messages per second      %.0f (round trips: %lld in %.1f s)\n",
        double(stats.answers) / elapsed, static_cast<long long>(stats.answers), elapsed);
    std::printf("latency p50              %.3f ms\n", percentileMs(stats.latenciesNs, 0.50));
    std::printf("latency p99              %.3f ms\n", percentileMs(stats.latenciesNs, 0.99));
    std::printf("sessions lost            %d\n", stats.lost);
    // 0 only when every client was accepted and no session was lost.
    return stats.accepted == clients && stats.lost == 0 ? 0 : 1;
}
