/*
 * Joins an MQTT channel's tags to DriverLink: messages on subscribed topics become tag values, and
 * write commands become publishes. MqttSession reacts to m_client's callbacks for connect,
 * subscribe, message, read done and disconnect; values gather in m_batch and flush() hands them
 * over. A tag counts as served only once its topic's subscription is granted, and markAllFailed()
 * undoes that on every loss or stop. refresh() runs each second to set comm-fail bits again and
 * restore last values a project reload cleared. The broker file must load before the client opens;
 * otherwise a timer retries.
 */
#include "drivers/mqttlink/mqttsession.h"

#include "drivers/link/driverconfig.h"
#include "drivers/link/driverprocess.h"
#include "drivers/mqttlink/brokerfile.h"
#include "live/shm/valuecodec.h"

#include <QLoggingCategory>
#include <QSysInfo>

#include <cstring>

Q_LOGGING_CATEGORY(lcMqttLink, "zd.mqttlink", QtInfoMsg)

namespace {

// Topics per SUBSCRIBE packet.
constexpr int SubscribeChunk = 200;
// Values gathered before they go to the tag segment within one long burst.
constexpr int MaxBatch = 4096;
constexpr int BrokerFileRetryMs = 5000;

// True for 1, 10, 100 and so on, false for 0; reportBad() uses it to print a tag's 1st, 10th and
// 100th bad payload.
bool isPowerOfTen(qint64 n)
{
    while (n >= 10 && n % 10 == 0)
        n /= 10;
    return n == 1;
}

} // namespace

MqttSession::MqttSession(
    const MqttChannel &channel, const QVector<MqttTag> &tags, DriverLink *link, QObject *parent)
    : QObject(parent)
    , m_channel(channel)
    , m_link(link)
    , m_client(this, this)
    , m_refreshTimer(this)
    , m_brokerFileTimer(this)
{
    // m_tags, m_tagIds and the index lists in m_byTopic share positions; refresh() relies on
    // records matching m_tags by index.
    m_tags.reserve(tags.size());
    for (const MqttTag &tag : tags) {
        TagState state;
        state.tag = tag;
        // Several tags may share a topic; each topic is listed once in m_topics, in first-seen
        // order, for subscribing.
        auto it = m_byTopic.find(tag.topic);
        if (it == m_byTopic.end()) {
            it = m_byTopic.insert(tag.topic, {});
            m_topics.append(tag.topic);
        }
        it->append(m_tags.size());
        m_tags.append(state);
        m_tagIds.append(tag.tagId);
    }
    m_batch.reserve(MaxBatch);
    m_batchIndex.reserve(MaxBatch);
    m_refreshTimer.setInterval(1000);
    connect(&m_refreshTimer, &QTimer::timeout, this, &MqttSession::refresh);
    m_brokerFileTimer.setSingleShot(true);
    // Retries every 5 s until the broker file loads, then opens the client.
    connect(&m_brokerFileTimer, &QTimer::timeout, this, [this] {
        if (loadBrokerFile())
            m_client.open();
        else
            m_brokerFileTimer.start(BrokerFileRetryMs);
    });
}

MqttSession::~MqttSession() = default;

MqttChannel MqttSession::channelFrom(
    const DriverConfig &config, const QString &iniPath, int channelId)
{
    MqttChannel c;
    const QString host = config.channel.serverIp.trimmed();
    c.broker.host = host.isEmpty() ? QStringLiteral("127.0.0.1") : host;
    // 0 until the broker file tells whether TLS is on.
    c.broker.port = config.channel.serverPort <= 65535 ? int(config.channel.serverPort) : 0;
    const uint timeout = config.channel.connectionTimeout;
    // 0 means 5000 ms; other values are clamped to 100-60000 ms.
    c.broker.connectTimeoutMs = timeout == 0 ? 5000 : int(qBound(100u, timeout, 60000u));
    // The same id after a restart takes the old session over at once.
    c.broker.clientId
        = QStringLiteral("MqttLink-%1-%2").arg(QSysInfo::machineHostName()).arg(channelId);
    c.brokerFile = MqttBrokerFile::pathFor(iniPath);
    return c;
}

QString MqttSession::endpoint() const
{
    return m_client.config().endpoint();
}

void MqttSession::start()
{
    m_stopped = false;
    // The refresh timer runs even while the broker file fails, so comm-fail bits are set again
    // after a reload.
    m_refreshTimer.start();
    if (!loadBrokerFile()) {
        markAllFailed();
        m_brokerFileTimer.start(BrokerFileRetryMs);
        return;
    }
    m_client.open();
}

void MqttSession::stop()
{
    m_stopped = true;
    m_refreshTimer.stop();
    m_brokerFileTimer.stop();
    // Values already received are delivered before the tags are marked failed.
    flush();
    m_client.close();
    markAllFailed();
}

