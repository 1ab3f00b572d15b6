#pragma once

// Sends files to clients in FileTransferMessage parts of 65535 bytes, every
// part carrying the CRC-16 of the whole file. Parts leave as the network
// takes them (paced by the connection's unsent bytes), so a large file
// neither piles up in the socket nor runs a nested event loop; the files of
// one connection go out one after the other. Main thread.

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QQueue>

#include <functional>
#include <memory>

class QFile;

namespace qorv {
namespace qRti {
namespace msg {
class Message;
}
namespace srvr {
class ServerProcess;
}
namespace user {
class FileTransferMessage;
}
} // namespace qRti
} // namespace qorv

class FilePartSender : public QObject {
    Q_OBJECT
public:
    using ServerProcess = qorv::qRti::srvr::ServerProcess;
    using Send = std::function<void(ServerProcess *, qorv::qRti::msg::Message &)>;

    static constexpr int PartSize = 65535;
    // Unsent bytes of a connection at which the next part waits.
    static constexpr qint64 HighWaterBytes = 2 * 1024 * 1024;

    explicit FilePartSender(Send send, QObject *parent = nullptr);
    ~FilePartSender() override;

    static int partCount(qint64 size);
    // Part partNo of data (0-based).
    static qorv::qRti::user::FileTransferMessage part(const QByteArray &data, int partNo,
        int responseType, qint64 transno, quint16 checksum, const QString &fileName);

    // Empty data sends nothing.
    void send(ServerProcess *process, const QByteArray &data, int responseType, qint64 transno,
        const QString &fileName);
    // A file on disk, read part by part as the parts leave (never whole in
    // memory). False when it cannot be read or is empty; nothing is sent then.
    bool sendFile(ServerProcess *process, const QString &path, int responseType, qint64 transno,
        const QString &fileName);
    // Files still being sent or waiting, over every connection.
    int pendingFiles() const;

signals:
    // The last part of the file left (complete) or its connection went.
    void fileSent(qint64 transno, bool complete);

private:
    struct Transfer {
        QByteArray data; // the bytes, or empty when read from file
        std::shared_ptr<QFile> file;
        qint64 size = 0;
        int responseType = 0;
        qint64 transno = 0;
        quint16 checksum = 0;
        QString fileName;
        int nextPart = 0;
        int totalParts = 0;
    };
    struct Queue {
        QPointer<ServerProcess> process;
        QQueue<Transfer> files;
    };
    static qorv::qRti::user::FileTransferMessage partOf(const Transfer &t, const QByteArray &bytes);
    void enqueue(ServerProcess *process, Transfer &&transfer);
    void pump(ServerProcess *process);
    void drop(ServerProcess *process, bool destroyed);

    Send m_send;
    QHash<ServerProcess *, Queue> m_queues;
    bool m_pumping = false;
};
