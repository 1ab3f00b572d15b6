/*
 * Gathers per-tag count, sum, minimum, maximum and median for one pass while keeping memory near a
 * budget by moving values to a temporary file. add finds the tag's slot, updates the running
 * figures and keeps the raw value for the median; when the vectors' grown capacity passes the
 * budget, spill writes every tag's values, sorted and in tag id order, as one run at the file's
 * end. finish takes each median from memory or, through one RunReader per run, from the runs, and
 * returns the tags in id order before clearing the pass's data.
 */
#include "db/aggregation/tagstatsaccumulator.h"

#include "db/connection/sqldialect.h"

#include <QDir>
#include <QTemporaryFile>

#include <algorithm>
#include <cmath>
#include <queue>

namespace {

constexpr qint64 kValueSize = sizeof(double);

// Sequential reader of one run, through a buffer of its own.
class RunReader {
public:
    // Positions are counted in values, not bytes, and a buffer holds at least 512 values.
    RunReader(QFile *file, qint64 first, size_t bufferValues)
        : m_file(file)
        , m_next(first)
        , m_bufferValues(std::max<size_t>(bufferValues, 512))
    {
    }

    // The next n values of the run into out; false on a read error.
    bool read(double *out, qint64 n)
    {
        while (n > 0) {
            // The buffer refills only when used up, so a read that crosses its end continues from
            // the file.
            if (m_pos == m_buffer.size() && !refill())
                return false;
            const qint64 take = std::min<qint64>(n, qint64(m_buffer.size() - m_pos));
            std::copy_n(m_buffer.data() + m_pos, take, out);
            m_pos += size_t(take);
            out += take;
            n -= take;
        }
        return true;
    }

private:
    bool refill()
    {
        m_buffer.resize(m_bufferValues);
        // Seeks on every refill because all readers share one QFile and move its position.
        if (!m_file->seek(m_next * kValueSize))
            return false;
        const qint64 got = m_file->read(
            reinterpret_cast<char *>(m_buffer.data()), qint64(m_buffer.size()) * kValueSize);
        // Less than one whole value means an error or the end of the file; a partial trailing
        // value is dropped by the division below and read again at the next refill.
        if (got < kValueSize)
            return false;
        m_buffer.resize(size_t(got / kValueSize));
        m_next += qint64(m_buffer.size());
        m_pos = 0;
        return true;
    }

    QFile *m_file;
    qint64 m_next;
    size_t m_bufferValues;
    std::vector<double> m_buffer;
    size_t m_pos = 0;
};

// The median of unsorted values (reordered).
double medianOf(std::vector<double> &v)
{
    return SqlDialect::medianOfValues(v.data(), v.size());
}

} // namespace

// A budget under 1 MiB is raised to 1 MiB.
TagStatsAccumulator::TagStatsAccumulator(qint64 memoryBudgetBytes)
    : m_budget(std::max<qint64>(memoryBudgetBytes, 1 << 20))
{
}

TagStatsAccumulator::~TagStatsAccumulator() = default;

int TagStatsAccumulator::slot(int tagId)
{
    // Rows come tick by tick in the tag list's order: the tag after the
    // last one is the likely next.
    const size_t guess = size_t(m_last + 1) < m_stats.size() ? size_t(m_last + 1) : 0;
    if (guess < m_stats.size() && m_stats[guess].tagId == tagId)
        return m_last = int(guess);
    const auto it = m_slots.find(tagId);
    if (it != m_slots.end())
        return m_last = it->second;
    // A new tag gets the next index in both m_stats and m_values, which stay the same length.
    const int index = int(m_stats.size());
    m_slots.emplace(tagId, index);
    TagStats s;
    s.tagId = tagId;
    m_stats.push_back(s);
    m_values.emplace_back();
    return m_last = index;
}

