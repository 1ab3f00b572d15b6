#include "live/update/updateview.h"

#include "live/update/loggingrules.h"
#include "live/update/tagdatasource.h"
#include "live/update/tagviewmodel.h"
#include "live/update/updatecontext.h"
#include "live/update/valuetext.h"

#include <QColor>
#include <QElapsedTimer>
#include <QHash>
#include <QLoggingCategory>
#include <QMetaMethod>
#include <QTimer>
#include <QWriteLocker>

#include <cmath>
#include <limits>

Q_LOGGING_CATEGORY(lcUpdate, "zd.live.update")

namespace {

constexpr int TagRecordCount = 64000;
const QLatin1String DisconnectedSuffix(" dced");

} // namespace

struct UpdateView::TickState {
    qint64 nowMs = 0;
    bool loggingDisconnections = false;
    // Which consumers are connected; nothing is built for the others.
    bool logSignal = false;
    bool upsertSignal = false;
    bool alarmSignal = false;
    bool modelSignals = false;
    bool logList = false;
    bool upsertList = false;
    bool alarmList = false;
    bool rowList = false;
    QVector<TagLog> logs;
    QVector<TagLog> upserts;
    QVector<pEtiketItem_t> alarms;
    QVector<TagMonitorUpdate> rows;
    QBrush formulaBrush;
    QString formulaToolTip;
    QString rawToolTip;
    QHash<uint, QString> timeTexts; // samples of one tick share few distinct seconds
};

UpdateView::UpdateView(UpdateContext *context, TagDataSource *source, QObject *parent)
    : QObject(parent)
    , m_context(context)
    , m_source(source)
    , m_updateTimer(new QTimer(this))
    , m_agrTimer(new QTimer(this))
    , m_model(new TagViewModel(this))
{
    static const bool registered = [] {
        Records::registerMetaTypes();
        qRegisterMetaType<QVector<TagLog>>("QVector<TagLog>");
        qRegisterMetaType<QVector<pEtiketItem_t>>("QVector<pEtiketItem_t>");
        qRegisterMetaType<TagMonitorUpdate>("TagMonitorUpdate");
        qRegisterMetaType<QVector<TagMonitorUpdate>>("QVector<TagMonitorUpdate>");
        return true;
    }();
    Q_UNUSED(registered)
    m_updateTimer->setSingleShot(true);
    connect(m_updateTimer, &QTimer::timeout, this, &UpdateView::server_update_tables);
    m_agrTimer->setSingleShot(true);
    // A coarse timer may fire seconds early, before the mark it aims at.
    m_agrTimer->setTimerType(Qt::PreciseTimer);
    connect(m_agrTimer, &QTimer::timeout, this, [this] {
        onAgrTimeout();
        m_agrTimer->start(int(msToNextAggregation(QDateTime::currentDateTime())));
    });
}

UpdateView::~UpdateView() = default;

void UpdateView::startUpdate()
{
    m_running = true;
    m_updateTimer->start(FirstTickDelayMs);
    // A pass now, on the started project with the aggregation connected:
    // the hours of a downtime are in the tables at once, not at the next
    // mark (every start, restart, reload and takeover comes through here).
    onAgrTimeout();
    // On the clock, not from the moment of the start: every hour then gets
    // a pass just after its end.
    m_agrTimer->start(int(msToNextAggregation(QDateTime::currentDateTime())));
}

void UpdateView::stopUpdate()
{
    m_reload = true;
    m_running = false;
    m_updateTimer->stop();
    m_agrTimer->stop();
}

void UpdateView::loadModels(bool reloading)
{
    Q_UNUSED(reloading)
    m_model->setChannelList(m_context->channelList());
}

