/*
 * Accumulates per-tag count, sum, minimum, maximum and median over values that may not fit in
 * memory. accumulate updates the running figures at once and keeps each value in a buffer for the
 * median; spill sorts the buffer and appends it to a temporary file as one run. finish sorts the
 * tags and computes the medians by walking all values in (tag, value) order, from the sorted
 * buffer or by merging the runs. It then resets the object for reuse. A spill error is kept and
 * makes finish return false.
 */
#include "db/history/tagstatsaccumulator.h"

#include "db/sqldialect.h"

#include <QDir>
#include <QTemporaryFile>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <queue>

namespace {

// A spilled record: tag id and value, packed.
constexpr int kRecordSize = 12;

bool entryLess(const TagStatsAccumulator::Entry &a, const TagStatsAccumulator::Entry &b)
{
    // Tag first, then value: the order MedianPicker needs.
    return a.tagId < b.tagId || (a.tagId == b.tagId && a.value < b.value);
}

// Sequential reader of one run with its own buffer.
class RunReader {
public:
    RunReader(QFile *file, qint64 first, qint64 count, size_t bufferRecords)
        : m_file(file)
        , m_next(first)
        , m_left(count)
        , m_bufferRecords(std::max<size_t>(bufferRecords, 1))
    {
    }

    // False at the end of the run or on a read error (*failed then set).
    bool next(TagStatsAccumulator::Entry *e, bool *failed)
    {
        // m_pos and the buffer size count bytes, not records.
        if (m_pos >= m_buffer.size()) {
            if (m_left == 0)
                return false;
            const qint64 n = std::min<qint64>(m_left, qint64(m_bufferRecords));
            m_buffer.resize(size_t(n) * kRecordSize);
            // Readers share one QFile, so each refill seeks to its own run's position first.
            if (!m_file->seek(m_next * kRecordSize)
                || m_file->read(m_buffer.data(), n * kRecordSize) != n * kRecordSize) {
                *failed = true;
                return false;
            }
            m_next += n;
            m_left -= n;
            m_pos = 0;
        }
        std::memcpy(&e->tagId, m_buffer.data() + m_pos, 4);
        std::memcpy(&e->value, m_buffer.data() + m_pos + 4, 8);
        m_pos += kRecordSize;
        return true;
    }

private:
    QFile *m_file;
    qint64 m_next;
    qint64 m_left;
    size_t m_bufferRecords;
    std::vector<char> m_buffer;
    size_t m_pos = 0;
};

// Walks values in (tag, value) order and picks each tag's median by rank:
// the counts are known before the walk.
class MedianPicker {
public:
    explicit MedianPicker(std::vector<TagStats> &stats)
        : m_stats(stats)
    {
    }

    void take(const TagStatsAccumulator::Entry &e)
    {
        // Assumes every tag with values is in m_stats, sorted by tag id; the loop skips tags that
        // have no buffered values, such as those added by addNull or holding only NaN.
        if (m_current < 0 || m_stats[size_t(m_current)].tagId != e.tagId) {
            while (m_stats[size_t(++m_current)].tagId != e.tagId) { }
            m_rank = 0;
        }
        TagStats &s = m_stats[size_t(m_current)];
        // With count 5 the median is the value at rank 2; with count 4 the values at ranks 1 and 2
        // are combined by SqlDialect::medianOfPair.
        const qint64 upper = s.count / 2;
        if (s.count % 2 == 1) {
            if (m_rank == upper)
                s.median = e.value;
        } else if (m_rank == upper - 1) {
            m_lower = e.value;
        } else if (m_rank == upper) {
            s.median = SqlDialect::medianOfPair(m_lower, e.value);
        }
        ++m_rank;
    }

private:
    std::vector<TagStats> &m_stats;
    qint64 m_current = -1;
    qint64 m_rank = 0;
    double m_lower = 0;
};

} // namespace

TagStatsAccumulator::TagStatsAccumulator(qint64 memoryBudgetBytes)
    : m_bufferLimit(size_t(std::max<qint64>(memoryBudgetBytes, 1 << 20) / qint64(sizeof(Entry))))
{
}

TagStatsAccumulator::~TagStatsAccumulator() = default;

void TagStatsAccumulator::addNull(int tagId)
{
    // Registers the tag so that it appears in the result with a count of zero.
    TagStats &s = m_stats[tagId];
    s.tagId = tagId;
}

void TagStatsAccumulator::accumulate(const Entry &e)
{
    TagStats &s = m_stats[e.tagId];
    // NaN counts as a null: the tag is registered but neither counted nor buffered.
    if (std::isnan(e.value)) {
        s.tagId = e.tagId;
        return;
    }
    if (s.count == 0) {
        s.tagId = e.tagId;
        s.min = s.max = e.value;
    } else {
        s.min = std::min(s.min, e.value);
        s.max = std::max(s.max, e.value);
    }
    s.sum += e.value;
    ++s.count;
    // Only counted values are buffered, so the per-tag counts match the entries the median walk
    // sees.
    m_buffer.push_back(e);
}

