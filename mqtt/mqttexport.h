#pragma once

// Publishes every value change of the update cycle to an MQTT broker, so
// that dashboards, historians and other sites can take live values without
// the client protocol: JSON {"value": …, "time": "…Z", "valid": …} on
// "<Prefix>/<tag name>", retained, QoS 1, and "online"/"offline" (birth and
// last will) on "<Prefix>/$state".
//
// A bounded queue stands between the update cycle and the broker: while the
// broker is away or slower than the changes come, the oldest values are
// dropped (with a console line), never the update cycle delayed. Values sent
// but not yet acknowledged when a connection is lost are sent again.
//
// Threads: lives in a thread of its own (the caller moves it there); every
// slot runs there, fed by queued signals, and it is destroyed there (its
// destructor stops it, like stop()). The counters may be read from any
// thread.

#include "core/console/console.h"
#include "core/records/logrecords.h"
#include "core/records/records.h"
#include "mqtt/mqttclient.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QVector>

#include <atomic>
#include <deque>

struct ServerSettings;

struct MqttExportConfig {
    // Empty: the export is off.
    QString host;
    int port = 1883;
    QString prefix;
    QString user;
    QString password;
    // TLS (1.2 or later) with the broker's certificate checked against it.
    QString caFile;
    // Values waiting for the broker; beyond it the oldest are dropped.
    int queueLimit = 200000;
    // Publishes sent and not yet acknowledged. More is not faster:
    // libmosquitto walks the list of them at every acknowledgement.
    int window = 100;

    bool isEnabled() const { return !host.trimmed().isEmpty(); }
    // The [MqttExport] settings; an empty prefix is the project name.
    static MqttExportConfig fromSettings(
        const ServerSettings &settings, const QString &projectName);
};
Q_DECLARE_METATYPE(MqttExportConfig)

class MqttExport : public QObject, private IMqttClientListener {
    Q_OBJECT
public:
    explicit MqttExport(QObject *parent = nullptr);
    ~MqttExport() override;

    // Where console lines go; none: the developer trace.
    void setConsole(const Console &console) { m_console = console; }

    // Payload of one value, as published.
    static QByteArray payload(double value, qint64 timeMs, bool valid);
    // Topic of a tag: '+' and '#' in the name become '_'. Empty when the
    // name is empty or the topic would not be valid.
    static QByteArray tagTopic(const QByteArray &prefix, const QString &tagName);

    bool isConnected() const { return m_connected.load(); }
    // Values the broker acknowledged, values dropped by the full queue, and
    // values waiting (queued or unacknowledged).
    qint64 acknowledgedCount() const { return m_acknowledged.load(); }
    qint64 droppedCount() const { return m_dropped.load(); }
    qint64 waitingCount() const { return m_waiting.load(); }

public Q_SLOTS:
    // Connects (and keeps reconnecting) when the config names a host; a
    // second start() restarts with the new config.
    void start(const MqttExportConfig &config);
    // Sends what waits (for at most 2 s), says "offline" (waiting at most 1 s
    // for the broker to take it) and disconnects.
    void stop();
    // Tag id -> tag name, after every project load.
    void setTagNames(const QHash<int, QString> &names);
    // One update tick's changes (UpdateView::upsertLctDataList).
    void publishChanges(const QVector<TagLog> &changes);

private:
    Console m_console;
    struct Item {
        QByteArray topic;
        double value;
        qint64 time;
        quint64 seq;
        bool valid;
    };

    void onMqttConnected() override;
    void onMqttDisconnected(const QString &reason, bool wasConnected) override;
    void onMqttPublished(int mid) override;
    void pump();
    void trimQueue();
    void reportDrops(bool final);
    void rebuildTopics();
    void updateWaiting();
    QString endpoint() const;

    MqttExportConfig m_config;
    MqttClient m_client;
    QByteArray m_prefix;
    QByteArray m_stateTopic;
    QHash<int, QString> m_names; // tag id -> tag name
    QHash<int, QByteArray> m_topics; // tag id -> topic, for the current prefix
    std::deque<Item> m_queue;
    QHash<int, Item> m_inflight; // message id -> value
    quint64 m_seq = 0;
    int m_stateMid = -1;
    bool m_running = false;
    // Console lines while values are dropped: one at once, then one a minute.
    qint64 m_droppedSinceLine = 0;
    bool m_dropLineShown = false;
    QElapsedTimer m_dropLineClock;
    std::atomic<bool> m_connected {false};
    std::atomic<qint64> m_acknowledged {0};
    std::atomic<qint64> m_dropped {0};
    std::atomic<qint64> m_waiting {0};
};
