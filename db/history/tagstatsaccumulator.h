#pragma once

// Per-tag statistics of raw values (count, sum, minimum, maximum and the
// exact median) in bounded memory. The values for the medians are kept in a
// buffer of at most the given size; a fuller hour spills sorted runs to a
// temporary file and merges them at the end.
//
// Used by one thread at a time (the aggregation instance's).

#include <QString>
#include <QVector>

#include <memory>
#include <unordered_map>
#include <vector>

class QTemporaryFile;

struct TagStats {
    int tagId = -1;
    qint64 count = 0; // values that are not null
    double sum = 0;
    double min = 0;
    double max = 0;
    double median = 0; // meaningful when count > 0
};

class TagStatsAccumulator {
public:
    static constexpr qint64 DefaultMemoryBudget = 64 * 1024 * 1024;

    explicit TagStatsAccumulator(qint64 memoryBudgetBytes = DefaultMemoryBudget);
    ~TagStatsAccumulator();

    // A row of the tag; a null value only makes the tag known.
    void addNull(int tagId);
    void add(int tagId, double value)
    {
        Entry e {tagId, value};
        accumulate(e);
        if (m_buffer.size() >= m_bufferLimit)
            spill();
    }

    // Every tag seen, in tag id order. False when a temporary file failed
    // (errorString() says why); the results are then not to be used.
    bool finish(QVector<TagStats> *out);
    QString errorString() const { return m_error; }
    int spilledRuns() const { return int(m_runs.size()); }

    struct Entry {
        int tagId;
        double value;
    };

private:
    // A sorted run in the spill file: its first record and record count.
    struct Run {
        qint64 first = 0;
        qint64 count = 0;
    };
    void accumulate(const Entry &e);
    void spill();
    bool medians(std::vector<TagStats> &sorted);

    size_t m_bufferLimit;
    std::vector<Entry> m_buffer;
    std::unordered_map<int, TagStats> m_stats;
    std::unique_ptr<QTemporaryFile> m_spill;
    std::vector<Run> m_runs;
    qint64 m_spilledRecords = 0;
    QString m_error;
};
