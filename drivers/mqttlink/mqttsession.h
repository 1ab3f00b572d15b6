#pragma once

// The MQTT side of one channel: subscribes to every tag's topic with QoS 1,
// turns each message into the values of the tags on that topic and delivers
// them to the tag segment (all values of one burst under one lock), keeps
// the comm-fail bit of every tag while the broker is away, and publishes
// write commands on "<topic>/set".
//
// Threads: lives in a worker thread of its own; it touches the shared memory
// only through DriverLink's thread-safe calls.

#include "drivers/link/driverlink.h"
#include "drivers/mqttlink/mqtttag.h"
#include "mqtt/mqttclient.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QTimer>
#include <QVector>

struct DriverConfig;

struct MqttChannel {
    MqttBrokerConfig broker; // host, port, time-outs and client id from the channel ini
    QString brokerFile; // user, password and TLS files (MqttBrokerFile)
};

class MqttSession : public QObject, private IMqttClientListener {
    Q_OBJECT
public:
    MqttSession(const MqttChannel &channel, const QVector<MqttTag> &tags, DriverLink *link,
        QObject *parent = nullptr);
    ~MqttSession() override;

    // The broker of a channel ini: ServerIP (empty: 127.0.0.1), ServerPORT
    // (0: 1883, or 8883 with TLS), ConnectionTimeout (0: 5000 ms).
    static MqttChannel channelFrom(
        const DriverConfig &config, const QString &iniPath, int channelId);

    struct Counts {
        qint64 messages = 0;
        qint64 values = 0;
        qint64 badPayloads = 0;
        qint64 writes = 0;
    };
    Counts counts() const { return m_counts; }

public Q_SLOTS:
    void start();
    void stop();
    void write(const DriverCommand &command);

private:
    struct TagState {
        MqttTag tag;
        QVariant last; // last value delivered
        qint64 bad = 0;
        bool subscribed = false;
    };

    void onMqttConnected() override;
    void onMqttDisconnected(const QString &reason, bool wasConnected) override;
    void onMqttMessage(const char *topic, const char *payload, int length) override;
    void onMqttReadDone() override;
    void onMqttSubscribed(int mid, const QVector<int> &grantedQos) override;

    // Re-reads the broker file; false (reported) when it is unusable.
    bool loadBrokerFile();
    void markAllFailed();
    void flush();
    void refresh();
    void reportBad(TagState &state, const char *payload, int length, const QString &why);
    QString endpoint() const;

    MqttChannel m_channel;
    QVector<TagState> m_tags;
    QHash<QByteArray, QVector<int>> m_byTopic; // topic -> indexes into m_tags
    QVector<QByteArray> m_topics; // unique, in tag order
    QVector<int> m_tagIds;
    DriverLink *m_link;
    MqttClient m_client;
    QTimer m_refreshTimer;
    QTimer m_brokerFileTimer;
    QHash<int, QVector<QByteArray>> m_pendingSubscriptions; // message id -> topics
    QSet<QByteArray> m_refusedTopicsShown;
    QVector<DriverValue> m_batch;
    QVector<int> m_batchIndex; // m_tags index of each batch value
    QString m_brokerFileError;
    bool m_failedMarked = false;
    bool m_stopped = false;
    Counts m_counts;
};
