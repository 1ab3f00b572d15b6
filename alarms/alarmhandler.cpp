/*
 * Evaluates new tag values against the alarm definitions and keeps the active alarms in m_active,
 * keyed by alarm id, each with a sequence number that gives activation order. Every change,
 * whether trigger, value update, acknowledgement, recovery or mail mark, goes through record.
 * record queues an AlarmRecord with a matching single-signal kind and starts a zero-interval
 * timer. flush emits the queued batch as alarmRecords and, only when a single-record signal has a
 * receiver, replays it one record at a time. Definitions are a list with two indexes, by alarm id
 * and by tag id, which loadProject rebuilds.
 */
#include "alarms/alarmhandler.h"

#include "alarms/alarmslog_p.h"
#include "live/shm/valuecodec.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QMetaMethod>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

bool sameValue(double a, double b)
{
    // A NaN on either side counts as a change.
    return !std::isnan(a) && !std::isnan(b) && a == b;
}

} // namespace

AlarmHandler::AlarmHandler(QObject *parent)
    : QObject(parent)
    , m_clock([] { return QDateTime::currentMSecsSinceEpoch(); })
    , m_flushTimer(new QTimer(this))
{
    AlarmTypes::registerMetaTypes();
    // A zero timer fires once the calls queued so far are handled: a burst
    // of single values leaves as one list of records.
    m_flushTimer->setSingleShot(true);
    m_flushTimer->setInterval(0);
    connect(m_flushTimer, &QTimer::timeout, this, &AlarmHandler::flush);
}

AlarmHandler::~AlarmHandler()
{
    // Changes queued since the last flush are still emitted when the evaluator is destroyed.
    flush();
}

void AlarmHandler::setClock(const std::function<qint64()> &clock)
{
    m_clock = clock;
}

// ---- Definitions ----

void AlarmHandler::initialize(const AlarmProject &project, const QList<AlarmLog> &active)
{
    QElapsedTimer timer;
    timer.start();
    m_active.clear();
    // The table has no order of its own; its ids follow the activations.
    QList<AlarmLog> restored = active;
    // A stable sort by aalmId puts restored activations, and their sequence numbers, in the order
    // of their stored ids. A second record for an alarm id already restored is dropped, so the
    // lowest aalmId wins.
    std::stable_sort(restored.begin(), restored.end(),
        [](const AlarmLog &a, const AlarmLog &b) { return a.aalmId < b.aalmId; });
    QList<AlarmLog> kept;
    for (const AlarmLog &log : qAsConst(restored)) {
        if (m_active.contains(log.alarmId))
            continue;
        Entry e;
        e.alarm.log = log;
        e.alarm.activatedAt = ActiveAlarm::activationTime(log);
        e.seq = m_nextSeq++;
        m_active.insert(log.alarmId, e);
        kept.append(log);
    }
    // Run after m_active is filled, so each definition's state comes from the restored records.
    loadProject(project);
    qCDebug(lcAlarms) << "[[[ START ADD TO MODEL " << timer.elapsed();
    // Only the records that were kept are emitted, so the window gets no duplicate ids.
    emit newAALogList(kept);
    qCDebug(lcAlarms) << "[[[ END ADD TO MODEL " << timer.elapsed();
}

void AlarmHandler::loadProject(const AlarmProject &project)
{
    m_project = project;
    m_alarms = project.alarms();
    m_formulas.clear();
    for (const pAlarmItem_t &a : qAsConst(m_alarms)) {
        if (const AlarmTagInfo *tag = project.tag(a.tag_id)) {
            // Only tags with a non-empty formula get an entry; all others are decoded directly in
            // valueOf.
            if (!tag->formula.isEmpty())
                m_formulas.insert(a.tag_id, tag->formula);
        }
    }
    rebuildIndex();
    // The state column follows the active records, not the stored rows.
    for (pAlarmItem_t &a : m_alarms) {
        const auto it = m_active.constFind(a.alarm_id);
        // Every definition is reset, and one with no active record gets AlarmRecovered.
        a.state = it == m_active.constEnd() ? AlarmRecovered : it->alarm.log.actType;
    }
}

void AlarmHandler::rebuildIndex()
{
    m_alarmIndex.clear();
    m_tagAlarms.clear();
    for (int i = 0; i < m_alarms.size(); ++i) {
        const pAlarmItem_t &a = m_alarms.at(i);
        m_alarmIndex.insert(a.alarm_id, i);
        // These indexes hold positions in m_alarms, so they must be rebuilt whenever that list is
        // replaced.
        m_tagAlarms[a.tag_id].append(i);
    }
}

// ---- Reading ----

int AlarmHandler::getAlarmState(int alarmId) const
{
    const auto it = m_active.constFind(alarmId);
    return it == m_active.constEnd() ? AlarmRecovered : it->alarm.log.actType;
}