void UpdateView::server_update_tables()
{
    QElapsedTimer spent;
    spent.start();
    m_updateTimer->stop();
    TagListGuard &guard = m_context->tagListGuard();
    if (!m_reload && guard.generation() != m_rowsGeneration) {
        // The list was replaced behind a running cycle: rebuild before reading values.
        m_model->setChannelList(m_context->channelList());
    }
    QList<pEtiketDef_t> rowsFrom;
    bool rebuild = false;
    {
        QWriteLocker locker(&guard.lock());
        if (m_reload || guard.generation() != m_rowsGeneration) {
            // Only the copy is taken under the lock; a reload waits for no model work.
            rebuild = true;
            rowsFrom = tagListCopy();
            m_reload = false;
            m_rowsGeneration = guard.generation();
        } else {
            processValues();
        }
    }
    if (rebuild)
        rebuildRows(rowsFrom);
    m_lastTickNs.store(spent.nsecsElapsed(), std::memory_order_relaxed);
    m_tickCount.fetch_add(1, std::memory_order_relaxed);
    // A tick queued while the cycle is stopped must not restart it.
    if (m_running)
        m_updateTimer->start(TickPeriodMs);
}

QList<pEtiketDef_t> UpdateView::tagListCopy() const
{
    QList<pEtiketDef_t> tags;
    const int count = m_context->tagCount();
    tags.reserve(count);
    for (int i = 0; i < count; ++i) {
        if (const pEtiketDef_t *tag = m_context->tagAt(i))
            tags.append(*tag);
    }
    return tags;
}

void UpdateView::rebuildRows(const QList<pEtiketDef_t> &tags)
{
    m_model->clear();
    for (const pEtiketDef_t &tag : tags)
        m_model->addTag(tag);
}

void UpdateView::processValues()
{
    const int count = m_context->tagCount();
    int recordCount = 0;
    for (int i = 0; i < count; ++i) {
        const pEtiketDef_t *tag = m_context->tagAt(i);
        if (tag && tag->tag_id >= 0 && tag->tag_id < TagRecordCount)
            recordCount = qMax(recordCount, tag->tag_id + 1);
    }
    if (recordCount == 0)
        return;
    if (int(m_records.size()) < recordCount)
        m_records.resize(recordCount);
    if (!m_source->readRecords(m_records.data(), recordCount)) {
        // Once per outage of the segment, not once a second; the next tick
        // tries again, and the metrics and the service status show it meanwhile.
        m_readFailures.fetch_add(1, std::memory_order_relaxed);
        if (m_unreadableSinceMs.load(std::memory_order_relaxed) == 0) {
            m_unreadableSinceMs.store(
                qMax<qint64>(1, QDateTime::currentMSecsSinceEpoch()), std::memory_order_relaxed);
            emit print_debug_message(tr("Tag data cannot be read from shared memory; tag values "
                                        "are not updated"),
                DebugError);
        }
        return;
    }
    if (const qint64 since = m_unreadableSinceMs.exchange(0, std::memory_order_relaxed)) {
        const qint64 seconds = (QDateTime::currentMSecsSinceEpoch() - since + 500) / 1000;
        emit print_debug_message(tr("Tag data is read from shared memory again after %n s; tag "
                                    "values are updated",
                                     nullptr, int(qMin<qint64>(seconds, INT_MAX))),
            DebugOk);
    }

    TickState state;
    state.nowMs = QDateTime::currentMSecsSinceEpoch();
    state.loggingDisconnections = m_context->isLoggingDisconnections();
    const auto connected
        = [this](auto signal) { return isSignalConnected(QMetaMethod::fromSignal(signal)); };
    state.logSignal = connected(&UpdateView::logTagData);
    state.upsertSignal = connected(&UpdateView::upsertLctData);
    state.alarmSignal = connected(&UpdateView::checkForAlarm);
    state.modelSignals = connected(&UpdateView::s_modelSetText)
        || connected(&UpdateView::s_modelSetData) || connected(&UpdateView::s_modelSetToolTip)
        || connected(&UpdateView::s_modelSetBackground);
    state.logList = connected(&UpdateView::logTagDataList);
    state.upsertList = connected(&UpdateView::upsertLctDataList);
    state.alarmList = connected(&UpdateView::checkForAlarmList);
    state.rowList = connected(&UpdateView::s_modelSetRows);
    if (state.modelSignals) {
        state.formulaBrush = QBrush(QColor(QStringLiteral("#FFBD72")));
        state.formulaToolTip = tr("Data processed by formula");
        state.rawToolTip = tr("Raw data");
    }

    for (int i = 0; i < count; ++i) {
        pEtiketDef_t *tag = m_context->tagAt(i);
        if (!tag || tag->tag_id < 0 || tag->tag_id >= TagRecordCount)
            continue;
        processTag(i, *tag, m_records[size_t(tag->tag_id)], state);
    }

    if (!state.alarms.isEmpty())
        emit checkForAlarmList(state.alarms);
    if (!state.upserts.isEmpty())
        emit upsertLctDataList(state.upserts);
    if (!state.logs.isEmpty())
        emit logTagDataList(state.logs);
    if (!state.rows.isEmpty())
        emit s_modelSetRows(state.rows);
}

