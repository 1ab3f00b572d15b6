/*
 * Spreads the MQTT export over one to MaxConnections MqttExportLink objects, each moved to a
 * QThread of its own and reached only through queued invokeMethod calls. start() builds the links
 * and their broker settings, then rebuildTopics() gives each link the topics of the tags whose id
 * modulo the link count is its index. publishChanges() splits each tick by the same rule, so with
 * several links a tag's values keep to one connection. The links sum their state into the atomic
 * m_counters that isConnected(), reportDrops() and the count getters read. stop() flushes all
 * links in parallel, then closes them one at a time.
 */
#include "mqtt/mqttexport.h"

#include "core/settings/serversettings.h"
#include "mqtt/mqtttext.h"

#include <QLoggingCategory>
#include <QSemaphore>
#include <QSysInfo>
#include <QThread>

Q_LOGGING_CATEGORY(lcMqttExport, "zd.mqttexport", QtInfoMsg)

namespace {

const QByteArray Offline = QByteArrayLiteral("offline");
// How long stop() waits for the broker to take what is waiting, and then
// for its "offline".
constexpr int StopFlushMs = 2000;
constexpr int StopStateMs = 1000;
// Shortest gap between the follow-up lines of reportDrops(); the first line comes at once.
constexpr int DropLinePeriodMs = 60000;
// Lines of the connections that repeat within this time are said once.
constexpr int SameLineMs = 2000;

} // namespace

// The host is trimmed, an empty prefix becomes projectName, and connections is clamped, so 0
// becomes 1 and 40 becomes MaxConnections; queueLimit and window keep their struct defaults.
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
    c.connections = qBound(1, settings.mqttConnections, MaxConnections);
    return c;
}

MqttExport::MqttExport(QObject *parent)
    : QObject(parent)
    , m_dropTimer(this)
{
    qRegisterMetaType<MqttExportConfig>();
    qRegisterMetaType<QVector<TagLog>>();
    qRegisterMetaType<QHash<int, QString>>();
    qRegisterMetaType<DebugType>("DebugType");
    m_dropTimer.setInterval(1000);
    connect(&m_dropTimer, &QTimer::timeout, this, [this] { reportDrops(false); });
}

MqttExport::~MqttExport()
{
    stop();
}

// Example: payload(21.5, 0, true) gives
// {"value":21.5,"time":"1970-01-01T00:00:00.000Z","valid":true}; a NaN value writes "value":null,
// and a negative time or one outside the years 0 to 9999 writes "time":null.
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
    // Wildcards would make the topic unpublishable, so "Line+1/Temp#" under prefix "plant" becomes
    // "plant/Line_1/Temp_"; a '/' in the name stays and adds a level.
    name.replace('+', '_').replace('#', '_');
    const QByteArray topic = prefix + '/' + name;
    return MqttText::isPublishTopic(topic) ? topic : QByteArray();
}

bool MqttExport::isConnected() const
{
    // With 4 links and 3 connected this is false; with no links running it is false too.
    const int links = m_linkCount.load();
    return links > 0 && m_counters.connected.load() == links;
}

QString MqttExport::endpoint() const
{
    return m_config.host.trimmed() + QLatin1Char(':') + QString::number(m_config.port);
}

