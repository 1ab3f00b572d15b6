#pragma once

// The API writer: other programs insert values into api_write_buffer, and
// this polls the table and turns each row, oldest first, into a write
// command for its tag exactly as a client write does: the value encoded by
// the tag's variable type, the tag record's type word, the command segment.
// Each write leaves an event record with the row's user name; rows are
// removed once handled. A row that can never be written (no such tag, no
// value, a value the tag's type cannot hold) is removed with a line in the
// driver's log rather than tried again forever; a full command segment or an
// unreachable database leaves the rows for the next poll.
//
// Lives in the thread that owns the database object.

#include <QObject>
#include <QSet>
#include <QTimer>

class DriverLink;
class ProjectDatabase;
struct TagBufferLog;

class ApiWriter : public QObject {
    Q_OBJECT
public:
    static constexpr int DefaultPollIntervalMs = 500;
    // Rows taken per poll; no more than the command segment holds.
    static constexpr int DefaultBatchSize = 500;

    ApiWriter(ProjectDatabase *db, DriverLink *link, QObject *parent = nullptr);

    void setPollInterval(int ms) { m_timer.setInterval(qMax(10, ms)); }
    int pollInterval() const { return m_timer.interval(); }
    void setBatchSize(int rows) { m_batchSize = qBound(1, rows, 1000); }
    void start();
    void stop();

    // One pass over the table: the number of rows handled (written or
    // removed as bad), -1 when the table cannot be read.
    int poll();

signals:
    // One line for the driver's log.
    void line(const QString &text);

private:
    enum class Placed { Written, Dropped, Later };
    Placed place(const TagBufferLog &row);
    bool refreshTags();
    void problem(const QString &key, const QString &text);
    void solved(const QString &key);

    ProjectDatabase *m_db;
    DriverLink *m_link;
    QTimer m_timer;
    int m_batchSize = DefaultBatchSize;
    // Enabled tags of enabled channels, as of m_projectVersion.
    QSet<int> m_tags;
    qint64 m_projectVersion = -1;
    bool m_tagsLoaded = false;
    // Rows whose command was placed but whose removal failed: never placed twice.
    QSet<qint64> m_placed;
    // Conditions already reported, so that a lasting one is not logged every poll.
    QSet<QString> m_reported;
};