bool MqttSession::loadBrokerFile()
{
    // Starts from the ini's broker settings each time, so a key removed from the file stops
    // applying.
    MqttBrokerConfig config = m_channel.broker;
    QString error;
    QString warning;
    if (!MqttBrokerFile::apply(m_channel.brokerFile, &config, &error, &warning)) {
        // m_brokerFileError holds the last error or warning so each is printed once until it
        // changes; a load without warning clears it.
        if (error != m_brokerFileError)
            DriverProcess::printLine(error + QStringLiteral("; not connecting until it is fixed"));
        m_brokerFileError = error;
        return false;
    }
    if (!warning.isEmpty() && m_brokerFileError != warning)
        DriverProcess::printLine(warning);
    m_brokerFileError = warning;
    if (config.port <= 0)
        config.port = config.caFile.isEmpty() ? 1883 : 8883;
    m_client.setConfig(config);
    return true;
}

void MqttSession::markAllFailed()
{
    for (TagState &state : m_tags)
        state.subscribed = false;
    m_pendingSubscriptions.clear();
    // Subscriptions must be granted again after any reconnect; answers to older SUBSCRIBE ids then
    // find no chunk and change nothing.
    m_link->setCommFail(m_tagIds, true);
}

void MqttSession::onMqttConnected()
{
    DriverProcess::printLine(QStringLiteral("Connected to %1").arg(endpoint()));
    // Topics go out in chunks of 200 at QoS 1; each packet id keeps its chunk so the granted list
    // can be matched to topics by position.
    for (int i = 0; i < m_topics.size(); i += SubscribeChunk) {
        const QVector<QByteArray> chunk = m_topics.mid(i, SubscribeChunk);
        const int mid = m_client.subscribe(chunk, 1);
        if (mid < 0)
            return; // the connection is gone; the next one subscribes again
        m_pendingSubscriptions.insert(mid, chunk);
    }
}

void MqttSession::onMqttSubscribed(int mid, const QVector<int> &grantedQos)
{
    const QVector<QByteArray> topics = m_pendingSubscriptions.take(mid);
    QVector<int> served;
    for (int i = 0; i < topics.size(); ++i) {
        const QByteArray &topic = topics.at(i);
        // A missing entry or a value of 128 or more counts as refused; 128 is MQTT's failure code
        // in a subscribe acknowledgement.
        const bool granted = i < grantedQos.size() && grantedQos.at(i) < 128;
        if (!granted) {
            // Each refused topic is printed once for the life of the process.
            if (!m_refusedTopicsShown.contains(topic)) {
                m_refusedTopicsShown.insert(topic);
                DriverProcess::printLine(
                    QStringLiteral("Subscription to \"%1\" refused by the broker; its tags stay "
                                   "failed")
                        .arg(QString::fromUtf8(topic)));
            }
            continue;
        }
        for (int index : m_byTopic.value(topic)) {
            m_tags[index].subscribed = true;
            served.append(m_tags.at(index).tag.tagId);
        }
    }
    m_link->setCommFail(served, false);
    // Values a project reload cleared during the outage come back at once.
    refresh();
}

void MqttSession::onMqttDisconnected(const QString &reason, bool wasConnected)
{
    flush();
    // A lost connection is always printed; failed attempts only on the 1st, 61st, 121st and so on.
    if (wasConnected) {
        DriverProcess::printLine(
            QStringLiteral("Connection to %1 lost: %2").arg(endpoint(), reason));
    } else if (m_client.failedAttempts() % 60 == 1) {
        DriverProcess::printLine(
            QStringLiteral("Connection to %1 failed: %2").arg(endpoint(), reason));
    }
    markAllFailed();
    // The next attempt uses the broker file as it is then.
    if (!m_stopped && !loadBrokerFile()) {
        m_client.close();
        m_brokerFileTimer.start(BrokerFileRetryMs);
    }
}

void MqttSession::onMqttMessage(const char *topic, const char *payload, int length)
{
    ++m_counts.messages;
    // fromRawData wraps the topic without copying it for the lookup.
    const auto it = m_byTopic.constFind(QByteArray::fromRawData(topic, int(std::strlen(topic))));
    if (it == m_byTopic.cend())
        return;
    // Each tag on the topic parses its own field of the payload; a bad one is counted without
    // affecting the others.
    for (int index : it.value()) {
        TagState &state = m_tags[index];
        QVariant value;
        QString why;
        if (!MqttPayload::parse(payload, length, state.tag.field, state.tag.type, &value, &why)) {
            reportBad(state, payload, length, why);
            continue;
        }
        m_batch.append(DriverValue {state.tag.tagId, value});
        m_batchIndex.append(index);
    }
    // Within a long burst the batch is handed over at 4096 values; otherwise onMqttReadDone()
    // flushes after each read.
    if (m_batch.size() >= MaxBatch)
        flush();
}