QVector<ActiveAlarm> AlarmHandler::activeAlarms() const
{
    QVector<const Entry *> entries;
    entries.reserve(m_active.size());
    for (const Entry &e : m_active)
        entries.append(&e);
    // Hash order is arbitrary; sorting by seq restores activation order, so seq 7, 2, 5 come out
    // as 2, 5, 7.
    std::sort(entries.begin(), entries.end(),
        [](const Entry *a, const Entry *b) { return a->seq < b->seq; });
    QVector<ActiveAlarm> out;
    out.reserve(entries.size());
    for (const Entry *e : qAsConst(entries))
        out.append(e->alarm);
    return out;
}

QList<AlarmLog> AlarmHandler::getActiveAlarms(int userId) const
{
    QList<AlarmLog> out;
    for (const ActiveAlarm &a : activeAlarms()) {
        if (userId == -1 || isUserSubscribed(userId, a.log.alarmId))
            out.append(a.log);
    }
    return out;
}

bool AlarmHandler::isUserSubscribed(int userId, int alarmId) const
{
    const pAlarmItem_t *a = getAlarmItem(alarmId);
    return a && a->subscribers.contains(userId);
}

const pAlarmItem_t *AlarmHandler::getAlarmItem(int alarmId) const
{
    const auto it = m_alarmIndex.constFind(alarmId);
    return it == m_alarmIndex.constEnd() ? nullptr : &m_alarms.at(*it);
}

// ---- Evaluation ----

void AlarmHandler::checkForAlarm(const pEtiketItem_t &item)
{
    evaluate(item, m_clock());
}

void AlarmHandler::checkForAlarmList(const QVector<pEtiketItem_t> &items)
{
    const qint64 now = m_clock();
    for (const pEtiketItem_t &item : items)
        evaluate(item, now);
    // The whole list shares one time stamp and leaves as a single batch.
    flush();
}

double AlarmHandler::valueOf(const pEtiketItem_t &item)
{
    const int type = item.variableType();
    const auto formula = m_formulas.constFind(item.tagId);
    if (formula == m_formulas.constEnd())
        return ValueCodec::decodeToDouble(item.value, type);
    // The same text of the raw value the update cycle substitutes.
    const QVariant raw = ValueCodec::decode(item.value, type);
    // A value that cannot be decoded becomes NaN, which sameValue always treats as a change.
    if (!raw.isValid())
        return NaN;
    return m_formula.evaluate(*formula, raw.toString());
}

void AlarmHandler::evaluate(const pEtiketItem_t &item, qint64 now)
{
    const auto positions = m_tagAlarms.constFind(item.tagId);
    if (positions == m_tagAlarms.constEnd())
        return;
    // The value is decoded at most once per call, and only when the tag has an enabled alarm; a
    // tag whose alarms are all disabled is never decoded.
    bool haveValue = false;
    double value = NaN;
    for (int index : *positions) {
        const pAlarmItem_t &alarm = m_alarms.at(index);
        // A disabled alarm is not judged: one that is active stays so until
        // it is enabled again and its condition clears.
        if (!alarm.enabled)
            continue;
        if (!haveValue) {
            value = valueOf(item);
            haveValue = true;
        }
        const auto active = m_active.find(alarm.alarm_id);
        // Three outcomes: a new activation, a changed value on an active alarm, or a recovery. An
        // unchanged value while in alarm records nothing.
        if (AlarmCompare::inAlarm(alarm, value)) {
            if (active == m_active.end())
                trigger(alarm, value, now);
            else if (!sameValue(active->alarm.log.dataVal, value))
                update(*active, value);
        } else if (active != m_active.end()) {
            recover(index, *active, value, now);
        }
    }
}

void AlarmHandler::trigger(const pAlarmItem_t &alarm, double value, qint64 now)
{
    Entry e;
    AlarmLog &log = e.alarm.log;
    log.alarmId = alarm.alarm_id;
    log.dataVal = value;
    log.trigertime = now;
    // -1 marks a time as unset; the window's model shows negative times as empty cells.
    log.acktime = -1;
    log.recovtime = -1;
    log.actType = AlarmTriggered;
    log.logtime = now;
    log.mailsent = false;
    e.alarm.activatedAt = now;
    // The counter is never reset, so new activations sort after the restored ones.
    e.seq = m_nextSeq++;
    m_active.insert(alarm.alarm_id, e);
    record(AlarmRecord::ActiveStarted, log, Legacy::New);
    record(AlarmRecord::Transition, log, Legacy::Log);
}

void AlarmHandler::update(Entry &entry, double value)
{
    // A new value while in alarm changes the active row only; the alarm log
    // gets no row for it.
    entry.alarm.log.dataVal = value;
    record(AlarmRecord::ActiveChanged, entry.alarm.log, Legacy::Update);
}

void AlarmHandler::recover(int alarmIndex, Entry &entry, double value, qint64 now)
{
    // A copy is needed because the entry is erased below; the copy keeps the acknowledger and
    // message while the times change to a recovery.
    AlarmLog log = entry.alarm.log;
    log.dataVal = value;
    log.trigertime = -1;
    log.acktime = -1;
    log.recovtime = now;
    log.actType = AlarmRecovered;
    log.logtime = now;
    m_alarms[alarmIndex].state = AlarmRecovered;
    m_active.remove(log.alarmId);
    // Transition comes before ActiveEnded, so the log row is recorded before the active row goes.
    record(AlarmRecord::Transition, log, Legacy::Log);
    record(AlarmRecord::ActiveEnded, log, Legacy::Remove);
}

