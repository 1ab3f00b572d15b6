// Alarm throughput as the server runs it: N alarms on N tags whose values
// all toggle every tick, so that every alarm changes state every tick. The
// values go through the evaluator (its own thread), the active-alarm table
// in the database and the alarm log (the log writer in its own thread), the
// window's active-alarm and history models (main thread), and the alarm
// jobs (a pass a second over two users subscribed to every alarm).
//
//   bench_alarms [--alarms N[,N...]] [--seconds S] [--tick MS] [--backend sqlite|postgresql|both]
//
// Defaults: 10000,20000,30000,40000 alarms, 60 s, a tick of 1000 ms, both
// backends (PostgreSQL when ZD_PG_HOST and ZD_PG_PORT name a server, e.g.
// one started by scripts/pg-test-cluster.sh). For each N it prints the
// transitions handled per second and the backlog (transitions the evaluator
// has not finished, records the log writer holds) every 5 s, and whether
// the backlog stayed bounded.

#include "alarms/activealarmhandler.h"
#include "alarms/activealarmmodel.h"
#include "alarms/alarmhandler.h"
#include "db/projectdatabase.h"
#include "engine/assembly/alarmsystem.h"
#include "live/shm/valuecodec.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <sys/resource.h>

#include <cstdio>

namespace {

class Producer : public QObject {
    Q_OBJECT
signals:
    void checkForAlarmList(const QVector<pEtiketItem_t> &items);
};

LoginData loginFor(DatabaseType type, const QString &name)
{
    LoginData login;
    login.dbType = type;
    login.dbName = name;
    if (type == DB_PGSQL) {
        login.host = qEnvironmentVariable("ZD_PG_HOST");
        login.port = qEnvironmentVariableIntValue("ZD_PG_PORT");
        login.userName = qEnvironmentVariable("ZD_PG_USER", QStringLiteral("postgres"));
    }
    return login;
}

bool pgAdmin(const LoginData &login, const QString &sql)
{
    bool ok = false;
    {
        QSqlDatabase admin = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), "bench_admin");
        admin.setHostName(login.host);
        admin.setPort(login.port);
        admin.setUserName(login.userName);
        admin.setDatabaseName(QStringLiteral("postgres"));
        if (admin.open()) {
            QSqlQuery q(admin);
            ok = q.exec(sql);
        }
        admin.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bench_admin"));
    return ok;
}

double cpuSeconds()
{
    rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec)
        + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Outcome {
    bool bounded = false;
    double transitionsPerSecond = 0;
    qint64 maxLogDepth = 0;
    qint64 maxEvalBacklog = 0;
    double cpuPercent = 0;
    int dropReports = 0;
};

