#pragma once

// Publishes the live values of the update cycle to an MQTT broker, so that
// dashboards, historians and other sites can take them without the client
// protocol: JSON {"value": …, "time": "…Z", "valid": …} on
// "<Prefix>/<tag name>", retained, QoS 1, and "online"/"offline" (birth and
// last will) on "<Prefix>/$state".
//
// When it connects (at the start and after every reconnect) it publishes the
// current value of every tag first, then every change in order. The tags are
// shared out over several broker connections, each with a thread of its own
// (one libmosquitto connection carries only so many values a second); a tag
// always goes through the same connection, so its values stay in order.
// While the broker is away only the latest value of each tag is kept; while
// it is slower than the changes come, a bounded queue lets older values go
// (with a console line), never the latest of a tag, and never delays the
// update cycle.
//
// Threads: lives in a thread of its own (the caller moves it there); every
// slot runs there, fed by queued signals, and it is destroyed there (its
// destructor stops it, like stop()). The counters may be read from any
// thread.

#include "core/console/console.h"
#include "core/records/logrecords.h"
#include "core/records/records.h"
#include "mqtt/mqttexportlink.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QTimer>
#include <QVector>

#include <memory>
#include <vector>

class QThread;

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
    // Values waiting for the broker, over all connections; beyond it older
    // values are dropped (the latest of every tag stays).
    int queueLimit = 200000;
    // Publishes sent and not yet acknowledged, per connection. More is not
    // faster: libmosquitto walks the list of them at every acknowledgement.
    int window = 100;
    // Broker connections, each with its share of the tags and its own thread.
    // One costs the least CPU time per value, here and in the broker; more
    // keep more values in flight, for a broker far away or with cores to spare.
    int connections = DefaultConnections;
    static constexpr int DefaultConnections = 1;
    static constexpr int MaxConnections = 16;

    bool isEnabled() const { return !host.trimmed().isEmpty(); }
    // The [MqttExport] settings; an empty prefix is the project name.
    static MqttExportConfig fromSettings(
        const ServerSettings &settings, const QString &projectName);
};
Q_DECLARE_METATYPE(MqttExportConfig)

class MqttExport : public QObject {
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

    // Every broker connection is up.
    bool isConnected() const;
    // Values the broker acknowledged, values dropped by the full queue, and
    // values waiting (queued, unacknowledged, or kept for the next connect).
    qint64 acknowledgedCount() const { return m_counters.acknowledged.load(); }
    qint64 droppedCount() const { return m_counters.dropped.load(); }
    qint64 waitingCount() const { return m_counters.waiting.load(); }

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
    struct Link {
        std::unique_ptr<QThread> thread;
        MqttExportLink *link; // lives in thread
    };

    void rebuildTopics();
    void reportDrops(bool final);
    void onLinkMessage(const QString &message, DebugType type);
    QString endpoint() const;

    Console m_console;
    MqttExportConfig m_config;
    QByteArray m_prefix;
    QHash<int, QString> m_names; // tag id -> tag name
    std::vector<Link> m_links; // while running
    MqttExportCounters m_counters;
    std::atomic<int> m_linkCount {0};
    bool m_running = false;
    // Console lines while values are dropped: one at once, then one a minute.
    QTimer m_dropTimer;
    qint64 m_droppedReported = 0;
    bool m_dropLineShown = false;
    QElapsedTimer m_dropLineClock;
    // The connections say the same at nearly the same time: said once.
    QString m_lastLinkMessage;
    QElapsedTimer m_lastLinkMessageClock;
};
