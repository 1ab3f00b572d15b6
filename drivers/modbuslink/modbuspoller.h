#pragma once

// Modbus TCP master of one channel: polls every tag at its own frequency,
// joins neighbouring registers of one device into one request, applies write
// commands, keeps the comm-fail bit of each tag and reconnects by itself.
//
// Threads: lives in a worker thread of its own, because libmodbus calls
// block up to the response timeout; it touches the shared memory only
// through DriverLink's thread-safe calls.

#include "drivers/link/driverlink.h"
#include "drivers/modbuslink/modbusaddress.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QVector>

class QTimer;
struct DriverConfig;
typedef struct _modbus modbus_t;

struct ModbusTag {
    int tagId = -1;
    int unit = 1;
    ModbusAddress address;
    int type = Int16;
    int pollMs = 1000;
    int count = 1; // registers or bits read
    // Poller state.
    qint64 due = 0;
    enum class State { Unknown, Ok, Failed } state = State::Unknown;
    QString lastError;
};

struct ModbusDevice {
    QString host = QStringLiteral("127.0.0.1");
    int port = 502;
    int connectTimeoutMs = 3000;
    int responseTimeoutMs = 3000;
};

class ModbusPoller : public QObject {
    Q_OBJECT
public:
    ModbusPoller(const ModbusDevice &device, const QVector<ModbusTag> &tags, DriverLink *link,
        QObject *parent = nullptr);
    ~ModbusPoller() override;

    // The device and tags of a channel ini; items that cannot be polled are
    // reported in *problems and left out.
    static ModbusDevice deviceFrom(const DriverConfig &config);
    static QVector<ModbusTag> tagsFrom(const DriverConfig &config, QStringList *problems);

    // Largest request: 125 registers or 2000 bits by the protocol; smaller
    // limits help devices that answer only short requests.
    void setMaxSpan(int registers, int bits);

public Q_SLOTS:
    void start();
    void stop();
    void enqueueWrite(const DriverCommand &command);

private:
    struct Span {
        int first; // index into m_order
        int last;
        int start;
        int count;
    };
    enum class Outcome { Ok, DeviceRefused, Lost };

    void tick();
    bool connectDevice();
    void disconnectDevice(const QString &reason);
    void pollDue(qint64 now);
    Outcome readSpan(const Span &span);
    Outcome readOne(ModbusTag &tag);
    void applyWrites();
    Outcome writeTag(ModbusTag &tag, const DriverCommand &command);
    void deliver(ModbusTag &tag, const QVariant &value);
    void markFailed(ModbusTag &tag, const QString &why);
    void markAllFailed();
    // Any answer of the device, even a refusal.
    void answered();
    // Sorts a failed request: refused by the device, or connection lost.
    Outcome failure(int err);
    void schedule(qint64 now);
    QString endpoint() const;

    const ModbusDevice m_device;
    QVector<ModbusTag> m_tags;
    QHash<int, int> m_indexOfTag;
    DriverLink *m_link;
    modbus_t *m_ctx = nullptr;
    bool m_connected = false;
    bool m_stopped = false;
    int m_failedAttempts = 0;
    int m_timeouts = 0; // in a row, without an answer in between
    bool m_answered = false; // since the connection was opened
    int m_silentLosses = 0; // connections in a row lost without any answer
    int m_lastErrno = 0;
    qint64 m_nextConnect = 0;
    int m_maxRegisters = 125;
    int m_maxBits = 2000;
    QTimer *m_timer;
    QElapsedTimer m_clock;
    QVector<DriverCommand> m_writes;
    QVector<int> m_order; // due tags sorted by device, area and offset
};
