#pragma once

// A primary and its backup as real server processes on one machine, for the
// failover tests and the failover benchmark. Each server runs headless in
// its own IPC namespace (unshare --ipc: its own shared-memory segments, which
// its drivers inherit), with its own TMPDIR, HOME, XDG_CONFIG_HOME and
// single-instance port, on its own loopback address (127.0.0.2, 127.0.0.3)
// and the same client port. Both poll one zd-modbus-sim device.

#include "core/records/records.h"

#include <QObject>
#include <QPair>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>

namespace zdpair {

// Waits while serving the event loop; true once done() holds.
bool waitFor(const std::function<bool()> &done, int timeoutMs);
qint64 nowMs();

// One server of the pair: its project directory, environment and process.
class ServerNode : public QObject {
    Q_OBJECT
public:
    ServerNode(const QString &name, const QString &root, const QString &listenAddress);
    ~ServerNode() override;

    QString name() const { return m_name; }
    QString projectDir() const { return m_dir + QStringLiteral("/project"); }
    QString iniDir() const { return projectDir() + QStringLiteral("/tmp"); }
    QString listenAddress() const { return m_listenAddress; }
    QProcessEnvironment environment() const;

    // zd-project with this server's environment; false with its error text.
    bool zdProject(const QStringList &args, QString *error = nullptr) const;

    // unshare --ipc zuziriderazu -headless -dir PROJECT -start
    bool start();
    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }
    qint64 pid() const { return m_process.processId(); }
    void sendSignal(int signal);
    // SIGTERM (a shutdown); true when it ended by itself with code 0.
    bool terminate(int timeoutMs);
    // SIGKILL and reaped; its drivers stay, as after a real crash.
    void kill();

    // The console as read so far, one line each, with the time it arrived.
    int lineCount() const { return m_lines.size(); }
    QString line(int index) const { return m_lines.value(index).second; }
    qint64 lineTime(int index) const { return m_lines.value(index).first; }
    // First line from `from` on that contains text; -1 when none.
    int findLine(const QString &text, int from = 0) const;
    int countLines(const QString &text, int from = 0) const;
    // Waits for such a line; its index, or -1 after timeoutMs.
    int waitForLine(const QString &text, int timeoutMs, int from = 0);
    QString console(int from = 0) const;

    // Driver processes given ini files of this project (alive ones).
    QList<qint64> driverPids() const;
    void killDrivers() const;

private:
    void readOutput();

    QString m_name;
    QString m_dir;
    QString m_listenAddress;
    int m_instancePort = 0;
    QProcess m_process;
    QByteArray m_partial;
    QList<QPair<qint64, QString>> m_lines;
};

struct PairTiming {
    int heartbeatMs = 1000;
    int timeoutSeconds = 3;
};

// What one read of a client got.
struct ReadResult {
    enum Status { NoServer, Refused, NoAnswer, Answered };
    Status status = NoServer;
    pEtiketItem_t record;
    QString error;
};

class ServerPair {
public:
    static constexpr int FloatTag = 10; // Float32 12.5 in the device
    static constexpr double FloatValue = 12.5;
    static constexpr int IntTag = 11; // Int16 -5
    static const char *const User;
    static const char *const Password;

    explicit ServerPair(const QString &root);
    ~ServerPair();

    // False (with why) when this machine cannot run servers in their own
    // IPC namespace.
    static bool canUnshare(QString *why);

    // The device and both projects; the backup's settings say BACKUP.
    bool setUp(const PairTiming &timing, QString *error);
    // Stops both servers (a stopped one is continued first), their drivers
    // and the device.
    void tearDown();

    ServerNode &primary() { return m_primary; }
    ServerNode &backup() { return m_backup; }
    int port() const { return m_port; }
    PairTiming timing() const { return m_timing; }

    static bool isListening(const QString &address, int port);
    // zd-client with the pair's port and the operator's login; exit code,
    // -1 when it hung.
    int runClient(const QStringList &args, QByteArray *output, int timeoutMs = 60000) const;
    QProcess *startClient(const QStringList &args) const;
    // One login and one read of tag `id` in this process (no program start
    // in the way of a measurement).
    ReadResult readOnce(const QString &address, int id, int timeoutMs) const;

private:
    bool startSimulator(QString *error);
    bool makeProject(ServerNode &node, QString *error);

    QString m_root;
    ServerNode m_primary;
    ServerNode m_backup;
    QProcess m_simulator;
    int m_simPort = 0;
    int m_port = 0;
    PairTiming m_timing;
};

} // namespace zdpair
