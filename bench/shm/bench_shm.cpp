// Cost of the shared-memory tag exchange on this machine: server record
// reads, driver deliveries, command hand-over and the value codec.
// Runs on real segments under a private TMPDIR; prints one line per figure.

#include "drivers/link/driverlink.h"
#include "live/shm/sharedmemoryaccessor.h"
#include "live/shm/shmlayout.h"
#include "live/shm/valuecodec.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// Times body once and divides the total by count: 10000 operations in 0.5 ms give 50.0 ns/op.
// count only scales the figure; body must do that many operations itself.
template<typename F> void measure(const char *what, int count, F &&body)
{
    QElapsedTimer t;
    t.start();
    body();
    const qint64 ns = t.nsecsElapsed();
    std::printf(
        "%-48s %9d ops %10.1f ns/op %10.1f ms total\n", what, count, double(ns) / count, ns / 1e6);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir tmp;
    // Set before any segment is created, so the segments of this run lie in the temporary
    // directory.
    qputenv("TMPDIR", QFile::encodeName(tmp.path()));

    SharedMemoryAccessor server;
    if (!server.createSegments(tmp.path())) {
        std::fprintf(stderr, "cannot create the segments\n");
        return 1;
    }
    QList<pEtiketDef_t> tags;
    for (int id = 0; id < Shm::NumberOfTags; ++id) {
        pEtiketDef_t t;
        t.tag_id = id;
        // Types cycle through 0 to VariableTypeMax, so every type occurs among the records.
        t.variabletype = id % (VariableTypeMax + 1);
        tags << t;
    }
    measure("server: initialise 64000 tag records", 1, [&] { server.initTagRecords(tags); });

    DriverLink driver;
    driver.attach();
    measure("driver: deliver value (encode + lock + write)", Shm::NumberOfTags, [&] {
        for (int id = 0; id < Shm::NumberOfTags; ++id)
            driver.deliverValue(id, id % 2);
    });

    pEtiketItem_t item;
    // sum, total and received are printed at the end, so the timed loops' results are used.
    qint64 sum = 0;
    measure("server: read one tag record (lock + copy)", Shm::NumberOfTags, [&] {
        for (int id = 0; id < Shm::NumberOfTags; ++id) {
            server.readTagRecord(id, &item);
            sum += item.counter;
        }
    });

    // The decode pass works on a copy of all records, so it times only the codec and not the
    // record reads.
    QVector<pEtiketItem_t> snapshot(Shm::NumberOfTags);
    for (int id = 0; id < Shm::NumberOfTags; ++id)
        server.readTagRecord(id, &snapshot[id]);
    double total = 0;
    measure("codec: decode to double, all types", Shm::NumberOfTags, [&] {
        for (const pEtiketItem_t &r : qAsConst(snapshot))
            total += ValueCodec::decodeToDouble(r.value, r.variableType());
    });
    unsigned char bytes[8];
    measure("codec: encode a double, all types", Shm::NumberOfTags * 4, [&] {
        for (int i = 0; i < Shm::NumberOfTags * 4; ++i)
            ValueCodec::encode(QVariant(double(i % 100)), i % (VariableTypeMax + 1), bytes);
    });

    int received = 0;
    // Commands below go only to tags 1, 2 and 3, the tags named here.
    driver.setOwnTags({1, 2, 3});
    driver.setCommandHandler([&received](const DriverCommand &) { ++received; });
    const int rounds = 200;
    // Each round places 999 commands, cycling over tags 1 to 3, then polls once; the count is
    // rounds times 999 commands.
    measure("command: 999 placed by server, one driver poll", rounds * 999, [&] {
        for (int r = 0; r < rounds; ++r) {
            for (int i = 0; i < 999; ++i)
                server.writeCommand(1 + i % 3, Int16, bytes, 8);
            driver.pollCommands();
        }
    });
    std::printf("(checks: %lld %g %d)\n", sum, total, received);
    server.detachSegments();
    return 0;
}
