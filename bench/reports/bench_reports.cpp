// Benchmarks of the history and file service on loopback. The server (the
// client service with its query and file service, the query workers and the
// report manager on a SQLite project) runs as a child process; clients are
// Ambassadors in this process.
//
//   bench_reports download [--mib N]      one file of N MiB (default 64): time, MB/s
//   bench_reports report [--rows N]       one report of N logged rows (default 1,000,000):
//                                         time to the last byte, server memory above idle
//   bench_reports trends [--clients N]    N clients (default 50) ask a one-day trend at
//                                         once, several rounds: answers/s, p50, p99
//
// Every mode prints its figures and the server's resident and peak memory.

#include "core/records/records.h"
#include "db/pool/databasethreadmanager.h"
#include "db/projectdatabase.h"
#include "engine/assembly/serverassembly.h"
#include "protocol/client/ambassador.h"
#include "protocol/client/ambassadorlisteners.h"
#include "protocol/msg/authmessages.h"
#include "protocol/msg/connectionmessages.h"
#include "protocol/msg/filemessages.h"
#include "protocol/msg/jsondatamessage.h"
#include "protocol/msg/querymessages.h"
#include "protocol/msg/tessarapi.h"
#include "protocol/server/testtls.h"
#include "reports/reportmanager.h"
#include "service/comm.h"
#include "service/queryservice.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLoggingCategory>
#include <QProcess>
#include <QSocketNotifier>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>

#include <unistd.h>

using namespace qorv::qRti;

namespace {

// Both processes use these credentials. prepare() stores them as the only user, and every Client
// sends them in its login request.
const char BenchUser[] = "bench";
const char BenchPassword[] = "bench-pw";
// This is one day in milliseconds. It sets how far the prepared rows spread, the report window and
// the trend length.
const qint64 Day = 86400000;

// The parent and the child open the same SQLite file, bench.db, in the temporary directory. The
// child server therefore serves exactly the user and rows that prepare() wrote.
LoginData loginFor(const QString &dir)
{
    LoginData login;
    login.dbType = DB_SQLITE;
    login.dbName = QDir(dir).filePath(QStringLiteral("bench.db"));
    return login;
}

// ---- Server side (child process) ----

int serve(const QString &dir)
{
    // Debug and info output of the zd categories is turned off so that logging adds no load during
    // the timed work.
    QLoggingCategory::setFilterRules(QStringLiteral("zd.*.debug=false\nzd.*.info=false"));
    Records::registerMetaTypes();
    const LoginData login = loginFor(dir);
    ProjectDatabase db(DB_SQLITE, QStringLiteral("bench"));
    db.setLoginInfo(login);
    if (!db.connectDataBase(false, false)) {
        std::fprintf(stderr, "bench_reports: no database: %s\n", qPrintable(db.lastError()));
        return 1;
    }
    Comm comm;
    ServerAssembly::connectClientService(&comm, &db);
    comm.setProjectName(QStringLiteral("bench"));
    // The client service listens only with a key and certificate.
    comm.setTlsConfiguration(qorv::qRti::srvr::testServerTlsConfiguration());
    QueryService service(&comm);
    service.files().setProjectDir(dir);
    // The worker pool connects with the same login data. Its failures and notices go to the query
    // service, just like the report manager's.
    DatabaseThreadManager pool;
    pool.init(login);
    QObject::connect(&pool, &DatabaseThreadManager::requestFailed, &service, &QueryService::onRequestFailed);
    QObject::connect(&pool, &DatabaseThreadManager::requestNotice, &service, &QueryService::onTransactionNotice);

    // The manager has no parent because it is moved to its own thread. The connection to
    // QThread::finished below hands it to deleteLater once that thread stops.
    auto *manager = new ReportManager;
    manager->setLoginInfo(login);
    manager->setWorkerPool(&pool);
    QThread managerThread;
    manager->moveToThread(&managerThread);
    QObject::connect(&managerThread, &QThread::finished, manager, &QObject::deleteLater);
    QObject::connect(&service, &QueryService::processMessage, manager, &ReportManager::onProcessMessage);
    QObject::connect(manager, &ReportManager::sendMessage, &service, &QueryService::onSendResponseMessage);
    QObject::connect(manager, &ReportManager::sendFile, &service, &QueryService::onSendFile);
    QObject::connect(manager, &ReportManager::requestFailed, &service, &QueryService::onRequestFailed);
    QObject::connect(manager, &ReportManager::transactionNotice, &service, &QueryService::onTransactionNotice);
    QObject::connect(manager, &ReportManager::transactionFinished, &service, &QueryService::onTransactionFinished);
    QObject::connect(&pool, &DatabaseThreadManager::onTrendDataReady, manager, &ReportManager::onSendBinaryFile);
    managerThread.start();
    // The manager already lives in managerThread, so this call is queued and start runs there.
    // That thread was started on the line before.
    QMetaObject::invokeMethod(manager, &ReportManager::start);

    if (!comm.startClientService(0)) {
        std::fprintf(stderr, "bench_reports: cannot listen: %s\n", qPrintable(comm.errorString()));
        return 1;
    }
    // The child writes the port as its first stdout line, "PORT n", and flushes it at once. The
    // parent is blocked in waitForReadyRead and parses the second space-separated field of that
    // line.
    std::printf("PORT %d\n", comm.listeningPort());
    std::fflush(stdout);
    // Stdin is only a shutdown signal. When the parent closes its write channel, read() returns 0
    // or less, which disables the notifier so it does not fire again and ends the event loop.
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&input] {
        char buf[64];
        if (::read(STDIN_FILENO, buf, sizeof buf) <= 0) {
            input.setEnabled(false);
            QCoreApplication::quit();
        }
    });
    const int rc = QCoreApplication::exec();
    // Client service first, then the manager thread is quit and joined. All of this happens before
    // the pool and service on this stack are destroyed.
    comm.stopClientService();
    managerThread.quit();
    managerThread.wait();
    return rc;
}