Outcome run(const LoginData &login, int alarms, int seconds, int tickMs)
{
    // The log writer, made, used and deleted in its own thread.
    QThread writerThread;
    QObject context;
    context.moveToThread(&writerThread);
    writerThread.start();
    ProjectDatabase *writer = nullptr;
    bool connected = false;
    QMetaObject::invokeMethod(
        &context,
        [&] {
            writer = new ProjectDatabase(login.dbType, QStringLiteral("bench_writer"));
            writer->setLoginInfo(login);
            connected = writer->connectDataBase(false, true);
        },
        Qt::BlockingQueuedConnection);
    Outcome outcome;
    if (!connected) {
        std::fprintf(stderr, "cannot open the log database: %s\n", qPrintable(writer->lastError()));
        return outcome;
    }

    QList<pAlarmItem_t> defs;
    QList<pEtiketDef_t> tags;
    for (int i = 0; i < alarms; ++i) {
        pAlarmItem_t a;
        a.alarm_id = i + 1;
        a.alarm_name = QStringLiteral("Alarm %1").arg(i + 1);
        a.alarm_class = QStringLiteral("Bench");
        a.enabled = true;
        a.tag_id = i;
        a.comp_type = CompareGreater;
        a.limitVal = 0.5;
        a.subscribers = {1, 2};
        defs << a;
        pEtiketDef_t t;
        t.tag_id = i;
        t.tagname = QStringLiteral("Tag%1").arg(i);
        t.kanal_id = 1;
        tags << t;
    }
    AlarmProject project;
    project.setAlarms(defs);
    project.setTags(tags);
    QList<UserData_t> users;
    for (int id : {1, 2}) {
        UserData_t u;
        u.user_id = id;
        users << u;
    }

    qint64 transitionsSeen = 0;
    // The writer says so when its queue overflows and records are dropped.
    QObject::connect(writer, &ProjectDatabase::print_debug_message, qApp,
        [&outcome](const QString &text, DebugType) {
            if (text.contains(QLatin1String("dropped"))) {
                ++outcome.dropReports;
                std::printf("  writer: %s\n", qPrintable(text));
            }
        });
    {
        AlarmSystem system;
        system.connectLogDatabase(writer);
        Producer producer;
        QObject::connect(&producer, &Producer::checkForAlarmList, system.alarmHandler(),
            &AlarmHandler::checkForAlarmList, Qt::QueuedConnection);
        // Counts what the main thread received, after the models took theirs.
        QObject::connect(system.alarmHandler(), &AlarmHandler::alarmRecords, qApp,
            [&](const QVector<AlarmRecord> &records) {
                for (const AlarmRecord &r : records)
                    transitionsSeen += r.kind == AlarmRecord::Transition;
            });
        system.start(project, {}, users, SmtpSettings());
        ActiveAlarmHandler *jobs = system.activeAlarmHandler();
        QMetaObject::invokeMethod(jobs, [jobs] { jobs->startService(true); });

        QVector<pEtiketItem_t> items(alarms);
        for (int i = 0; i < alarms; ++i) {
            items[i].tagId = i;
            items[i].typeFlags = uint32_t(Float64) | TagFlagValid;
        }
        int tick = 0;
        qint64 expected = 0;
        const double cpu0 = cpuSeconds();
        QElapsedTimer clock;
        clock.start();
        QVector<qint64> depthSamples;
        qint64 lastReportSeen = 0;
        qint64 lastReportMs = 0;
        QTimer ticker;
        ticker.setTimerType(Qt::PreciseTimer);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            const qint64 depth = writer->logQueueDepth();
            const qint64 backlog = expected - transitionsSeen;
            outcome.maxLogDepth = qMax(outcome.maxLogDepth, depth);
            outcome.maxEvalBacklog = qMax(outcome.maxEvalBacklog, backlog);
            depthSamples << depth + 2 * backlog;
            const qint64 now = clock.elapsed();
            if (tick > 0 && tick % qMax(1, 5000 / tickMs) == 0) {
                std::printf("  %5.1f s  %8.0f transitions/s  evaluator backlog %7lld  log queue "
                            "%8lld  active rows %6d\n",
                    now / 1000.0,
                    double(transitionsSeen - lastReportSeen) * 1000.0 / double(now - lastReportMs),
                    backlog, depth, system.activeAlarmModel()->rowCount());
                std::fflush(stdout);
                lastReportSeen = transitionsSeen;
                lastReportMs = now;
            }
            // Every alarm changes state: values 0 and 1 around the limit 0.5.
            const double value = tick % 2 ? 1.0 : 0.0;
            for (pEtiketItem_t &item : items) {
                ValueCodec::encodeFloat64(value, item.value);
                ++item.counter;
            }
            emit producer.checkForAlarmList(items);
            // The first tick (value 0) changes nothing; every later one changes
            // every alarm.
            expected += tick > 0 ? alarms : 0;
            ++tick;
        });
        ticker.start(tickMs);
        QEventLoop loop;
        QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
        loop.exec();
        ticker.stop();
        const double elapsed = clock.elapsed() / 1000.0;
        outcome.cpuPercent = 100.0 * (cpuSeconds() - cpu0) / elapsed;
        outcome.transitionsPerSecond = double(transitionsSeen) / elapsed;

        // Growing: over the second half the backlog (records the writer
        // holds, two per transition the evaluator has not finished) trends
        // up by more than a tick's records and ends above that. A backlog
        // that builds up while the machine is busy and drains again is not.
        const int from = depthSamples.size() / 2;
        const int n = depthSamples.size() - from;
        double sx = 0, sy = 0, sxx = 0, sxy = 0;
        for (int i = 0; i < n; ++i) {
            const double y = double(depthSamples.at(from + i));
            sx += i;
            sy += y;
            sxx += double(i) * i;
            sxy += i * y;
        }
        const double slope = n > 1 ? (n * sxy - sx * sy) / (n * sxx - sx * sx) : 0;
        const qint64 tickRecords = 2 * qint64(alarms);
        outcome.bounded = slope * n <= tickRecords
            || depthSamples.value(depthSamples.size() - 1) <= tickRecords;
    }
    QMetaObject::invokeMethod(
        &context,
        [&] {
            writer->disconnectDataBase();
            delete writer;
            context.moveToThread(QCoreApplication::instance()->thread());
        },
        Qt::BlockingQueuedConnection);
    writerThread.quit();
    writerThread.wait();
    return outcome;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser p;
    p.addHelpOption();
    p.addOption(
        {"alarms", "Alarm counts to run, comma separated.", "N", "10000,20000,30000,40000"});
    p.addOption({"seconds", "Seconds per run.", "S", "60"});
    p.addOption({"tick", "Tick in ms.", "MS", "1000"});
    p.addOption({"backend", "sqlite, postgresql or both.", "B", "both"});
    p.process(app);
    const int seconds = p.value("seconds").toInt();
    const int tickMs = p.value("tick").toInt();
    const QString backend = p.value("backend");
    AlarmTypes::registerMetaTypes();

    QList<DatabaseType> types;
    if (backend != QLatin1String("postgresql"))
        types << DB_SQLITE;
    if (backend != QLatin1String("sqlite")) {
        if (qEnvironmentVariableIsEmpty("ZD_PG_HOST"))
            std::printf("PostgreSQL skipped: ZD_PG_HOST/ZD_PG_PORT not set\n");
        else
            types << DB_PGSQL;
    }
    for (DatabaseType type : qAsConst(types)) {
        for (const QString &n : p.value("alarms").split(QLatin1Char(','))) {
            const int alarms = n.toInt();
            QTemporaryDir dir;
            const QString name = QStringLiteral("zd_bench_alarms_%1").arg(alarms);
            LoginData login = loginFor(type, type == DB_SQLITE ? dir.filePath(name + ".db") : name);
            if (type == DB_PGSQL) {
                pgAdmin(login, QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(name));
                if (!pgAdmin(login, QStringLiteral("CREATE DATABASE %1").arg(name))) {
                    std::printf("cannot create the PostgreSQL database\n");
                    return 1;
                }
            }
            std::printf("%s, %d alarms toggling every %d ms, %d s:\n",
                type == DB_SQLITE ? "SQLite" : "PostgreSQL", alarms, tickMs, seconds);
            std::fflush(stdout);
            const Outcome o = run(login, alarms, seconds, tickMs);
            std::printf("  => %.0f transitions/s, max evaluator backlog %lld, max log queue %lld, "
                        "process CPU %.0f%%: %s\n\n",
                o.transitionsPerSecond, o.maxEvalBacklog, o.maxLogDepth, o.cpuPercent,
                o.bounded && o.dropReports == 0 ? "no growing backlog, nothing dropped"
                    : o.dropReports             ? "RECORDS DROPPED"
                                                : "BACKLOG GROWS");
            std::fflush(stdout);
            if (type == DB_PGSQL)
                pgAdmin(login, QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(name));
        }
    }
    return 0;
}

#include "bench_alarms.moc"
