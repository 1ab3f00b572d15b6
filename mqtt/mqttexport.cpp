#include "mqtt/mqttexport.h"

#include "core/settings/serversettings.h"
#include "mqtt/mqtttext.h"

#include <QLoggingCategory>
#include <QSysInfo>

#include <algorithm>
#include <cmath>

Q_LOGGING_CATEGORY(lcMqttExport, "zd.mqttexport", QtInfoMsg)

namespace {

const QByteArray Online = QByteArrayLiteral("online");
const QByteArray Offline = QByteArrayLiteral("offline");
// How long stop() waits for the broker to take what is waiting, and then
// for its "offline".
constexpr int StopFlushMs = 2000;
constexpr int StopStateMs = 1000;
constexpr int DropLinePeriodMs = 60000;

} // namespace

MqttExportConfig MqttExportConfig::fromSettings(
    const ServerSettings &settings, const QString &projectName)
{
    MqttExportConfig c;
    c.host = settings.mqttHost.trimmed();
    c.port = settings.mqttPort;
    c.prefix = settings.mqttPrefix.isEmpty() ? projectName : settings.mqttPrefix;
    c.user = settings.mqttUser;
    c.password = settings.mqttPassword;
    c.caFile = settings.mqttCaFile;
    return c;
}

MqttExport::MqttExport(QObject *parent)
    : QObject(parent)
    , m_client(this, this)
{
    qRegisterMetaType<MqttExportConfig>();
    qRegisterMetaType<QVector<TagLog>>();
    qRegisterMetaType<QHash<int, QString>>();
    qRegisterMetaType<DebugType>("DebugType");
}

MqttExport::~MqttExport()
{
    stop();
}

QByteArray MqttExport::payload(double value, qint64 timeMs, bool valid)
{
    QByteArray p;
    p.reserve(80);
    p += "{\"value\":";
    p += MqttText::number(value);
    p += ",\"time\":";
    const QByteArray time = timeMs < 0 ? QByteArray() : MqttText::isoTime(timeMs);
    if (time.isEmpty()) {
        p += "null";
    } else {
        p += '"';
        p += time;
        p += '"';
    }
    p += valid ? ",\"valid\":true}" : ",\"valid\":false}";
    return p;
}

QByteArray MqttExport::tagTopic(const QByteArray &prefix, const QString &tagName)
{
    if (tagName.isEmpty())
        return QByteArray();
    QByteArray name = tagName.toUtf8();
    name.replace('+', '_').replace('#', '_');
    const QByteArray topic = prefix + '/' + name;
    return MqttText::isPublishTopic(topic) ? topic : QByteArray();
}

QString MqttExport::endpoint() const
{
    return m_client.config().endpoint();
}

void MqttExport::start(const MqttExportConfig &config)
{
    if (m_running)
        stop();
    m_config = config;
    if (!config.isEnabled())
        return;
    QString prefix = config.prefix;
    while (prefix.endsWith(QLatin1Char('/')))
        prefix.chop(1);
    m_prefix = prefix.toUtf8();
    m_stateTopic = m_prefix + "/$state";
    if (prefix.isEmpty() || prefix.startsWith(QLatin1Char('$'))
        || !MqttText::isPublishTopic(m_stateTopic)) {
        m_console.print(tr("MQTT export: the prefix \"%1\" cannot start a topic; the export is off")
                            .arg(config.prefix),
            DebugError);
        return;
    }
    rebuildTopics();

    MqttBrokerConfig broker;
    broker.host = config.host.trimmed();
    broker.port = config.port;
    // The same id after a restart takes the old session over at once: the
    // broker publishes the old connection's will then, before the new
    // "online", and not seconds later over it.
    broker.clientId = QStringLiteral("zd-export-%1-%2")
                          .arg(QString::fromUtf8(m_prefix), QSysInfo::machineHostName());
    broker.user = config.user;
    broker.password = config.password;
    broker.caFile = config.caFile;
    broker.willTopic = m_stateTopic;
    broker.willPayload = Offline;
    broker.willRetain = true;
    m_client.setConfig(broker);
    m_running = true;
    m_client.open();
}

void MqttExport::stop()
{
    if (!m_running)
        return;
    if (m_client.isConnected()) {
        m_client.runUntil([this] { return m_queue.empty() && m_inflight.isEmpty(); }, StopFlushMs);
        if (m_client.isConnected()) {
            m_stateMid = m_client.publish(m_stateTopic, Offline, 1, true);
            m_client.runUntil([this] { return m_stateMid < 0; }, StopStateMs);
        }
    }
    m_running = false;
    m_client.close();
    m_connected = false;
    const qint64 unsent = qint64(m_queue.size()) + m_inflight.size();
    if (unsent > 0) {
        m_console.print(
            tr("MQTT export stopped with %1 values not sent to %2").arg(unsent).arg(endpoint()),
            DebugError);
    }
    reportDrops(true);
    m_queue.clear();
    m_inflight.clear();
    m_stateMid = -1;
    updateWaiting();
}

