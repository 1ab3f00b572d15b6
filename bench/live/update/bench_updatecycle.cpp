// Times update ticks over a full tag segment on real shared memory.
//   bench_updatecycle [ticks]
// Prints, per scenario, the median and worst tick in ms, beside a memcpy of
// the whole tag segment measured in the same run.

#include "live/formula/formulaevaluator.h"
#include "live/shm/sharedmemoryaccessor.h"
#include "live/shm/shmlayout.h"
#include "live/shm/shmsegment.h"
#include "live/shm/valuecodec.h"
#include "live/update/shmtagdatasource.h"
#include "live/update/updatecontext.h"
#include "live/update/updateview.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QScriptEngine>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

struct Stats {
    double median = 0;
    double worst = 0;
};

// Sorts a copy; the median is element size/2, so with 10 ticks it is the sixth smallest. Callers
// pass at least 3 ticks or 20 copies, so the vector is never empty here.
Stats stats(std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms.back()};
}

// Stands for the log writer, the last-change worker and the alarm evaluator:
// a receiver in another thread that takes every queued record.
class Sink : public QObject {
public:
    std::atomic<long> received {0};
    // Relaxed ordering is enough, because only the count matters and it orders nothing else.
    void take() { received.fetch_add(1, std::memory_order_relaxed); }
};

class Bench {
public:
    // The segments must be created in the project directory before m_driver can attach to the tag
    // segment.
    Bench()
    {
        m_shm.createSegments(m_project.path());
        m_driver.attach();
    }

    void load(const QList<pEtiketDef_t> &tags)
    {
        // The context and the segment's tag records are given the same list, so the rows the view
        // builds match the records deliverAll writes.
        m_context.replaceLists(tags, {});
        m_shm.initTagRecords(tags);
    }

    // Every tag gets a new value, as a driver would deliver it.
    void deliverAll(int count, int round)
    {
        // Records are indexed by position, so writing ids 0..count-1 fits tag lists whose tag_id
        // equals their index, as every list in main does.
        m_driver.access([&](uchar *data) {
            auto *records = reinterpret_cast<pEtiketItem_t *>(data);
            // Adding round to the current second gives each tick a later timestamp as well as a
            // new value.
            const uint now = uint(QDateTime::currentSecsSinceEpoch()) + uint(round);
            for (int id = 0; id < count; ++id) {
                pEtiketItem_t &r = records[id];
                // The value is id % 1000 plus round * 0.25: tag 1234 gets 234.5 in round 2 and
                // 234.75 in round 3. Raising counter and setting TagFlagValid mark the record as
                // freshly delivered.
                ValueCodec::encode(double(id % 1000) + round * 0.25, r.variableType(), r.value);
                r.counter += 1;
                r.typeFlags |= TagFlagValid;
                r.timestamp = now;
            }
        });
    }

    double memcpySegmentMs()
    {
        std::vector<pEtiketItem_t> copy(Shm::NumberOfTags);
        QElapsedTimer t;
        t.start();
        m_driver.access([&](uchar *data) {
            std::memcpy(static_cast<void *>(copy.data()), data, size_t(Shm::TagDataSize));
        });
        return t.nsecsElapsed() / 1e6;
    }

    TagListContext m_context;

private:
    QTemporaryDir m_project;
    SharedMemoryAccessor m_shm;

public:
    // m_source is declared after m_shm and takes its address, so declaration order makes the
    // accessor exist first.
    ShmTagDataSource m_source {&m_shm};

private:
    // Declared last, so it is constructed after m_shm; the constructor body creates the segments
    // before attach() runs.
    ShmSegment m_driver {QString::fromLatin1(Shm::TagDataKey), Shm::TagDataSize};
};

