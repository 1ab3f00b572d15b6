/*
 * Holds one broker connection and the latest value of each tag in its share, numbered by a
 * per-link sequence. publishChanges() stores each change as its tag's current value and, while
 * connected, queues it; trimQueue() bounds the queue, pump() moves items to m_inflight up to the
 * window, and onMqttPublished() retires them on acknowledgement. Each connect replaces the queue
 * with the latest value of every tag, so a reconnect resends the whole state. updateWaiting()
 * keeps this link's part of the shared waiting counter current.
 */
#include "mqtt/mqttexportlink.h"

#include "mqtt/mqttexport.h"

#include <QLoggingCategory>

#include <algorithm>
#include <cmath>
#include <vector>

Q_DECLARE_LOGGING_CATEGORY(lcMqttExport)

MqttExportLink::MqttExportLink(MqttExportCounters *counters, QObject *parent)
    : QObject(parent)
    , m_counters(counters)
    , m_client(this, this)
{
}

MqttExportLink::~MqttExportLink()
{
    // Closes without waiting for an "offline" to be acknowledged.
    close(0);
}

void MqttExportLink::start(const Settings &settings)
{
    m_settings = settings;
    m_client.setConfig(settings.broker);
    m_client.open();
    updateWaiting();
}

void MqttExportLink::flush(int timeoutMs)
{
    // Drives the client until queue and in-flight list are both empty or timeoutMs passes; while
    // away nothing is sent.
    if (m_client.isConnected())
        m_client.runUntil([this] { return m_queue.empty() && m_inflight.isEmpty(); }, timeoutMs);
}

qint64 MqttExportLink::close(int stateMs)
{
    if (!m_client.isOpen())
        return 0;
    if (m_client.isConnected() && !m_settings.stateTopic.isEmpty()) {
        m_stateMid = m_client.publish(m_settings.stateTopic, QByteArrayLiteral("offline"), 1, true);
        // Ends when onMqttPublished() sees the acknowledgement and resets m_stateMid, or at once
        // when publish() returned a negative id.
        m_client.runUntil([this] { return m_stateMid < 0; }, stateMs);
    }
    // Connected, each queued and each unacknowledged value counts; away, each tag whose latest
    // value the broker never acknowledged counts once, however many of its values went by.
    const qint64 unsent = m_client.isConnected() ? qint64(m_queue.size()) + m_inflight.size()
                                                 : unacknowledgedTags();
    m_client.close();
    if (m_counted) {
        --m_counters->connected;
        m_counted = false;
    }
    m_tags.clear();
    m_queue.clear();
    m_inflight.clear();
    m_valueCount = 0;
    m_stateMid = -1;
    updateWaiting();
    return unsent;
}

void MqttExportLink::setTopics(const QHash<int, QByteArray> &topics)
{
    // Tags that stay keep their latest value; the others are forgotten.
    for (auto it = m_tags.begin(); it != m_tags.end();) {
        const auto topic = topics.constFind(it.key());
        if (topic == topics.cend()) {
            // Forgotten tags that held a value leave m_valueCount; their queued items are dropped
            // later by pump().
            if (it->current.seq != 0)
                --m_valueCount;
            it = m_tags.erase(it);
        } else {
            it->topic = topic.value();
            ++it;
        }
    }
    for (auto it = topics.cbegin(); it != topics.cend(); ++it) {
        if (!m_tags.contains(it.key()))
            m_tags.insert(it.key(), Tag {it.value(), Value(), 0, 0});
    }
    updateWaiting();
}

void MqttExportLink::publishChanges(const QVector<TagLog> &changes)
{
    const bool connected = m_client.isConnected();
    for (const TagLog &change : changes) {
        const auto tag = m_tags.find(change.tagId);
        if (tag == m_tags.end())
            continue;
        if (tag->current.seq == 0)
            ++m_valueCount;
        // seq rises over all tags of this link and gives queueLatest() the arrival order; a NaN
        // value or a bad channel is published with valid false.
        tag->current = Value {change.value, change.logtime, ++m_seq,
            change.channelOk != 0 && !std::isnan(change.value)};
        // While away only the latest value counts: it goes first at the connect.
        if (connected)
            m_queue.push_back(Item {change.tagId, tag->current});
    }
    trimQueue();
    pump();
}

void MqttExportLink::queueLatest(bool unsentOnly)
{
    std::vector<Item> latest;
    latest.reserve(size_t(m_valueCount));
    for (auto it = m_tags.cbegin(); it != m_tags.cend(); ++it) {
        const Value &v = it->current;
        if (v.seq != 0 && (!unsentOnly || v.seq > it->sentSeq))
            latest.push_back(Item {it.key(), v});
    }
    // In the order the values came.
    std::sort(latest.begin(), latest.end(),
        [](const Item &a, const Item &b) { return a.value.seq < b.value.seq; });
    m_queue.assign(latest.begin(), latest.end());
}

