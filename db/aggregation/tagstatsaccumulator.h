#pragma once

// Per-tag statistics of raw values (count, sum, minimum, maximum and the
// exact median) in bounded memory. The values for the medians are kept per
// tag up to the memory budget; beyond it each tag's values are sorted and
// spilled to a temporary file as one run, and the medians are picked from
// the runs at the end, one tag at a time.
//
// Used by one thread at a time (the aggregation instance's).

#include <QString>
#include <QVector>

#include <memory>
#include <unordered_map>
#include <utility>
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

    // A row of the tag; a null (or NaN) value only makes the tag known.
    void addNull(int tagId) { slot(tagId); }
    void add(int tagId, double value);

    // Every tag seen, in tag id order. False when a temporary file failed
    // (errorString() says why); the results are then not to be used.
    bool finish(QVector<TagStats> *out);
    QString errorString() const { return m_error; }
    int spilledRuns() const { return int(m_runs.size()); }

private:
    // A run in the spill file: where its values start, and per tag (in tag
    // id order) the tag's slot and how many sorted values it holds.
    struct Run {
        qint64 first = 0;
        std::vector<std::pair<int, qint64>> segments;
    };

    int slot(int tagId);
    void spill();
    bool pickSpilledMedians(const std::vector<int> &order);
    std::vector<int> tagOrder() const;

    qint64 m_budget;
    qint64 m_buffered = 0; // bytes reserved by the value buffers
    std::unordered_map<int, int> m_slots;
    int m_last = -1; // slot of the previous row
    std::vector<TagStats> m_stats;
    std::vector<std::vector<double>> m_values;
    std::unique_ptr<QTemporaryFile> m_spill;
    std::vector<Run> m_runs;
    qint64 m_spilledValues = 0;
    QString m_error;
};