Stats runTicks(Bench &bench, UpdateView &view, int count, int ticks, double *rebuildMs = nullptr)
{
    QElapsedTimer t;
    t.start();
    // stopUpdate followed by the first server_update_tables builds the rows. That call is timed
    // apart as the rebuild, and deliverAll has not run yet.
    view.stopUpdate();
    view.server_update_tables(); // builds the rows
    if (rebuildMs)
        *rebuildMs = t.nsecsElapsed() / 1e6;
    std::vector<double> ms;
    // Each round delivers new values outside the timing and then times only server_update_tables.
    // processEvents afterwards handles events queued to the main thread before the next round
    // starts.
    for (int round = 1; round <= ticks; ++round) {
        bench.deliverAll(count, round);
        t.restart();
        view.server_update_tables();
        ms.push_back(t.nsecsElapsed() / 1e6);
        QCoreApplication::processEvents();
    }
    return stats(ms);
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir tmp;
    qputenv("TMPDIR", QFile::encodeName(tmp.path()));
    // The offscreen platform lets QGuiApplication start without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // The record types are registered before any queued connection carries them to the consumer
    // thread.
    Records::registerMetaTypes();
    const int ticks = argc > 1 ? qMax(3, atoi(argv[1])) : 10;

    Bench bench;
    std::vector<double> copies;
    // Twenty copies of the whole segment give a median baseline in the same run and on the same
    // memory.
    for (int i = 0; i < 20; ++i)
        copies.push_back(bench.memcpySegmentMs());
    const Stats copy = stats(copies);
    std::printf("memcpy of the whole tag segment (1536000 bytes): median %.3f ms\n", copy.median);

    // 64000 tags of mixed types, every value changing each tick.
    const int types[]
        = {Int16, UInt16, Int32, UInt32, Float32, Float64, Int32WordSwap, Float64WordSwap};
    QList<pEtiketDef_t> tags;
    for (int id = 0; id < Shm::NumberOfTags; ++id) {
        pEtiketDef_t tag;
        tag.tag_id = id;
        // The eight types repeat every eight ids, so each type gets 8000 of the 64000 tags.
        tag.variabletype = types[id % 8];
        tag.islogging = true;
        tag.loggingfreq = 0;
        tags << tag;
    }
    bench.load(tags);
    {
        // Each view lives in its own block, so it is destroyed before the next tag set is loaded.
        UpdateView view(&bench.m_context, &bench.m_source);
        double rebuild = 0;
        const Stats s = runTicks(bench, view, Shm::NumberOfTags, ticks, &rebuild);
        std::printf("rebuild tick, 64000 rows: %.1f ms\n", rebuild);
        std::printf(
            "64000 tags all changing, no consumer connected: median %.1f ms, worst %.1f ms\n",
            s.median, s.worst);

        QThread consumers;
        Sink sink;
        // With sink as the connection context and moved to another thread, each connected lambda
        // runs queued in that thread, so every emission is copied across as it would be to the
        // real consumers.
        sink.moveToThread(&consumers);
        consumers.start();

        // The log writer, last-change worker and alarm evaluator in other threads.
        QList<QMetaObject::Connection> lists {
            QObject::connect(
                &view, &UpdateView::logTagDataList, &sink, [&](QVector<TagLog>) { sink.take(); }),
            QObject::connect(&view, &UpdateView::upsertLctDataList, &sink,
                [&](QVector<TagLog>) { sink.take(); }),
            QObject::connect(&view, &UpdateView::checkForAlarmList, &sink,
                [&](QVector<pEtiketItem_t>) { sink.take(); }),
        };
        const Stats l = runTicks(bench, view, Shm::NumberOfTags, ticks);
        std::printf(
            "64000 tags all changing, log/last-change/alarm consumers of the per-tick lists "
            "in another thread: median %.1f ms, worst %.1f ms\n",
            l.median, l.worst);

        QObject::connect(&view, &UpdateView::s_modelSetRows, &sink,
            [&](QVector<TagMonitorUpdate>) { sink.take(); });
        const Stats lm = runTicks(bench, view, Shm::NumberOfTags, ticks);
        std::printf("  ... plus the tag monitor as per-tick rows: median %.1f ms, worst %.1f ms\n",
            lm.median, lm.worst);
        // The list and row connections are removed before the per-record signals are connected, so
        // that scenario measures only its own signals. The per-cell scenario below adds to the
        // per-record connections, which stay connected.
        for (const auto &c : lists)
            QObject::disconnect(c);
        QObject::disconnect(&view, &UpdateView::s_modelSetRows, nullptr, nullptr);

        QObject::connect(&view, &UpdateView::logTagData, &sink, [&](TagLog) { sink.take(); });
        QObject::connect(&view, &UpdateView::upsertLctData, &sink, [&](TagLog) { sink.take(); });
        QObject::connect(
            &view, &UpdateView::checkForAlarm, &sink, [&](pEtiketItem_t) { sink.take(); });
        const Stats q = runTicks(bench, view, Shm::NumberOfTags, ticks);
        std::printf("64000 tags all changing, the same consumers of the per-record signals: "
                    "median %.1f ms, worst %.1f ms\n",
            q.median, q.worst);

        QObject::connect(
            &view, &UpdateView::s_modelSetText, &sink, [&](int, int, QString) { sink.take(); });
        QObject::connect(
            &view, &UpdateView::s_modelSetData, &sink, [&](int, int, QVariant) { sink.take(); });
        QObject::connect(
            &view, &UpdateView::s_modelSetToolTip, &sink, [&](int, int, QString) { sink.take(); });
        const Stats m = runTicks(bench, view, Shm::NumberOfTags, ticks);
        std::printf("  ... plus the tag monitor per cell: median %.1f ms, worst %.1f ms\n",
            m.median, m.worst);
        // The thread is stopped and joined before sink and consumers go out of scope at the end of
        // the block.
        consumers.quit();
        consumers.wait();
    }

    // 5000 tags with formulas, every value changing each tick.
    const QStringList formulas {QStringLiteral("a/10"), QStringLiteral("a*1.8+32"),
        QStringLiteral("(a-4)*6.25"), QStringLiteral("a>500?1:0"), QStringLiteral("Math.max(a,0)")};
    QList<pEtiketDef_t> formulaTags;
    for (int id = 0; id < 5000; ++id) {
        pEtiketDef_t tag;
        tag.tag_id = id;
        // Odd ids are Float64 and even ids Int32, while id % 5 picks the formula, so every formula
        // meets both types.
        tag.variabletype = id % 2 ? Float64 : Int32;
        tag.islogging = true;
        tag.formula = formulas.at(id % formulas.size());
        formulaTags << tag;
    }
    bench.load(formulaTags);
    {
        UpdateView view(&bench.m_context, &bench.m_source);
        const Stats f = runTicks(bench, view, 5000, ticks);
        std::printf("5000 tags with formulas, all changing: median %.1f ms, worst %.1f ms\n",
            f.median, f.worst);

        // Each tag's result of the last tick against a fresh engine for that evaluation alone.
        const int round = ticks + 1;
        bench.deliverAll(5000, round);
        view.server_update_tables();
        const QList<pEtiketDef_t> after = bench.m_context.tags();
        int mismatches = 0;
        for (const pEtiketDef_t &tag : after) {
            unsigned char bytes[8] = {};
            // The expected raw value is rebuilt exactly as deliverAll wrote it, encoded and
            // decoded through the same codec. It therefore goes through the same conversion for
            // the tag's type as the stored value did.
            ValueCodec::encode(double(tag.tag_id % 1000) + round * 0.25, tag.variabletype, bytes);
            const QString raw = ValueCodec::decode(bytes, tag.variabletype).toString();
            QScriptEngine fresh;
            const QScriptValue v
                = fresh.evaluate(FormulaEvaluator::substitute(tag.formula, raw), QString(), 1);
            // A formula that throws is expected as NaN. The comparison is by text with 6 decimals
            // against the tag's lastValueText.
            const double expected = fresh.hasUncaughtException() ? std::nan("") : v.toNumber();
            if (QString::number(expected, 'f', 6) != tag.lastValueText)
                ++mismatches;
        }
        std::printf("results checked against a fresh engine per evaluation: %d, mismatches: %d\n",
            int(after.size()), mismatches);
    }

    // Scripts that are not plain arithmetic take the fresh-engine path.
    QList<pEtiketDef_t> scriptTags;
    for (int id = 0; id < 500; ++id) {
        pEtiketDef_t tag;
        tag.tag_id = id;
        tag.variabletype = Float64;
        tag.islogging = true;
        tag.formula = QStringLiteral("k = a; k * 2");
        scriptTags << tag;
    }
    bench.load(scriptTags);
    {
        UpdateView view(&bench.m_context, &bench.m_source);
        // Only 3 ticks are run here, whatever tick count was given on the command line.
        const Stats s = runTicks(bench, view, 500, 3);
        std::printf(
            "500 tags with script formulas (fresh engine each): median %.1f ms\n", s.median);
    }
    return 0;
}
