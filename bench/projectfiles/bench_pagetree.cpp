// Loads a project of 500 screen pages with 200 items each (argv: pages,
// items; a third argument keeps the files in that folder) into the page tree and prints the time, the bytes read and the
// resident memory. The pages are written first by the page writer, with
// every field, into a temporary folder. Goal: the whole load under 1 s.

#include "projectfiles/projectdatatree.h"
#include "projectfiles/scafileprocessor.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <ctime>

// CPU time of the whole process in ms: the work done, whatever else the
// (shared) machine runs meanwhile.
static double cpuMs()
{
    // Counts the CPU time of all threads of the process, so pool threads working in parallel add
    // up.
    timespec t {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Returns the VmRSS value in kB, or -1 if it cannot be read.
static long residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

// A page of a typical mix: mostly blocks and texts, a few of every other type.
static ScaFileData makePage(int page, int items, int *nextUid)
{
    ScaFileData d;
    d.pageName = QStringLiteral("Area %1").arg(page);
    d.fileName = QStringLiteral("page%1.sca").arg(page, 3, 10, QLatin1Char('0'));
    d.pageId = page;
    d.layers = {{1, QStringLiteral("Process"), true, -1, -1}, {2, QStringLiteral("Alarms"), true, -1, -1}};
    for (int i = 0; i < items; ++i) {
        // Out of every 20 items, 12 are blocks (kinds 0-11) and 4 are texts (12-15), and there is
        // one each of chart, gauge and query text. Kind 19 is a table, image or schedule by i % 3.
        // For example, i = 39 gives a table, 19 an image and 59 a schedule.
        const int kind = i % 20;
        // Tag ids wrap at 64000. For example, page 320, item 0 with 200 items gives 64000 % 64000
        // = 0.
        const int tag = (page * items + i) % 64000;
        if (kind < 12) {
            ScadaObjectLoadData_t b;
            // The counter is shared by all pages, so uids are unique across the whole project.
            b.uid = (*nextUid)++;
            // Blocks are laid out in rows of 40.
            b.envelope.x = 10.5 * (i % 40);
            b.envelope.y = 7.25 * (i / 40);
            b.envelope.name = QStringLiteral("Block%1").arg(i);
            b.envelope.layerId = 1 + i % 2;
            b.type = QStringLiteral("Valve");
            b.tagIds[ScadaObjectLoadData_t::TagImage] = tag;
            b.tagIds[ScadaObjectLoadData_t::TagLabel] = tag;
            b.labelText = ScadaObjectLoadData_t::labelNumber(i * 0.1);
            b.tooltip = QStringLiteral("Valve %1 of area %2").arg(i).arg(page);
            b.componentUid = QStringLiteral("{comp-%1}").arg(i % 25);
            b.highLimit = 123.456;
            d.blocks.append(b);
        } else if (kind < 16) {
            TextItemLoadData_t t;
            t.text = QStringLiteral("Label %1 <area %2>").arg(i).arg(page);
            t.posX = i;
            t.posY = 2 * i;
            t.layerId = 1;
            d.texts.append(t);
        } else if (kind == 16) {
            RealTimeChartItemLoadData_t c;
            c.series = {{tag, 1, QStringLiteral("#FF0000")}, {(tag + 1) % 64000, 2, QStringLiteral("#00FF00")}};
            c.envelope.layerId = 1;
            d.charts.append(c);
        } else if (kind == 17) {
            GaugeItemLoadData_t g;
            g.tagId = tag;
            g.envelope.layerId = 1;
            d.gauges.append(g);
        } else if (kind == 18) {
            DbQueryTextItemLoadData_t q;
            q.reportTag = tag;
            q.envelope.layerId = 1;
            d.dbqTexts.append(q);
        } else if (i % 3 == 0) {
            TableItemLoadData_t t;
            t.envelope.layerId = 1;
            t.table.columnWidths = {80, 80, 120};
            for (int r = 0; r < 4; ++r)
                t.table.rows.append({TableCell_t(), TableCell_t(), TableCell_t()});
            d.tables.append(t);
        } else if (i % 3 == 1) {
            ImageItemLoadData_t m;
            m.envelope.layerId = 2;
            d.images.append(m);
        } else {
            ScheduleItemLoadData_t s;
            s.tagIds = {tag, (tag + 2) % 64000};
            s.envelope.layerId = 2;
            d.schedules.append(s);
        }
    }
    return d;
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int pages = argc > 1 ? atoi(argv[1]) : 500;
    const int items = argc > 2 ? atoi(argv[2]) : 200;
    // A third argument keeps the page files in that folder.
    QTemporaryDir temporary;
    // A third argument writes the files there instead. The temporary folder is still created and
    // must be valid either way.
    const QDir dir(argc > 3 ? QString::fromLocal8Bit(argv[3]) : temporary.path());
    if (!temporary.isValid() || !QDir().mkpath(dir.path()))
        return 1;

    int nextUid = 1;
    qint64 bytes = 0;
    for (int p = 0; p < pages; ++p) {
        const ScaFileData page = makePage(p, items, &nextUid);
        const QString path = dir.filePath(page.fileName);
        if (!ScaFileProcessor::saveFileData(&page, path)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
        // Bytes count the page files as they stand on disk.
        bytes += QFileInfo(path).size();
    }
    std::printf("%d pages of %d items, %.1f MB of page files\n", pages, items, bytes / 1e6);

    // The baseline is taken after writing, so the resident figures show only what loading adds.
    const long before = residentKiB();
    QElapsedTimer timer;
    // Each run loads into a new tree, which is destroyed at the end of the iteration. The resident
    // figure is read while the tree is still alive.
    for (int run = 0; run < 3; ++run) {
        ProjectDataTree tree;
        QStringList errors;
        timer.start();
        const double cpu = cpuMs();
        const bool ok = tree.loadFolder(dir.path(), &errors);
        const qint64 ms = timer.elapsed();
        const double cpuUsed = cpuMs() - cpu;
        long blocks = 0;
        // Counts items of every kind on every page, not only blocks.
        for (const QString &name : tree.fileNames())
            blocks += tree.getFiledataWithName(name)->itemCounts().total();
        std::printf("load %d: %lld ms (CPU %.0f ms; %s, %ld items, %d threads), resident +%ld MiB\n",
            run + 1, static_cast<long long>(ms), cpuUsed, ok ? "ok" : "FAILED", blocks,
            QThread::idealThreadCount(), (residentKiB() - before) / 1024);
        timer.start();
        const int uid = tree.requestUniqueId();
        const qint64 uidUs = timer.nsecsElapsed() / 1000;
        timer.start();
        const int components = tree.getProjectComponents().size();
        const qint64 compUs = timer.nsecsElapsed() / 1000;
        // Both calls are timed in every run but printed only for the first.
        if (run == 0)
            std::printf("requestUniqueId %lld us (uid %d), getProjectComponents %lld us (%d)\n",
                static_cast<long long>(uidUs), uid, static_cast<long long>(compUs), components);
    }

    // One page at a time, for the cost per page without the pool.
    timer.start();
    const double cpu = cpuMs();
    qint64 single = 0;
    // Loads each page file in turn on this thread, without the tree. Each loaded page is deleted
    // right away, and only non-null results are counted.
    for (const QString &name : QDir(dir.path()).entryList({QStringLiteral("*.sca")}, QDir::Files)) {
        ScaFileData *page = ScaFileProcessor::loadFile(dir.filePath(name));
        single += page ? 1 : 0;
        delete page;
    }
    std::printf("one thread: %lld ms (CPU %.0f ms) for %lld pages\n",
        static_cast<long long>(timer.elapsed()), cpuMs() - cpu, static_cast<long long>(single));
    return 0;
}