void UpdateView::processTag(
    int row, pEtiketDef_t &tag, const pEtiketItem_t &record, TickState &state)
{
    // A sample without the valid bit is skipped; the formula has no effect
    // outside its result, so it need not run for it. A lost device still
    // counts when disconnections are logged: a project reload clears the
    // valid bit of tags whose driver keeps running, and an outage before
    // their next sample must reach the history all the same. Such a record's
    // value bytes mean nothing, so its value is NaN.
    const bool commFail = record.isCommFail();
    const bool sampled = record.isValid();
    if (!sampled && !(commFail && state.loggingDisconnections))
        return;

    const QVariant raw
        = sampled ? m_source->decodeValue(record.value, tag.variabletype) : QVariant();
    const bool formulaApplied = sampled && FormulaEvaluator::applies(tag.formula);
    double value;
    if (formulaApplied)
        value = m_formula.evaluate(tag.formula, raw.toString());
    else
        value = raw.isValid() ? raw.toDouble() : std::numeric_limits<double>::quiet_NaN();

    QString valueText;
    if (commFail)
        valueText
            = (formulaApplied ? QVariant(value).toString() : raw.toString()) + DisconnectedSuffix;
    else
        valueText = ValueText::fixed6(value);
    const bool changed = valueText != tag.lastValueText;

    if (changed && !commFail) {
        if (state.alarmSignal)
            emit checkForAlarm(record);
        if (state.alarmList)
            state.alarms.append(record);
    }

    if (tag.needsCacheInit) {
        TagLog cached;
        if (m_context->lastValue(tag.tag_id, &cached)) {
            tag.lastLogValue = cached.value;
            tag.lastLogTime = cached.logtime;
        } else {
            tag.lastLogValue = 0;
            tag.lastLogTime = 0;
        }
        tag.needsCacheInit = false;
    }

    bool log = LoggingRules::shouldLog(tag, value, record.counter, state.nowMs);
    const double loggedValue = commFail && state.loggingDisconnections
        ? std::numeric_limits<double>::quiet_NaN()
        : value;
    const qint64 sampleMs = qint64(record.timestamp) * 1000;
    qint64 logTime = sampleMs;

    // An outage must show in the history whatever the logging method: one NaN
    // row when it begins, and the first value again when it ends. Drivers may
    // flag the failure without a new time stamp, so these rows get a time
    // after the last logged one.
    if (state.loggingDisconnections && tag.islogging && record.counter != 0) {
        const bool wasFailing = tag.lastValueText.endsWith(DisconnectedSuffix);
        bool forced = false;
        if (commFail) {
            forced = !wasFailing;
            log = forced;
        } else if (wasFailing) {
            forced = Records::logFilterPasses(
                tag.filtertype, tag.lastLogValue, value, tag.refval1, tag.refval2);
            log = log || forced;
        }
        if (forced && logTime <= tag.lastLogTime)
            logTime = qMax(state.nowMs, tag.lastLogTime + 1);
    }

    TagLog tlog;
    tlog.tagId = tag.tag_id;
    tlog.value = loggedValue;
    tlog.logtime = sampleMs;
    tlog.channelOk = commFail ? 0 : 1; // the value text then ends in " dced"
    tlog.kanalId = tag.kanal_id;

    if (changed) {
        if (state.upsertSignal)
            emit upsertLctData(tlog);
        if (state.upsertList)
            state.upserts.append(tlog);
    }

    if (log && logTime != tag.lastLogTime) {
        tag.lastLogValue = loggedValue;
        tag.lastLogTime = logTime;
        tlog.logtime = logTime;
        if (state.logSignal)
            emit logTagData(tlog);
        if (state.logList)
            state.logs.append(tlog);
    }

    if ((state.modelSignals || state.rowList) && (record.counter != 0 || changed)) {
        TagMonitorUpdate update;
        update.tagId = tag.tag_id;
        update.row = row;
        update.time = timeText(record.timestamp, state);
        update.counter = QString::number(record.counter);
        update.valueIsText = commFail;
        update.value = commFail ? valueText : ValueText::monitorNumber(valueText);
        update.byFormula = formulaApplied;
        if (state.modelSignals)
            emitMonitorRow(update, state);
        if (state.rowList)
            state.rows.append(update);
    }

    tag.lastValueText = valueText;
}