void TagStatsAccumulator::add(int tagId, double value)
{
    // The slot is made before the NaN check, so a tag with only NaN values still comes out of
    // finish, with a count of 0.
    const int index = slot(tagId);
    if (std::isnan(value))
        return;
    TagStats &s = m_stats[size_t(index)];
    if (s.count == 0) {
        s.min = s.max = value;
    } else {
        s.min = std::min(s.min, value);
        s.max = std::max(s.max, value);
    }
    s.sum += value;
    ++s.count;
    std::vector<double> &values = m_values[size_t(index)];
    const size_t capacity = values.capacity();
    values.push_back(value);
    if (values.capacity() != capacity) {
        // Memory is counted by capacity growth rather than by values, following the vectors' real
        // allocations; only a growth can cross the budget.
        m_buffered += qint64(values.capacity() - capacity) * kValueSize;
        if (m_buffered > m_budget)
            spill();
    }
}

std::vector<int> TagStatsAccumulator::tagOrder() const
{
    std::vector<int> order(m_stats.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = int(i);
    std::sort(order.begin(), order.end(),
        [this](int a, int b) { return m_stats[size_t(a)].tagId < m_stats[size_t(b)].tagId; });
    return order;
}

void TagStatsAccumulator::spill()
{
    // After an error nothing more is written: buffered values are freed, only the running figures
    // go on, and no medians are computed.
    if (!m_error.isEmpty()) {
        for (std::vector<double> &v : m_values)
            std::vector<double>().swap(v);
        m_buffered = 0;
        return;
    }
    if (!m_spill) {
        // Made on the first spill only; later runs go into the same file.
        m_spill.reset(new QTemporaryFile(QDir::temp().filePath(QStringLiteral("zd-agr-XXXXXX"))));
        if (!m_spill->open()) {
            m_error = QStringLiteral("cannot create a spill file in %1: %2")
                          .arg(QDir::tempPath(), m_spill->errorString());
            // The second call, with m_error now set, frees the buffered values.
            spill();
            return;
        }
    }
    Run run;
    run.first = m_spilledValues;
    // Runs lie one after another; first is the run's offset in values.
    bool ok = m_spill->seek(m_spilledValues * kValueSize);
    for (int index : tagOrder()) {
        std::vector<double> &values = m_values[size_t(index)];
        if (values.empty())
            continue;
        // Each tag's values sorted and the tags in id order: the layout pickSpilledMedians reads.
        std::sort(values.begin(), values.end());
        const qint64 bytes = qint64(values.size()) * kValueSize;
        ok = ok && m_spill->write(reinterpret_cast<const char *>(values.data()), bytes) == bytes;
        run.segments.emplace_back(index, qint64(values.size()));
        m_spilledValues += qint64(values.size());
        // Swapping with an empty vector gives the capacity back, which clear would keep.
        std::vector<double>().swap(values);
    }
    m_buffered = 0;
    if (!ok) {
        m_error = QStringLiteral("cannot write the spill file %1: %2")
                      .arg(m_spill->fileName(), m_spill->errorString());
    }
    // The run is kept even after a write error; m_error keeps finish from reading it.
    m_runs.push_back(std::move(run));
}

// Runs hold each tag's values sorted and the tags in id order, so the runs
// are read front to back while the tags are taken in id order. A tag whose
// values fit the budget is gathered; a larger one is merged by rank.
bool TagStatsAccumulator::pickSpilledMedians(const std::vector<int> &order)
{
    // The QFile's write buffer must reach the file before it is read through the same object.
    if (!m_spill->flush()) {
        m_error = m_spill->errorString();
        return false;
    }
    // Half the budget goes to the readers' buffers, the other half to a gathered tag. Example: a 1
    // MiB budget and 4 runs give 524288 / 8 / 4 = 16384 values per reader.
    const size_t perRun = size_t(m_budget / 2 / kValueSize / qint64(m_runs.size()));
    std::vector<RunReader> readers;
    std::vector<size_t> cursor(m_runs.size(), 0);
    readers.reserve(m_runs.size());
    for (const Run &r : m_runs)
        readers.emplace_back(m_spill.get(), r.first, perRun);
    std::vector<double> gathered;
    for (int index : order) {
        TagStats &s = m_stats[size_t(index)];
        if (s.count == 0)
            continue;
        // This tag's segment in every run that has one.
        std::vector<std::pair<size_t, qint64>> parts;
        for (size_t r = 0; r < m_runs.size(); ++r) {
            const auto &segments = m_runs[r].segments;
            // Runs and order both go by tag id, so a run's segment for this tag, if any, is the
            // one at its cursor.
            if (cursor[r] < segments.size() && segments[cursor[r]].first == index)
                parts.emplace_back(r, segments[cursor[r]++].second);
        }
        if (s.count * kValueSize <= m_budget / 2) {
            gathered.resize(size_t(s.count));
            double *out = gathered.data();
            for (const auto &p : parts) {
                if (!readers[p.first].read(out, p.second))
                    return false;
                out += p.second;
            }
            s.median = medianOf(gathered);
            continue;
        }
        // Merge the sorted segments value by value up to the middle.
        using Head = std::pair<double, size_t>;
        // A min-heap of each segment's next value, with the segment's index to refill from.
        std::priority_queue<Head, std::vector<Head>, std::greater<Head>> heads;
        std::vector<qint64> left(parts.size());
        for (size_t i = 0; i < parts.size(); ++i) {
            left[i] = parts[i].second - 1;
            double v;
            if (!readers[parts[i].first].read(&v, 1))
                return false;
            heads.emplace(v, i);
        }
        // Ranks count from 0. Example: 6 values give upper 3, and ranks 2 and 3 are the middle
        // pair; 5 values give upper 2, the third smallest alone.
        const qint64 upper = s.count / 2;
        double lower = 0;
        for (qint64 rank = 0; rank <= upper; ++rank) {
            const Head h = heads.top();
            heads.pop();
            if (rank == upper - 1)
                lower = h.first;
            if (rank == upper)
                s.median = s.count % 2 ? h.first : SqlDialect::medianOfPair(lower, h.first);
            if (left[h.second] > 0) {
                double v;
                if (!readers[parts[h.second].first].read(&v, 1))
                    return false;
                --left[h.second];
                heads.emplace(v, h.second);
            }
        }
        // The rest of the tag's values are skipped over.
        for (size_t i = 0; i < parts.size(); ++i) {
            // Reading the rest moves each reader to its run's next tag, in chunks of at most 4096
            // values.
            std::vector<double> skip(size_t(std::min<qint64>(left[i], 4096)));
            for (qint64 n = left[i]; n > 0; n -= qint64(skip.size())) {
                const qint64 take = std::min<qint64>(n, qint64(skip.size()));
                if (!readers[parts[i].first].read(skip.data(), take))
                    return false;
            }
        }
    }
    return true;
}

bool TagStatsAccumulator::finish(QVector<TagStats> *out)
{
    const std::vector<int> order = tagOrder();
    bool ok = m_error.isEmpty();
    // Without runs every value is still in memory.
    if (ok && m_runs.empty()) {
        for (int index : order) {
            if (m_stats[size_t(index)].count > 0)
                m_stats[size_t(index)].median = medianOf(m_values[size_t(index)]);
        }
    } else if (ok) {
        // The values still in memory become the last run, so every value is on file before the
        // medians are picked.
        spill();
        ok = m_error.isEmpty() && pickSpilledMedians(order);
        // A read failure leaves m_error empty, so its message is set here.
        if (!ok && m_error.isEmpty())
            m_error = QStringLiteral("cannot read the spill file %1: %2")
                          .arg(m_spill->fileName(), m_spill->errorString());
    }
    // Tags come out in id order, those without values included; after an error their medians are
    // not computed.
    out->clear();
    out->reserve(int(order.size()));
    for (int index : order)
        out->append(m_stats[size_t(index)]);
    // Clears the tags, values, runs and the spill file, which QTemporaryFile removes; m_error is
    // left as it is.
    m_slots.clear();
    m_last = -1;
    m_stats.clear();
    m_values.clear();
    m_runs.clear();
    m_spill.reset();
    m_spilledValues = 0;
    m_buffered = 0;
    return ok;
}
