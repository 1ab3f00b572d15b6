#pragma once

// One broker connection of the MQTT export, with its share of the tags:
// a tag always goes through the same connection, so its values reach the
// broker in order. Holds the latest value of every tag of its share; when
// the connection is made (the first time and after every reconnect) it
// publishes those first, then the changes in the order they came. While
// connected and slower than the changes come, the queue is bounded: older
// values give way, never the latest value of a tag.
//
// Threads: lives in a thread of its own; MqttExport reaches it through
// queued calls only. The counters it shares with MqttExport are atomic.

#include "core/records/logrecords.h"
#include "core/records/records.h"
#include "mqtt/mqttclient.h"

#include <QHash>
#include <QObject>

#include <atomic>
#include <deque>

// Sums over all connections, read from any thread.
struct MqttExportCounters {
    std::atomic<qint64> acknowledged {0};
    std::atomic<qint64> dropped {0};
    std::atomic<qint64> waiting {0};
    std::atomic<int> connected {0};
};

class MqttExportLink : public QObject, private IMqttClientListener {
    Q_OBJECT
public:
    struct Settings {
        MqttBrokerConfig broker;
        // Where "online" is said at every connect; empty on all but one link.
        QByteArray stateTopic;
        int queueLimit = 200000;
        int window = 100;
    };

    explicit MqttExportLink(MqttExportCounters *counters, QObject *parent = nullptr);
    ~MqttExportLink() override;

    void start(const Settings &settings);
    // Sends what waits, for at most timeoutMs.
    void flush(int timeoutMs);
    // Says "offline" (when this link has the state topic, waiting at most
    // stateMs for the broker to take it) and disconnects. Returns the values
    // that were not sent.
    qint64 close(int stateMs);
    // Tag id -> topic of this link's share.
    void setTopics(const QHash<int, QByteArray> &topics);
    void publishChanges(const QVector<TagLog> &changes);

Q_SIGNALS:
    void consoleLine(QString message, DebugType t);

private:
    struct Value {
        double value = 0;
        qint64 time = -1;
        quint64 seq = 0; // 0: none yet
        bool valid = false;
    };
    struct Tag {
        QByteArray topic;
        Value current;
        quint64 sentSeq = 0; // handed to the broker
        quint64 ackedSeq = 0; // taken by the broker
    };
    struct Item {
        int tagId;
        Value value;
    };

    void onMqttConnected() override;
    void onMqttDisconnected(const QString &reason, bool wasConnected) override;
    void onMqttPublished(int mid) override;
    void onMqttReadDone() override;
    void queueLatest(bool unsentOnly);
    void trimQueue();
    void pump();
    void updateWaiting();
    qint64 unacknowledgedTags() const;

    MqttExportCounters *m_counters;
    MqttClient m_client;
    Settings m_settings;
    QHash<int, Tag> m_tags;
    std::deque<Item> m_queue;
    QHash<int, QPair<int, quint64>> m_inflight; // message id -> tag id, seq
    quint64 m_seq = 0;
    int m_valueCount = 0; // tags with a value
    int m_stateMid = -1;
    bool m_counted = false; // in m_counters->connected
    qint64 m_waiting = 0; // this link's part of m_counters->waiting
};