// ---- Preparation (this process) ----

bool prepare(const QString &dir, int fileMiB, qint64 rows, qint64 now)
{
    // This runs before the server is spawned. The database handle is scoped, so it is disconnected
    // and destroyed before the child opens the same file.
    const LoginData login = loginFor(dir);
    {
        ProjectDatabase db(DB_SQLITE, QStringLiteral("prepare"));
        db.setLoginInfo(login);
        if (!db.connectDataBase(false, true)) {
            std::fprintf(stderr, "bench_reports: %s\n", qPrintable(db.lastError()));
            return false;
        }
        UserData_t user;
        user.username = QLatin1String(BenchUser);
        user.password = QLatin1String(BenchPassword);
        user.active = true;
        user.rights = -1;
        db.insertUser(user, true);
        if (rows > 0) {
            QSqlQuery q(db.database());
            // All inserts use one prepared statement inside one transaction, committed once after
            // the last row. A failed exec returns before the commit.
            db.database().transaction();
            q.prepare(QStringLiteral("INSERT INTO logs.tag_log (tag_id, data_value, logtime) VALUES (?, ?, ?)"));
            // One day of values of 50 tags, as many as asked for.
            const qint64 step = qMax<qint64>(1, Day / qMax<qint64>(1, rows / 50));
            // Row i goes to tag i % 50 + 1, with value (i % 1000) / 8 and time now - Day + (i /
            // 50) * step, so each group of 50 rows shares one timestamp. With 1,000,000 rows, step
            // is 86,400,000 / 20,000 = 4,320 ms and the last group lands at now - 4,320 ms. Trends
            // mode's 72,000 rows give one value a minute per tag.
            for (qint64 i = 0; i < rows; ++i) {
                q.addBindValue(int(i % 50) + 1);
                q.addBindValue(double(i % 1000) / 8.0);
                q.addBindValue(now - Day + (i / 50) * step);
                if (!q.exec()) {
                    std::fprintf(stderr, "bench_reports: %s\n", qPrintable(q.lastError().text()));
                    return false;
                }
            }
            db.database().commit();
        }
        db.disconnectDataBase();
    }
    // big.bin is written only when fileMiB > 0, that is, in download mode. One 1 MiB block is
    // filled once and written fileMiB times, so the file is exactly fileMiB MiB. It lies in the
    // directory the server uses as its project directory.
    if (fileMiB > 0) {
        QFile f(QDir(dir).filePath(QStringLiteral("big.bin")));
        if (!f.open(QIODevice::WriteOnly))
            return false;
        QByteArray block(1024 * 1024, Qt::Uninitialized);
        for (int i = 0; i < block.size(); ++i)
            block[i] = char((i * 2654435761u) >> 24);
        for (int m = 0; m < fileMiB; ++m)
            f.write(block);
    }
    return true;
}

