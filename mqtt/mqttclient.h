#pragma once

// One MQTT connection on Debian's libmosquitto, driven by the Qt event loop
// of the thread the object lives in (socket notifiers, not libmosquitto's
// own thread): incoming packets are read in bursts and the listener learns
// where each burst ends, and nothing ever blocks on the broker. An attempt
// that gets no answer within the connect time-out is given up; attempts are
// repeated with growing pauses until close().
//
// Every connection is a fresh libmosquitto client, so nothing of a lost
// connection (unacknowledged publishes in particular) is sent again behind
// the caller's back: the caller decides what to send once connected again.
//
// Threads: the object, its listener calls and all its methods belong to the
// thread it lives in.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVector>

#include <functional>

class QSocketNotifier;
struct mosquitto;

struct MqttBrokerConfig {
    QString host = QStringLiteral("127.0.0.1");
    int port = 1883;
    // Empty: libmosquitto makes one up.
    QString clientId;
    // Without a user no password is sent.
    QString user;
    QString password;
    // With a CA file the connection is TLS 1.2 or later, and the broker's
    // certificate and host name are checked against it.
    QString caFile;
    // Optional client certificate and its key (with caFile).
    QString certFile;
    QString keyFile;
    int keepAliveSeconds = 10;
    int connectTimeoutMs = 5000;
    // Pause before the next attempt: first, then doubled up to max.
    int firstRetryMs = 200;
    int maxRetryMs = 5000;
    // Published by the broker when the connection ends without a goodbye.
    QByteArray willTopic;
    QByteArray willPayload;
    bool willRetain = true;

    QString endpoint() const { return host + QLatin1Char(':') + QString::number(port); }
};

// Listener calls may come from inside libmosquitto: publish() and
// subscribe() are fine there (sent once the call returns); close() and
// deleting the client are not.
class IMqttClientListener {
public:
    virtual ~IMqttClientListener() = default;
    // CONNACK accepted.
    virtual void onMqttConnected() = 0;
    // An attempt failed (wasConnected false) or a connection was lost. The
    // next attempt is already scheduled.
    virtual void onMqttDisconnected(const QString &reason, bool wasConnected) = 0;
    virtual void onMqttMessage(const char *topic, const char *payload, int length)
    {
        Q_UNUSED(topic)
        Q_UNUSED(payload)
        Q_UNUSED(length)
    }
    // Everything the socket had was read.
    virtual void onMqttReadDone() { }
    // A QoS 1 publish was acknowledged.
    virtual void onMqttPublished(int mid) { Q_UNUSED(mid) }
    // Granted QoS per topic of the subscribe call, 128 for a refused topic.
    virtual void onMqttSubscribed(int mid, const QVector<int> &grantedQos)
    {
        Q_UNUSED(mid)
        Q_UNUSED(grantedQos)
    }
};

class MqttClient : public QObject {
    Q_OBJECT
public:
    explicit MqttClient(IMqttClientListener *listener, QObject *parent = nullptr);
    ~MqttClient() override;

    void setConfig(const MqttBrokerConfig &config);
    const MqttBrokerConfig &config() const { return m_config; }

    // Starts connecting; keeps trying until close().
    void open();
    // Says goodbye (so the broker keeps the will to itself) and stops.
    void close();
    bool isOpen() const { return m_wanted; }
    bool isConnected() const { return m_connected; }
    // Attempts that failed since the last good connection.
    int failedAttempts() const { return m_failedAttempts; }

    // Message id, or -1 when not connected or refused (the client then
    // counts the connection as lost).
    int publish(const QByteArray &topic, const QByteArray &payload, int qos, bool retain);
    int subscribe(const QVector<QByteArray> &topics, int qos);

    // Runs the connection outside the event loop until done() holds, the
    // connection is lost or the time is up; for a last word before close().
    bool runUntil(const std::function<bool()> &done, int timeoutMs);

    // libmosquitto's text for one of its result codes.
    static QString errorText(int rc);

private:
    friend struct MqttClientCallbacks;

    void attempt();
    void fail(const QString &reason);
    void teardown();
    void settle();
    void onReadable();
    void onWritable();
    void onMisc();
    void updateWriteNotifier();

    IMqttClientListener *m_listener;
    MqttBrokerConfig m_config;
    mosquitto *m_mosq = nullptr;
    QSocketNotifier *m_readNotifier = nullptr;
    QSocketNotifier *m_writeNotifier = nullptr;
    // Children, so that they move with the client to its thread.
    QTimer m_retryTimer;
    QTimer m_connectTimer;
    QTimer m_miscTimer;
    bool m_wanted = false;
    bool m_connected = false;
    int m_failedAttempts = 0;
    // Set inside libmosquitto calls, acted on once they return.
    int m_depth = 0;
    bool m_failurePending = false;
    QString m_failureReason;
};