void MqttExport::setTagNames(const QHash<int, QString> &names)
{
    m_names = names;
    rebuildTopics();
}

void MqttExport::rebuildTopics()
{
    m_topics.clear();
    if (m_prefix.isEmpty())
        return; // until start() gives the prefix
    m_topics.reserve(m_names.size());
    int unusable = 0;
    for (auto it = m_names.cbegin(); it != m_names.cend(); ++it) {
        const QByteArray topic = tagTopic(m_prefix, it.value());
        if (topic.isEmpty())
            ++unusable;
        else
            m_topics.insert(it.key(), topic);
    }
    if (unusable > 0) {
        m_console.print(
            tr("MQTT export: %1 tags have a name that cannot be a topic; they are not published")
                .arg(unusable),
            DebugError);
    }
}

void MqttExport::publishChanges(const QVector<TagLog> &changes)
{
    if (!m_running)
        return;
    for (const TagLog &change : changes) {
        const auto topic = m_topics.constFind(change.tagId);
        if (topic == m_topics.cend())
            continue;
        m_queue.push_back(Item {topic.value(), change.value, change.logtime, ++m_seq,
            change.channelOk != 0 && !std::isnan(change.value)});
    }
    trimQueue();
    pump();
}

void MqttExport::trimQueue()
{
    const size_t limit = size_t(qMax(1, m_config.queueLimit));
    if (m_queue.size() <= limit)
        return;
    const qint64 drop = qint64(m_queue.size() - limit);
    m_queue.erase(m_queue.begin(), m_queue.begin() + drop);
    m_dropped += drop;
    m_droppedSinceLine += drop;
    reportDrops(false);
}

void MqttExport::reportDrops(bool final)
{
    if (m_droppedSinceLine == 0)
        return;
    if (!m_dropLineShown) {
        m_console.print(tr("MQTT export: the broker at %1 is away or too slow; %2 values "
                           "wait, the oldest are dropped")
                            .arg(endpoint())
                            .arg(m_config.queueLimit),
            DebugError);
        m_dropLineShown = true;
        m_dropLineClock.start();
        m_droppedSinceLine = 0;
        return;
    }
    if (final || m_dropLineClock.elapsed() >= DropLinePeriodMs) {
        m_console.print(
            tr("MQTT export: %1 oldest values dropped").arg(m_droppedSinceLine), DebugError);
        m_droppedSinceLine = 0;
        m_dropLineClock.start();
    }
}

void MqttExport::pump()
{
    const int window = qMax(1, m_config.window);
    while (m_client.isConnected() && m_inflight.size() < window && !m_queue.empty()) {
        const Item &item = m_queue.front();
        const int mid
            = m_client.publish(item.topic, payload(item.value, item.time, item.valid), 1, true);
        if (mid < 0)
            break;
        m_inflight.insert(mid, item);
        m_queue.pop_front();
    }
    updateWaiting();
}

void MqttExport::updateWaiting()
{
    m_waiting = qint64(m_queue.size()) + m_inflight.size();
}

void MqttExport::onMqttConnected()
{
    m_connected = true;
    m_console.print(tr("MQTT export connected to %1").arg(endpoint()), DebugOk);
    if (m_droppedSinceLine > 0)
        reportDrops(true);
    m_dropLineShown = false;
    m_client.publish(m_stateTopic, Online, 1, true);
    pump();
}

void MqttExport::onMqttDisconnected(const QString &reason, bool wasConnected)
{
    m_connected = false;
    // Sent but not acknowledged: first in line again, in their order.
    if (!m_inflight.isEmpty()) {
        std::vector<Item> again(m_inflight.cbegin(), m_inflight.cend());
        std::sort(
            again.begin(), again.end(), [](const Item &a, const Item &b) { return a.seq < b.seq; });
        m_queue.insert(m_queue.begin(), again.begin(), again.end());
        m_inflight.clear();
        trimQueue();
    }
    m_stateMid = -1;
    updateWaiting();
    if (wasConnected) {
        m_console.print(
            tr("MQTT export: connection to %1 lost: %2").arg(endpoint(), reason), DebugError);
    } else if (m_client.failedAttempts() % 60 == 1) {
        m_console.print(
            tr("MQTT export: connection to %1 failed: %2").arg(endpoint(), reason), DebugError);
    }
    qCDebug(lcMqttExport).noquote() << "disconnected:" << reason << "waiting" << m_waiting.load();
}

void MqttExport::onMqttPublished(int mid)
{
    if (mid == m_stateMid) {
        m_stateMid = -1;
        return;
    }
    if (m_inflight.remove(mid) > 0)
        ++m_acknowledged;
    pump();
}