// This reads one field of /proc/<pid>/status. A line such as "VmRSS:   20480 kB" gives 20480 /
// 1024 = 20.0 MiB. It returns -1 if the file cannot be opened or has no such field.
double memoryMiB(qint64 pid, const char *field)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return -1;
}

// ---- Clients ----

class Client : public net::IConnectionListener, public net::IMessageListener {
public:
    // The listeners are registered before initialize(). main then calls connectToHost on amb.
    Client()
    {
        amb.addConnectionListener(this);
        amb.addMessageListener(this);
        amb.initialize();
    }
    void onConnected() override { }
    // The login goes out as soon as the connection is accepted, so main only has to wait for
    // loggedIn.
    void onAccepted() override
    {
        user::UserAuthRequestMessage login;
        login.setProjectID(QStringLiteral("943"));
        login.setUserName(QLatin1String(BenchUser));
        login.setPassWord(QLatin1String(BenchPassword));
        login.setReceiverId(TessarApi::SERVER_ID);
        amb.sendMessage(login);
    }
    void onDisconnected() override { lost = true; }
    // loggedIn takes the auth state from the accept message, so a refused login leaves it false
    // and main's 60 s wait fails. A download ends on the part whose 0-based number is the last of
    // getTotalPartCount. A report ends with its single response. A JSON data message counts as a
    // notice and also ends the transaction.
    void onMessage(msg::Message &m) override
    {
        switch (m.getMsgId()) {
        case user::UserAuthAcceptMessage::Type:
            loggedIn = user::UserAuthAcceptMessage(m).getAuthState();
            break;
        case user::FileTransferMessage::Type: {
            const user::FileTransferMessage part(m);
            bytes += part.getFileData().size();
            if (part.getCurrentPartNo() + 1 == part.getTotalPartCount())
                done(part.getTransactionId());
            break;
        }
        case user::ReportResponseMessage::Type:
            bytes += user::ReportResponseMessage(m).getReportData().size();
            done(m.getTransactionId());
            break;
        case user::JsonDataMessage::Type:
            ++notices;
            done(m.getTransactionId());
            break;
        default:
            break;
        }
    }
    void onMessageSent(msg::Message &) override { }
    void onBytesWritten(qint64) override { }
    // This restarts the latency clock and clears finished. Each client can therefore time only one
    // request in flight; a second send before the answer would overwrite the start time.
    void send(msg::Message &m)
    {
        m.setReceiverId(TessarApi::SERVER_ID);
        sentAt.restart();
        finished = false;
        amb.sendMessage(m);
    }
    // The transaction id is ignored. The recorded latency runs from the last send() to this
    // answer, in milliseconds.
    void done(qint64)
    {
        finished = true;
        latencies.append(sentAt.nsecsElapsed() / 1e6);
    }

    amb::Ambassador amb;
    bool loggedIn = false;
    bool lost = false;
    bool finished = false;
    int notices = 0;
    qint64 bytes = 0;
    QElapsedTimer sentAt;
    QVector<double> latencies;
};

// Runs the caller's event loop so the Ambassadors' callbacks are handled. The 5 ms timer ends each
// exec(), so cond is checked at least that often. Returns false once more than ms milliseconds
// pass with cond still false.
bool waitUntil(const std::function<bool()> &cond, int ms)
{
    QElapsedTimer t;
    t.start();
    QEventLoop loop;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, &loop, &QEventLoop::quit);
    tick.start(5);
    while (!cond()) {
        if (t.elapsed() > ms)
            return false;
        loop.exec();
    }
    return true;
}

