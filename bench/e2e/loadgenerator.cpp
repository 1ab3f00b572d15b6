// Plays a driver that serves every tag: once a second (or R times a second)
// it writes a new value into each tag record of the segment through the
// driver link, as a driver program does. Prints one line per round with the
// values delivered.
//   bench_e2e_load [--tags N] [--first ID] [--seconds S] [--per-second R]
//                  [--modulo M]   (values kept below M)

#include "drivers/link/driverlink.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({"tags", "Tag ids 0 .. N-1 (default 64000).", "N", "64000"});
    parser.addOption({"first", "First tag id (default 0).", "ID", "0"});
    parser.addOption({"seconds", "Run time (default 70).", "S", "70"});
    parser.addOption({"per-second", "Rounds a second (default 1).", "R", "1"});
    parser.addOption({"modulo", "Values kept below M (default: none).", "M", "0"});
    parser.process(app);
    const int tags = qBound(1, parser.value("tags").toInt(), 64000);
    const int first = qBound(0, parser.value("first").toInt(), 64000 - tags);
    const int seconds = qMax(1, parser.value("seconds").toInt());
    const int perSecond = qBound(1, parser.value("per-second").toInt(), 100);
    const int modulo = qMax(0, parser.value("modulo").toInt());

    DriverLink link;
    QElapsedTimer waiting;
    waiting.start();
    // The server creates the segments when it starts.
    while (!link.isTagDataAttached() && waiting.elapsed() < 60000) {
        link.attach();
        if (!link.isTagDataAttached())
            QThread::msleep(200);
    }
    if (!link.isTagDataAttached()) {
        std::fprintf(stderr, "bench_e2e_load: no tag data segment\n");
        return 1;
    }

    int tick = 0;
    qint64 delivered = 0;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, &app, [&] {
        QElapsedTimer spent;
        spent.start();
        int ok = 0;
        for (int id = first; id < first + tags; ++id) {
            // Int32 tags: every value differs from the one before (7 is no
            // multiple of a modulo the benchmarks use).
            const int value = tick * 7 + id;
            if (link.deliverValue(id, QVariant(modulo > 0 ? value % modulo : value)))
                ++ok;
        }
        delivered += ok;
        std::printf("load tick %d delivered %d in %lld ms at %lld\n", tick, ok,
            static_cast<long long>(spent.elapsed()),
            static_cast<long long>(QDateTime::currentMSecsSinceEpoch()));
        std::fflush(stdout);
        if (++tick >= seconds * perSecond) {
            std::printf(
                "load delivered %lld values in %d s\n", static_cast<long long>(delivered), seconds);
            app.quit();
        }
    });
    timer.start(1000 / perSecond);
    return app.exec();
}