void AlarmHandler::setDefinitionState(int alarmId, int state)
{
    const auto it = m_alarmIndex.constFind(alarmId);
    if (it != m_alarmIndex.constEnd())
        m_alarms[*it].state = state;
}

// ---- Acknowledgement and mail marks ----

void AlarmHandler::acknowledge(const AckRequest &request)
{
    AckResult result = AckDone;
    const auto it = m_active.find(request.alarmId);
    if (it == m_active.end()) {
        // Nothing to acknowledge: an acknowledgement that comes after the
        // recovery does not bring the alarm back.
        result = m_alarmIndex.contains(request.alarmId) ? AckNotActive : AckUnknownAlarm;
    } else if (it->alarm.log.actType == AlarmAcknowledged && !request.modifying) {
        result = AckAlreadyAcknowledged;
    } else {
        // Acknowledging again with modifying set gives AckModified and overwrites user, message
        // and acknowledgement time.
        result = it->alarm.log.actType == AlarmAcknowledged ? AckModified : AckDone;
        const qint64 now = m_clock();
        AlarmLog &log = it->alarm.log;
        log.recovtime = -1;
        log.trigertime = -1;
        log.acktime = now;
        log.actType = AlarmAcknowledged;
        log.logtime = now;
        log.user_name = request.userName;
        log.ackmessage = request.message;
        setDefinitionState(request.alarmId, AlarmAcknowledged);
        record(AlarmRecord::Transition, log, Legacy::Log);
        record(AlarmRecord::ActiveChanged, log, Legacy::Update);
        // Flushed before acknowledgeFinished is emitted, so the records leave before the answer.
        flush();
    }
    emit acknowledgeFinished(request, result);
}

void AlarmHandler::acknowledgeAlarm(int alarmId, const QString &userName, const QString &ackMessage)
{
    AckRequest request;
    request.alarmId = alarmId;
    request.userName = userName;
    request.message = ackMessage;
    // modifying is set exactly when the alarm is already acknowledged, so this path never yields
    // AckAlreadyAcknowledged.
    request.modifying = getAlarmState(alarmId) == AlarmAcknowledged;
    acknowledge(request);
}

void AlarmHandler::markMailed(int alarmId, qint64 activatedAt)
{
    const auto it = m_active.find(alarmId);
    // The activation time must match, so a mark for an earlier activation of an alarm that has
    // since recovered and triggered again is ignored, and so is a repeated mark.
    if (it == m_active.end() || it->alarm.activatedAt != activatedAt || it->alarm.log.mailsent)
        return;
    it->alarm.log.mailsent = true;
    record(AlarmRecord::ActiveChanged, it->alarm.log, Legacy::Update);
    // At once: a restart right after must not mail it again.
    flush();
}

void AlarmHandler::publishActiveAlarms()
{
    // Flushed first, so the records of every change before this snapshot are emitted before it.
    flush();
    emit activeAlarmsPublished(activeAlarms());
}

// ---- Records ----

void AlarmHandler::record(AlarmRecord::Kind kind, const AlarmLog &log, Legacy legacy)
{
    AlarmRecord r;
    r.kind = kind;
    r.log = log;
    m_pending.append(r);
    // The two vectors stay index-aligned, and flush pairs legacy.at(i) with records.at(i).
    m_pendingLegacy.append(legacy);
    scheduleFlush();
}

void AlarmHandler::scheduleFlush()
{
    // A running timer is left alone, so a stream of records does not keep postponing the flush.
    if (!m_flushTimer->isActive())
        m_flushTimer->start();
}

void AlarmHandler::flush()
{
    // Stopped so that a direct flush cancels the timer that is pending.
    m_flushTimer->stop();
    if (m_pending.isEmpty())
        return;
    // The queues are taken and emptied before emitting, so records made during emission start a
    // new batch.
    const QVector<AlarmRecord> records = std::move(m_pending);
    const QVector<Legacy> legacy = std::move(m_pendingLegacy);
    m_pending.clear();
    m_pendingLegacy.clear();
    emit alarmRecords(records);

    const auto connected
        = [this](auto signal) { return isSignalConnected(QMetaMethod::fromSignal(signal)); };
    // If any one single-record signal is connected, all four kinds are replayed in their original
    // order; otherwise only the batch is emitted.
    const bool single = connected(&AlarmHandler::newLog) || connected(&AlarmHandler::newAALog)
        || connected(&AlarmHandler::updateAALog) || connected(&AlarmHandler::removeAALog);
    if (!single)
        return;
    for (int i = 0; i < records.size(); ++i) {
        const AlarmLog &log = records.at(i).log;
        switch (legacy.at(i)) {
        case Legacy::Log:
            emit newLog(log);
            break;
        case Legacy::New:
            emit newAALog(log);
            break;
        case Legacy::Update:
            emit updateAALog(log);
            break;
        case Legacy::Remove:
            emit removeAALog(log);
            break;
        }
    }
}