// Picks a nearest rank from a sorted copy, using index int(p * size) clamped to the last element.
// For 250 latencies, p 0.5 picks index 125 and p 0.99 picks index 247. An empty list gives 0.
double percentile(QVector<double> v, double p)
{
    if (v.isEmpty())
        return 0;
    std::sort(v.begin(), v.end());
    return v.at(qMin(v.size() - 1, int(p * v.size())));
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser options;
    options.addHelpOption();
    options.addPositionalArgument(QStringLiteral("mode"), QStringLiteral("download, report or trends"));
    options.addOptions({{QStringLiteral("serve"), QStringLiteral("(internal)"), QStringLiteral("DIR")},
        {QStringLiteral("mib"), QStringLiteral("download: file size"), QStringLiteral("N"), QStringLiteral("64")},
        {QStringLiteral("rows"), QStringLiteral("report: rows"), QStringLiteral("N"), QStringLiteral("1000000")},
        {QStringLiteral("clients"), QStringLiteral("trends: clients"), QStringLiteral("N"), QStringLiteral("50")},
        {QStringLiteral("rounds"), QStringLiteral("trends: requests per client"), QStringLiteral("N"), QStringLiteral("5")}});
    options.process(app);
    // With --serve DIR, this same binary acts as the server child. main spawns itself with that
    // option further down, and everything below is skipped.
    if (options.isSet(QStringLiteral("serve")))
        return serve(options.value(QStringLiteral("serve")));
    QLoggingCategory::setFilterRules(QStringLiteral("zd.*.debug=false\nzd.*.info=false"));

    // A missing or unknown mode exits with 2 before anything is prepared.
    const QString mode = options.positionalArguments().value(0);
    if (mode != QLatin1String("download") && mode != QLatin1String("report") && mode != QLatin1String("trends")) {
        std::fprintf(stderr, "bench_reports: mode download, report or trends\n");
        return 2;
    }
    // Only the chosen mode's size option is read. Trends always prepares 50 * 1440 rows, one day
    // of per-minute values for the 50 tags it queries. The other sizes stay 0, so prepare() skips
    // that work.
    const int mib = mode == QLatin1String("download") ? options.value(QStringLiteral("mib")).toInt() : 0;
    const qint64 rows = mode == QLatin1String("report") ? options.value(QStringLiteral("rows")).toLongLong()
        : mode == QLatin1String("trends") ? 50 * 1440 : 0;
    QTemporaryDir dir;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    QElapsedTimer prep;
    prep.start();
    if (!prepare(dir.path(), mib, rows, now))
        return 1;
    std::printf("prepared in %.1f s\n", prep.elapsed() / 1000.0);

    QProcess server;
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The child's stderr is forwarded to ours, while its stdout stays piped so the "PORT n" line
    // can be read. The 30 s wait covers the child's database connection and listen.
    server.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--serve"), dir.path()});
    if (!server.waitForReadyRead(30000)) {
        std::fprintf(stderr, "bench_reports: the server did not start\n");
        return 1;
    }
    // For example, "PORT 41234\n" gives section 1 = "41234\n", which trims to 41234.
    const int port = QString::fromLatin1(server.readLine()).section(QLatin1Char(' '), 1).trimmed().toInt();
    const qint64 pid = server.processId();
    QThread::msleep(500); // the workers connect
    // This resident size, taken after the pause, is the baseline for "above idle" in the final
    // memory line.
    const double idle = memoryMiB(pid, "VmRSS:");

    // Download and report use one client. Trends opens --clients connections to the child's port,
    // and all of them must be logged in within 60 s.
    const int clientCount = mode == QLatin1String("trends") ? options.value(QStringLiteral("clients")).toInt() : 1;
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < clientCount; ++i) {
        clients.push_back(std::make_unique<Client>());
        clients.back()->amb.connectToHost(QStringLiteral("127.0.0.1"), port);
    }
    if (!waitUntil([&] { return std::all_of(clients.begin(), clients.end(), [](const auto &c) { return c->loggedIn; }); }, 60000)) {
        std::fprintf(stderr, "bench_reports: clients could not log in\n");
        return 1;
    }

    QElapsedTimer t;
    int rc = 0;
    if (mode == QLatin1String("download")) {
        user::FileRequestMessage request;
        request.setFileName(QStringLiteral("big.bin"));
        request.setTransactionId(1);
        t.start();
        clients[0]->send(request);
        waitUntil([&] { return clients[0]->finished; }, 300000);
        // MB/s uses decimal megabytes: 64 MiB (67,108,864 bytes) in 0.5 s prints 134.2 MB/s.
        const double s = t.nsecsElapsed() / 1e9;
        std::printf("download %d MiB          %.3f s, %.1f MB/s (%lld bytes)\n", mib, s,
            clients[0]->bytes / 1e6 / s, static_cast<long long>(clients[0]->bytes));
    } else if (mode == QLatin1String("report")) {
        user::ReportQueryData q;
        for (int tag = 1; tag <= 50; ++tag)
            q.tagfilter.itemIdList.append(tag);
        q.timeinterval.intervaltip = user::IntervalAbsolute;
        // The window from now - 2 days to now + 1 day covers every prepared row, since those lie
        // between now - Day and now.
        q.timeinterval.startTime = now - 2 * Day;
        q.timeinterval.endTime = now + Day;
        user::ReportRequestMessage request;
        request.setQueryData(q);
        request.setTransactionId(1);
        t.start();
        clients[0]->send(request);
        waitUntil([&] { return clients[0]->finished; }, 600000);
        const double s = t.nsecsElapsed() / 1e9;
        std::printf("report of %lld rows    time to last byte %.2f s, %.2f MB compressed%s\n",
            static_cast<long long>(rows), s, clients[0]->bytes / 1e6,
            clients[0]->notices ? " (with a notice)" : "");
    } else {
        user::ReportQueryData q;
        // Each trend asks for all values of one tag over the last Day milliseconds. Client i asks
        // for tag i % 50 + 1, so 50 clients cover every tag once per round.
        q.timeinterval.intervaltip = user::IntervalLastMillis;
        q.timeinterval.timeValue = Day;
        q.reptypedef.repTip = user::ReportAllValues;
        const int rounds = options.value(QStringLiteral("rounds")).toInt();
        int answers = 0;
        int failures = 0;
        t.start();
        for (int r = 0; r < rounds; ++r) {
            for (size_t i = 0; i < clients.size(); ++i) {
                q.tagfilter.itemIdList = {int(i % 50) + 1};
                user::TagTrendRequestMessage request;
                request.setQueryData(q);
                // Ids r * 1000 + i + 1 stay distinct while there are fewer than 1000 clients; for
                // example, round 2, client 7 gets 2008.
                request.setTransactionId(r * 1000 + qint64(i) + 1);
                clients[i]->send(request);
            }
            // A round is sent to every client before any answer is awaited. The next round starts
            // only when all have finished or 120 s have passed, which keeps each client to one
            // request in flight.
            waitUntil([&] { return std::all_of(clients.begin(), clients.end(), [](const auto &c) { return c->finished; }); }, 120000);
        }
        // The rate counts every recorded answer, notices included, over the wall time of all
        // rounds.
        const double s = t.nsecsElapsed() / 1e9;
        QVector<double> all;
        for (const auto &c : clients) {
            all += c->latencies;
            answers += c->latencies.size();
            failures += c->notices;
        }
        std::printf("%d clients x %d one-day trends   %.1f answers/s, p50 %.1f ms, p99 %.1f ms%s\n",
            clientCount, rounds, answers / s, percentile(all, 0.5), percentile(all, 0.99),
            failures ? qPrintable(QStringLiteral(" (%1 answered with a notice)").arg(failures)) : "");
        // Trends mode exits with 1 when any answer came as a notice.
        rc = failures ? 1 : 0;
    }
    const double rss = memoryMiB(pid, "VmRSS:");
    // VmHWM is the child's peak resident size, so peak minus idle is the extra memory this mode
    // cost.
    const double peak = memoryMiB(pid, "VmHWM:");
    std::printf("server memory            idle %.1f MiB, now %.1f MiB, peak %.1f MiB (%.1f MiB "
                "above idle)\n",
        idle, rss, peak, peak - idle);
    // Closing the child's stdin ends its event loop through the notifier in serve(). If the child
    // has not exited within 30 s, it is killed.
    server.closeWriteChannel();
    if (!server.waitForFinished(30000))
        server.kill();
    return rc;
}