void UpdateView::emitMonitorRow(const TagMonitorUpdate &update, const TickState &state)
{
    emit s_modelSetText(update.row, TagViewModel::TimeColumn, update.time);
    emit s_modelSetText(update.row, TagViewModel::CounterColumn, update.counter);
    if (update.valueIsText)
        emit s_modelSetText(update.row, TagViewModel::ValueColumn, update.value);
    else
        emit s_modelSetData(update.row, TagViewModel::ValueColumn, update.value);
    if (update.byFormula) {
        emit s_modelSetBackground(update.row, TagViewModel::ValueColumn, state.formulaBrush);
        emit s_modelSetToolTip(update.row, TagViewModel::ValueColumn, state.formulaToolTip);
    } else {
        emit s_modelSetToolTip(update.row, TagViewModel::ValueColumn, state.rawToolTip);
    }
}

QString UpdateView::timeText(uint seconds, TickState &state) const
{
    auto it = state.timeTexts.find(seconds);
    if (it == state.timeTexts.end()) {
        it = state.timeTexts.insert(seconds,
            QDateTime::fromSecsSinceEpoch(qint64(seconds), Qt::LocalTime)
                .toString(QStringLiteral("hh:mm:ss dd.MM.yy")));
    }
    return *it;
}

void UpdateView::onAgrTimeout()
{
    aggregate(QDateTime::currentDateTime());
}

qint64 UpdateView::msToNextAggregation(const QDateTime &localNow)
{
    const QTime t = localNow.time();
    const qint64 intoPeriod = (qint64(t.minute() % 10) * 60 + t.second()) * 1000 + t.msec();
    qint64 wait = AggregationPeriodMs - intoPeriod + AggregationDelayMs;
    if (wait > AggregationPeriodMs)
        wait -= AggregationPeriodMs;
    return wait;
}

void UpdateView::aggregate(const QDateTime &localNow)
{
    QDateTime minute = localNow;
    minute.setTime(QTime(localNow.time().hour(), localNow.time().minute()));
    const qint64 ms = minute.toMSecsSinceEpoch();
    emit updateAgrData(ms);
    qCDebug(lcUpdate).noquote()
        << QStringLiteral("[AGR] onAgrTimeout : emit  updateAgrData(%1)").arg(ms);

    // Ticks keep to the clock, so one falls on 00:00; the first tick of a
    // new day also asks for the vacuum, for a server started or stopped
    // around midnight.
    const bool midnight = minute.time().hour() == 0 && minute.time().minute() == 0;
    const bool newDay = m_lastAggregationDate.isValid() && minute.date() != m_lastAggregationDate;
    m_lastAggregationDate = minute.date();
    if (midnight || newDay)
        emit execVacuum();
}