void TagStatsAccumulator::spill()
{
    // After an earlier error the values are dropped; finish then reports failure.
    if (m_buffer.empty() || !m_error.isEmpty()) {
        m_buffer.clear();
        return;
    }
    if (!m_spill) {
        // Created once and reused for every run; QTemporaryFile removes it when destroyed.
        m_spill.reset(new QTemporaryFile(QDir::temp().filePath(QStringLiteral("zd-agr-XXXXXX"))));
        if (!m_spill->open()) {
            m_error = QStringLiteral("cannot create a spill file in %1: %2")
                          .arg(QDir::tempPath(), m_spill->errorString());
            m_buffer.clear();
            return;
        }
    }
    std::sort(m_buffer.begin(), m_buffer.end(), entryLess);
    Run run;
    run.first = m_spilledRecords;
    run.count = qint64(m_buffer.size());
    bool ok = m_spill->seek(m_spilledRecords * kRecordSize);
    constexpr size_t kChunk = 1 << 16;
    // Records are packed 65536 at a time into one staging buffer before each write.
    std::vector<char> bytes(kChunk * kRecordSize);
    for (size_t from = 0; ok && from < m_buffer.size(); from += kChunk) {
        const size_t n = std::min(kChunk, m_buffer.size() - from);
        char *out = bytes.data();
        for (size_t i = from; i < from + n; ++i) {
            std::memcpy(out, &m_buffer[i].tagId, 4);
            std::memcpy(out + 4, &m_buffer[i].value, 8);
            out += kRecordSize;
        }
        ok = m_spill->write(bytes.data(), qint64(n) * kRecordSize) == qint64(n) * kRecordSize;
    }
    if (!ok) {
        m_error = QStringLiteral("cannot write the spill file %1: %2")
                      .arg(m_spill->fileName(), m_spill->errorString());
    }
    // The run is recorded even after a failed write; m_error keeps medians from reading it.
    m_runs.push_back(run);
    m_spilledRecords += run.count;
    m_buffer.clear();
}

bool TagStatsAccumulator::medians(std::vector<TagStats> &sorted)
{
    MedianPicker picker(sorted);
    if (m_runs.empty()) {
        std::sort(m_buffer.begin(), m_buffer.end(), entryLess);
        for (const Entry &e : m_buffer)
            picker.take(e);
        return true;
    }
    // The remaining buffer becomes the last run, so every value is on disk before merging; flush
    // makes the writes readable.
    spill();
    if (!m_error.isEmpty() || !m_spill->flush())
        return false;
    std::vector<Entry>().swap(m_buffer);
    // Every run gets an equal share of the budget as its read buffer.
    const size_t perRun = m_bufferLimit * sizeof(Entry) / kRecordSize / m_runs.size();
    std::vector<RunReader> readers;
    readers.reserve(m_runs.size());
    for (const Run &r : m_runs)
        readers.emplace_back(m_spill.get(), r.first, r.count, perRun);
    using Head = std::pair<Entry, size_t>;
    // Reversing entryLess turns the priority queue into a min-heap, so the smallest head across
    // runs comes out first.
    auto greater = [](const Head &a, const Head &b) { return entryLess(b.first, a.first); };
    std::priority_queue<Head, std::vector<Head>, decltype(greater)> heads(greater);
    bool failed = false;
    for (size_t i = 0; i < readers.size(); ++i) {
        Entry e;
        if (readers[i].next(&e, &failed))
            heads.emplace(e, i);
    }
    while (!heads.empty() && !failed) {
        const Head h = heads.top();
        heads.pop();
        picker.take(h.first);
        Entry e;
        // Refills from the run just taken, keeping at most one head per run in the heap.
        if (readers[h.second].next(&e, &failed))
            heads.emplace(e, h.second);
    }
    if (failed) {
        m_error = QStringLiteral("cannot read the spill file %1: %2")
                      .arg(m_spill->fileName(), m_spill->errorString());
        return false;
    }
    return true;
}

bool TagStatsAccumulator::finish(QVector<TagStats> *out)
{
    std::vector<TagStats> sorted;
    sorted.reserve(m_stats.size());
    for (const auto &kv : m_stats)
        sorted.push_back(kv.second);
    std::sort(sorted.begin(), sorted.end(),
        [](const TagStats &a, const TagStats &b) { return a.tagId < b.tagId; });
    // Medians are not attempted after an earlier error; the other figures are still written out.
    const bool ok = m_error.isEmpty() && medians(sorted);
    out->clear();
    out->reserve(int(sorted.size()));
    for (const TagStats &s : sorted)
        out->append(s);
    m_stats.clear();
    m_runs.clear();
    // Resets all state so the accumulator can be used again; destroying the spill file removes it.
    m_spill.reset();
    m_spilledRecords = 0;
    std::vector<Entry>().swap(m_buffer);
    return ok;
}