void MqttExportLink::trimQueue()
{
    if (m_queue.size() <= size_t(qMax(1, m_settings.queueLimit)))
        return;
    // Older values give way; the latest value of every tag stays.
    const qint64 before = qint64(m_queue.size());
    queueLatest(true);
    // Each removed item counts as dropped: in that example 4 − 2 = 2.
    m_counters->dropped += before - qint64(m_queue.size());
}

void MqttExportLink::pump()
{
    const int window = qMax(1, m_settings.window);
    // Stops at the window; onMqttReadDone() refills after the next acknowledgements.
    while (m_client.isConnected() && m_inflight.size() < window && !m_queue.empty()) {
        const Item item = m_queue.front();
        const auto tag = m_tags.find(item.tagId);
        if (tag == m_tags.end()) {
            m_queue.pop_front(); // no topic any more
            continue;
        }
        const int mid = m_client.publish(tag->topic,
            MqttExport::payload(item.value.value, item.value.time, item.value.valid), 1, true);
        // A failed publish leaves the item at the front for the next pump().
        if (mid < 0)
            break;
        m_inflight.insert(mid, qMakePair(item.tagId, item.value.seq));
        tag->sentSeq = item.value.seq;
        m_queue.pop_front();
    }
    updateWaiting();
}

void MqttExportLink::updateWaiting()
{
    // Away, every tag with a value waits for the next connect.
    const qint64 waiting = m_client.isConnected() ? qint64(m_queue.size()) + m_inflight.size()
                                                  : (m_client.isOpen() ? m_valueCount : 0);
    if (waiting != m_waiting) {
        // Only the difference goes into the shared sum: waiting falling from 10 to 4 adds −6 and
        // leaves the other links' parts as they are.
        m_counters->waiting += waiting - m_waiting;
        m_waiting = waiting;
    }
}

void MqttExportLink::onMqttConnected()
{
    // m_counted keeps a link counted at most once in connected.
    if (!m_counted) {
        ++m_counters->connected;
        m_counted = true;
    }
    emit consoleLine(
        tr("MQTT export connected to %1").arg(m_settings.broker.endpoint()), DebugOk);
    if (!m_settings.stateTopic.isEmpty())
        m_client.publish(m_settings.stateTopic, QByteArrayLiteral("online"), 1, true);
    // Subscribers and the retained values start from the current state.
    queueLatest(false);
    pump();
}

void MqttExportLink::onMqttDisconnected(const QString &reason, bool wasConnected)
{
    if (m_counted) {
        --m_counters->connected;
        m_counted = false;
    }
    // The next connect sends the latest value of every tag anyway.
    m_queue.clear();
    m_inflight.clear();
    m_stateMid = -1;
    updateWaiting();
    const QString endpoint = m_settings.broker.endpoint();
    if (wasConnected) {
        emit consoleLine(
            tr("MQTT export: connection to %1 lost: %2").arg(endpoint, reason), DebugError);
    } else if (m_client.failedAttempts() % 60 == 1) {
        emit consoleLine(
            tr("MQTT export: connection to %1 failed: %2").arg(endpoint, reason), DebugError);
    }
    qCDebug(lcMqttExport).noquote() << "disconnected:" << reason << "waiting" << m_waiting;
}

void MqttExportLink::onMqttPublished(int mid)
{
    // The "offline" of close() is not a value and is not counted as acknowledged.
    if (mid == m_stateMid) {
        m_stateMid = -1;
        return;
    }
    const auto sent = m_inflight.constFind(mid);
    if (sent != m_inflight.cend()) {
        const auto tag = m_tags.find(sent->first);
        if (tag != m_tags.end())
            tag->ackedSeq = qMax(tag->ackedSeq, sent->second);
        m_inflight.erase(sent);
        ++m_counters->acknowledged;
    }
}

void MqttExportLink::onMqttReadDone()
{
    // Refilled once per burst of acknowledgements, not held back for a
    // larger batch: the next publishes carry the TCP acknowledgement the
    // broker's Nagle waits for before its next acknowledgements.
    pump();
}

qint64 MqttExportLink::unacknowledgedTags() const
{
    qint64 count = 0;
    // Counts tags, not values: a reconnect would send only each tag's latest value.
    for (const Tag &tag : m_tags)
        count += tag.current.seq > tag.ackedSeq ? 1 : 0;
    return count;
}