void MqttSession::onMqttReadDone()
{
    flush();
}

void MqttSession::flush()
{
    if (m_batch.isEmpty())
        return;
    QVector<bool> delivered;
    if (m_link->deliverValues(m_batch, DriverLink::Source::FromDevice, &delivered)) {
        for (int i = 0; i < m_batch.size(); ++i) {
            TagState &state = m_tags[m_batchIndex.at(i)];
            // The last stored value is kept for refresh() to restore.
            if (delivered.at(i)) {
                state.last = m_batch.at(i).value;
                ++m_counts.values;
            } else {
                // The record's type differs from the ini's and cannot hold it.
                const QByteArray text = m_batch.at(i).value.toString().toUtf8();
                reportBad(state, text.constData(), text.size(),
                    QStringLiteral("the tag record's type cannot hold it"));
            }
        }
    } else {
        // The batch is dropped in that case and no last value changes.
        qCWarning(lcMqttLink) << m_batch.size() << "values lost: the tag segment cannot be reached";
    }
    m_batch.resize(0);
    m_batchIndex.resize(0);
}

void MqttSession::reportBad(TagState &state, const char *payload, int length, const QString &why)
{
    ++state.bad;
    ++m_counts.badPayloads;
    // Every bad payload is counted, but only powers of ten are printed.
    if (!isPowerOfTen(state.bad))
        return;
    DriverProcess::printLine(
        QStringLiteral("Tag %1: payload \"%2\" on \"%3\" not taken: %4 (%5 so far); the last "
                       "value stays")
            .arg(state.tag.tagId)
            .arg(MqttPayload::excerpt(payload, length), QString::fromUtf8(state.tag.topic), why)
            .arg(state.bad));
}

void MqttSession::refresh()
{
    // A project reload clears the status bits of every tag while this driver
    // runs on: failures are marked again, and values that came before it are
    // given back, since a topic may stay silent for hours.
    QVector<pEtiketItem_t> records;
    // The records are indexed like m_tagIds, and so like m_tags.
    if (!m_link->readRecords(m_tagIds, &records))
        return;
    QVector<int> failed;
    QVector<DriverValue> restore;
    for (int i = 0; i < m_tags.size(); ++i) {
        const TagState &state = m_tags.at(i);
        const pEtiketItem_t &record = records.at(i);
        // Only tags whose comm-fail bit was cleared are marked again.
        if (!state.subscribed) {
            if (!record.isCommFail())
                failed.append(state.tag.tagId);
        } else if (!record.isValid() && state.last.isValid()) {
            restore.append(DriverValue {state.tag.tagId, state.last});
        }
    }
    m_link->setCommFail(failed, true);
    m_link->deliverValues(restore, DriverLink::Source::FromDevice);
}

void MqttSession::write(const DriverCommand &command)
{
    int index = -1;
    // Linear search by tag id over the channel's tags.
    for (int i = 0; i < m_tags.size(); ++i) {
        if (m_tags.at(i).tag.tagId == command.tagId) {
            index = i;
            break;
        }
    }
    if (index < 0)
        return;
    const MqttTag &tag = m_tags.at(index).tag;
    if (!m_client.isConnected()) {
        DriverProcess::printLine(QStringLiteral("Tag %1: write dropped, %2 is not connected")
                                     .arg(tag.tagId)
                                     .arg(endpoint()));
        return;
    }
    const int type = int(command.typeWord & TagFlagTypeMask);
    const QVariant value = ValueCodec::decode(command.value.data(), type);
    QString why;
    const QByteArray payload
        = value.isValid() ? MqttPayload::render(value, tag.type, tag.field, &why) : QByteArray();
    // An empty payload means either the value type was unknown or render() gave a reason.
    if (payload.isEmpty()) {
        DriverProcess::printLine(
            QStringLiteral("Tag %1: write refused: %2")
                .arg(tag.tagId)
                .arg(value.isValid() ? why : QStringLiteral("unknown value type %1").arg(type)));
        return;
    }
    // Commands are published to the tag's topic with "/set" appended, at QoS 1 and not retained.
    const QByteArray topic = tag.topic + "/set";
    // A negative id from publish() is reported as a lost connection.
    if (m_client.publish(topic, payload, 1, false) < 0) {
        DriverProcess::printLine(QStringLiteral("Tag %1: write dropped, %2 is not connected")
                                     .arg(tag.tagId)
                                     .arg(endpoint()));
        return;
    }
    ++m_counts.writes;
    qCDebug(lcMqttLink).noquote() << "tag" << tag.tagId << "wrote" << payload << "to" << topic;
}