void MqttExport::start(const MqttExportConfig &config)
{
    if (m_running)
        stop();
    m_config = config;
    if (!config.isEnabled())
        return;
    QString prefix = config.prefix;
    // Trailing slashes go: "plant//" becomes "plant", and the state topic becomes "plant/$state".
    while (prefix.endsWith(QLatin1Char('/')))
        prefix.chop(1);
    m_prefix = prefix.toUtf8();
    const QByteArray stateTopic = m_prefix + "/$state";
    // An empty prefix, or one starting with '$' like the broker's system topics, is refused;
    // m_prefix is cleared so that no topic is built from it.
    if (prefix.isEmpty() || prefix.startsWith(QLatin1Char('$'))
        || !MqttText::isPublishTopic(stateTopic)) {
        m_console.print(
            tr("MQTT export: the prefix \"%1\" cannot start a topic; the export is off")
                .arg(config.prefix),
            DebugError);
        m_prefix.clear();
        return;
    }

    const int count = qBound(1, config.connections, MqttExportConfig::MaxConnections);
    MqttExportLink::Settings settings;
    settings.broker.host = config.host.trimmed();
    settings.broker.port = config.port;
    settings.broker.user = config.user;
    settings.broker.password = config.password;
    settings.broker.caFile = config.caFile;
    // queueLimit is a total over all links: 200000 over 4 links gives each 50000, and qMax keeps
    // at least 1 when the limit is below the count.
    settings.queueLimit = qMax(1, config.queueLimit / count);
    settings.window = config.window;
    // The same ids after a restart take the old sessions over at once: the
    // broker publishes the old connection's will then, before the new
    // "online", and not seconds later over it.
    const QString clientId = QStringLiteral("zd-export-%1-%2")
                                 .arg(QString::fromUtf8(m_prefix), QSysInfo::machineHostName());
    for (int i = 0; i < count; ++i) {
        MqttExportLink::Settings s = settings;
        // Example: prefix "plant" on host "h1" gives zd-export-plant-h1, then
        // zd-export-plant-h1-2, zd-export-plant-h1-3 and so on, the same at every start.
        s.broker.clientId = i == 0 ? clientId : clientId + QStringLiteral("-%1").arg(i + 1);
        if (i == 0) {
            // One connection speaks for the export: its will is "offline".
            s.stateTopic = stateTopic;
            s.broker.willTopic = stateTopic;
            s.broker.willPayload = Offline;
            s.broker.willRetain = true;
        }
        // The Link owns the thread; the link object has no parent and is deleted in its own thread
        // by stop().
        Link link {std::make_unique<QThread>(), new MqttExportLink(&m_counters)};
        link.thread->setObjectName(QStringLiteral("zd-mqtt-export-%1").arg(i + 1));
        link.link->moveToThread(link.thread.get());
        connect(link.link, &MqttExportLink::consoleLine, this, &MqttExport::onLinkMessage);
        link.thread->start(QThread::InheritPriority);
        QMetaObject::invokeMethod(
            link.link, [l = link.link, s] { l->start(s); }, Qt::QueuedConnection);
        m_links.push_back(std::move(link));
    }
    m_linkCount = count;
    m_running = true;
    // Queued after each link's start(), so a link has its broker settings before its topic share
    // arrives; names from an earlier setTagNames() are used here.
    rebuildTopics();
    m_dropTimer.start();
}

void MqttExport::stop()
{
    if (!m_running)
        return;
    m_running = false;
    m_dropTimer.stop();
    // Every connection sends what waits, at the same time.
    const auto flushed = std::make_shared<QSemaphore>();
    for (const Link &l : m_links) {
        QMetaObject::invokeMethod(
            l.link,
            [link = l.link, flushed] {
                link->flush(StopFlushMs);
                flushed->release();
            },
            Qt::QueuedConnection);
    }
    // Waits at most 4 × 2000 = 8000 ms for the releases; the flushes run in parallel, each bounded
    // by 2000 ms.
    flushed->tryAcquire(int(m_links.size()), StopFlushMs * 4);
    // The connection with the state topic goes last: "offline" follows
    // every value.
    qint64 unsent = 0;
    // Reverse order ends with link 0, the one with the state topic. Capturing unsent by reference
    // works because BlockingQueuedConnection returns only after the lambda has run in the link's
    // thread.
    for (auto it = m_links.rbegin(); it != m_links.rend(); ++it) {
        MqttExportLink *link = it->link;
        QMetaObject::invokeMethod(
            link,
            [link, &unsent] {
                unsent += link->close(StopStateMs);
                delete link;
            },
            Qt::BlockingQueuedConnection);
        it->thread->quit();
        it->thread->wait();
    }
    m_links.clear();
    m_linkCount = 0;
    if (unsent > 0) {
        m_console.print(
            tr("MQTT export stopped with %1 values not sent to %2").arg(unsent).arg(endpoint()),
            DebugError);
    }
    // Drops not reported yet get a line now, whether or not a minute has passed.
    reportDrops(true);
    m_dropLineShown = false;
    m_lastLinkMessage.clear();
}

