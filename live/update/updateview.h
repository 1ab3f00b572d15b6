#pragma once

// The update cycle: once a second it reads every listed tag's sample from
// the tag data segment, applies the tag's formula, raises alarm checks on
// changes, decides by the logging method whether the sample is logged, and
// feeds the tag monitor. It also paces the aggregation of the log tables.
//
// Lives in a thread of its own; talks to the rest of the server only through
// queued signals. Reads the server core through UpdateContext and the segment
// through TagDataSource, both owned by the caller and outliving this object.

#include "core/records/logrecords.h"
#include "core/records/records.h"
#include "live/formula/formulaevaluator.h"
#include "live/update/tagmonitorupdate.h"

#include <QBrush>
#include <QDate>
#include <QObject>
#include <QVariant>
#include <QVector>

#include <atomic>
#include <vector>

class QTimer;
class TagDataSource;
class TagViewModel;
class UpdateContext;

class UpdateView : public QObject {
    Q_OBJECT
public:
    static constexpr int FirstTickDelayMs = 3000;
    static constexpr int TickPeriodMs = 1000;
    static constexpr int AggregationPeriodMs = 600000;
    // Passes run on the local clock's ten-minute marks, this long after the
    // mark so that the log writer has stored the values of the minute before.
    static constexpr int AggregationDelayMs = 5000;

    UpdateView(UpdateContext *context, TagDataSource *source, QObject *parent = nullptr);
    ~UpdateView() override;

    // The cycle's own rows (rebuilt by the first tick after every start).
    TagViewModel *tagViewModel() const { return m_model; }
    FormulaEvaluator &formulaEvaluator() { return m_formula; }

    // One aggregation step for the given local time; onAgrTimeout() passes the clock.
    void aggregate(const QDateTime &localNow);
    // Milliseconds from localNow to the next pass: the next local ten-minute
    // mark plus AggregationDelayMs.
    static qint64 msToNextAggregation(const QDateTime &localNow);

    // Ticks run so far and how long the last one took; readable from any
    // thread (the service watchdog and the metrics ask from the main thread).
    quint64 tickCount() const { return m_tickCount.load(std::memory_order_relaxed); }
    qint64 lastTickDurationNs() const { return m_lastTickNs.load(std::memory_order_relaxed); }
    // Ticks whose read of the tag data segment failed, and since when (ms
    // since the epoch) the reads fail; 0 while they succeed. Every tick
    // tries again. Readable from any thread.
    quint64 tagDataReadFailures() const { return m_readFailures.load(std::memory_order_relaxed); }
    qint64 tagDataUnreadableSinceMs() const
    {
        return m_unreadableSinceMs.load(std::memory_order_relaxed);
    }

signals:
    void logTagData(TagLog tlog);
    void upsertLctData(TagLog tlog);
    void initInsertLctData(TagLog tlog);
    void checkForAlarm(pEtiketItem_t item);
    void s_modelSetData(int row, int column, QVariant value);
    void s_modelSetBackground(int row, int column, QBrush abrush);
    void s_modelSetToolTip(int row, int column, QString atoolTip);
    void s_modelSetText(int row, int column, QString atext);
    void updateAgrData(qlonglong ms);
    void execVacuum();
    void print_debug_message(QString message, DebugType t);
    void print_debug_message(QString message);

    // Once per tick, everything the per-record signals above carried in that
    // tick. Across threads one queued call per tick costs far less than one
    // per tag; consumers connect either form. Emitted only when connected
    // and not empty.
    void logTagDataList(QVector<TagLog> tlogs);
    void upsertLctDataList(QVector<TagLog> tlogs);
    void checkForAlarmList(QVector<pEtiketItem_t> items);
    void s_modelSetRows(QVector<TagMonitorUpdate> rows);

public slots:
    void server_update_tables();
    void loadModels(bool reloading);
    void startUpdate();
    void stopUpdate();
    void onAgrTimeout();

private:
    struct TickState;
    QList<pEtiketDef_t> tagListCopy() const;
    void rebuildRows(const QList<pEtiketDef_t> &tags);
    void processValues();
    void processTag(int row, pEtiketDef_t &tag, const pEtiketItem_t &record, TickState &state);
    void emitMonitorRow(const TagMonitorUpdate &update, const TickState &state);
    QString timeText(uint seconds, TickState &state) const;

    UpdateContext *m_context;
    TagDataSource *m_source;
    QTimer *m_updateTimer;
    QTimer *m_agrTimer;
    TagViewModel *m_model;
    FormulaEvaluator m_formula;
    std::vector<pEtiketItem_t> m_records; // this tick's copy of the segment
    quint64 m_rowsGeneration = 0; // tag-list generation the rows were built from
    bool m_reload = true;
    bool m_running = false;
    std::atomic<quint64> m_tickCount {0}; // written by this object's thread only
    std::atomic<quint64> m_readFailures {0}; // written by this object's thread only
    std::atomic<qint64> m_unreadableSinceMs {0}; // written by this object's thread only
    std::atomic<qint64> m_lastTickNs {0};
    QDate m_lastAggregationDate;
};
