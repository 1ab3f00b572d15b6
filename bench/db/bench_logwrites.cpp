// Sustained log writes through the log writer, as the server runs it: a
// ProjectDatabase in its own thread receiving one list of tag records per
// tick by queued signal.
//   bench_logwrites [rows] [tags per tick]     (default 3,000,000 rows, 64000 tags)
// SQLite in a temporary directory; PostgreSQL too when ZD_PG_HOST and
// ZD_PG_PORT name a server (the rows then go through the monthly child
// tables). Also measures the latest-value table: one upsert per tag per tick.

#include "benchdb.h"
#include "db/projectdatabase.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>

namespace {

class Producer : public QObject {
    Q_OBJECT
signals:
    void logTagDataList(const QVector<TagLog> &tlogs);
    void upsertLctDataList(const QVector<TagLog> &tlogs);
};

struct Result {
    double rowsPerSecond = 0;
    qint64 stored = 0;
};

// Feeds "rows" records in ticks of "perTick" and waits until the writer has
// stored them. The producer never lets more than a few ticks wait.
Result run(const LoginData &login, qint64 rows, int perTick, bool lct)
{
    // QtSql ties a connection to the thread that added it: the writer is
    // made, used and deleted in its own thread.
    QThread thread;
    QObject context;
    context.moveToThread(&thread);
    thread.start();
    ProjectDatabase *writer = nullptr;
    bool connected = false;
    QMetaObject::invokeMethod(
        &context,
        [&] {
            writer = new ProjectDatabase(login.dbType, QStringLiteral("bench"));
            writer->setLoginInfo(login);
            connected = writer->connectDataBase(false, true);
            if (!connected)
                std::fprintf(stderr, "cannot connect: %s\n", qPrintable(writer->lastError()));
        },
        Qt::BlockingQueuedConnection);
    auto finish = [&] {
        QMetaObject::invokeMethod(
            &context,
            [&] {
                writer->disconnectDataBase();
                delete writer;
                context.moveToThread(QCoreApplication::instance()->thread());
            },
            Qt::BlockingQueuedConnection);
        thread.quit();
        thread.wait();
    };
    if (!connected) {
        finish();
        return {};
    }
    Producer producer;
    // Blocking: the producer learns the queue depth only once the writer took the list.
    QObject::connect(&producer, &Producer::logTagDataList, writer, &ProjectDatabase::logTagDataList,
        Qt::BlockingQueuedConnection);
    QObject::connect(&producer, &Producer::upsertLctDataList, writer,
        &ProjectDatabase::upsertLctDataList, Qt::BlockingQueuedConnection);

    const qint64 start = QDateTime(QDate(2024, 1, 31), QTime(23, 0)).toMSecsSinceEpoch();
    QVector<TagLog> tick(perTick);
    QElapsedTimer timer;
    timer.start();
    qint64 sent = 0;
    for (qint64 t = 0; sent < rows; ++t) {
        const int n = int(qMin<qint64>(perTick, rows - sent));
        tick.resize(n);
        for (int i = 0; i < n; ++i) {
            TagLog &r = tick[i];
            r.tagId = i + 1;
            r.kanalId = 1 + i / 1000;
            r.channelOk = 1;
            r.value = (i % 7 == 0) ? double(t) : t * 0.25 + i / 1000.0;
            r.logtime = start + t * 1000;
        }
        if (lct)
            emit producer.upsertLctDataList(tick);
        else
            emit producer.logTagDataList(tick);
        sent += n;
        // Latest values coalesce per tag: each tick is written before the next.
        while (writer->logQueueDepth() > (lct ? 0 : 4 * qint64(perTick)))
            QThread::msleep(1);
    }
    while (writer->logQueueDepth() > 0)
        QThread::msleep(1);
    // The last batch counts once committed: the depth drops only after the commit.
    const qint64 elapsed = timer.elapsed();

    finish();

    Result r;
    r.rowsPerSecond = elapsed > 0 ? rows * 1000.0 / elapsed : 0;
    {
        ProjectDatabase check(login.dbType, QStringLiteral("check"));
        check.setLoginInfo(login);
        check.connectDataBase(false, false);
        r.stored = check
                       .queryCustomCommand(
                           QStringLiteral("SELECT count(*) FROM logs.%1")
                               .arg(lct ? QStringLiteral("lct_table") : QStringLiteral("tag_log")))
                       .toLongLong();
        check.disconnectDataBase();
    }
    return r;
}

void report(const char *backend, const char *what, qint64 rows, const Result &r)
{
    std::printf("%-10s %-28s %9lld rows  %10.0f rows/s  stored %lld\n", backend, what,
        static_cast<long long>(rows), r.rowsPerSecond, static_cast<long long>(r.stored));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const qint64 rows = args.size() > 1 ? args.at(1).toLongLong() : 3000000;
    const int perTick = args.size() > 2 ? args.at(2).toInt() : 64000;
    const qint64 lctRows = 20 * qint64(perTick);

    QTemporaryDir dir;
    {
        const LoginData login
            = BenchDb::loginFor(DB_SQLITE, dir.filePath(QStringLiteral("bench.db")));
        report("sqlite", "tag_log", rows, run(login, rows, perTick, false));
        report("sqlite", "lct_table upserts", lctRows, run(login, lctRows, perTick, true));
    }
    if (!qEnvironmentVariableIsEmpty("ZD_PG_HOST")
        && qEnvironmentVariableIntValue("ZD_PG_PORT") > 0) {
        const LoginData login = BenchDb::loginFor(DB_PGSQL, QStringLiteral("zd_bench_logwrites"));
        if (!BenchDb::pgCreateDatabase(login)) {
            std::fprintf(stderr, "cannot create the PostgreSQL database\n");
            return 1;
        }
        const qint64 pgRows = rows / 3;
        report(
            "postgresql", "tag_log (monthly children)", pgRows, run(login, pgRows, perTick, false));
        report("postgresql", "lct_table upserts", lctRows, run(login, lctRows, perTick, true));
    }
    return 0;
}

#include "bench_logwrites.moc"