void MqttExport::setTagNames(const QHash<int, QString> &names)
{
    m_names = names;
    rebuildTopics();
}

void MqttExport::rebuildTopics()
{
    if (m_links.empty())
        return; // until start() gives the prefix
    // One table per link; a tag goes to link tagId modulo link count, the rule publishChanges()
    // uses, so with 3 links tag 7 is always on link 1.
    std::vector<QHash<int, QByteArray>> shares(m_links.size());
    int unusable = 0;
    for (auto it = m_names.cbegin(); it != m_names.cend(); ++it) {
        const QByteArray topic = tagTopic(m_prefix, it.value());
        // Empty or invalid names are only counted for one console line; no link gets them, so the
        // links skip their changes.
        if (topic.isEmpty())
            ++unusable;
        else
            shares[size_t(it.key()) % shares.size()].insert(it.key(), topic);
    }
    for (size_t i = 0; i < m_links.size(); ++i) {
        QMetaObject::invokeMethod(
            m_links[i].link, [l = m_links[i].link, share = shares[i]] { l->setTopics(share); },
            Qt::QueuedConnection);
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
    if (!m_running || changes.isEmpty())
        return;
    const size_t count = m_links.size();
    if (count == 1) {
        MqttExportLink *link = m_links.front().link;
        QMetaObject::invokeMethod(
            link, [link, changes] { link->publishChanges(changes); }, Qt::QueuedConnection);
        return;
    }
    // A tag always goes through the same connection: its values stay in order.
    std::vector<QVector<TagLog>> parts(count);
    for (QVector<TagLog> &part : parts)
        part.reserve(changes.size() / int(count) + 16);
    for (const TagLog &change : changes) {
        // With more than one link, a negative tag id has no share and is dropped here.
        if (change.tagId >= 0)
            parts[size_t(change.tagId) % count].append(change);
    }
    for (size_t i = 0; i < count; ++i) {
        if (parts[i].isEmpty())
            continue;
        MqttExportLink *link = m_links[i].link;
        QMetaObject::invokeMethod(
            link, [link, part = std::move(parts[i])] { link->publishChanges(part); },
            Qt::QueuedConnection);
    }
}

void MqttExport::onLinkMessage(const QString &message, DebugType type)
{
    // Repeats of the last link line within SameLineMs are dropped, so four links losing the broker
    // together print one line; any different line restarts the comparison.
    if (message == m_lastLinkMessage && m_lastLinkMessageClock.isValid()
        && m_lastLinkMessageClock.elapsed() < SameLineMs)
        return;
    m_lastLinkMessage = message;
    m_lastLinkMessageClock.start();
    m_console.print(message, type);
}

void MqttExport::reportDrops(bool final)
{
    const qint64 dropped = m_counters.dropped.load() - m_droppedReported;
    if (dropped == 0)
        return;
    // The first line explains the dropping and names the total limit; the drops so far count as
    // reported without a number.
    if (!m_dropLineShown) {
        m_console.print(tr("MQTT export: the broker at %1 is too slow; %2 values wait, "
                                    "older values are dropped, the latest of every tag is kept")
                                     .arg(endpoint())
                                     .arg(m_config.queueLimit),
            DebugError);
        m_dropLineShown = true;
        m_dropLineClock.start();
        m_droppedReported += dropped;
        return;
    }
    // Later lines give the count since the previous line, at most one a minute unless final; in
    // between the drops add up, so 500 and then 700 give one line of 1200.
    if (final || m_dropLineClock.elapsed() >= DropLinePeriodMs) {
        m_console.print(
            tr("MQTT export: %1 older values dropped").arg(dropped), DebugError);
        m_droppedReported += dropped;
        m_dropLineClock.start();
    }
}
