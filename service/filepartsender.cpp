/*
 * Queues whole-file transfers per connection and sends each as numbered FileTransferMessage parts,
 * pacing them by the connection's unsent bytes. send and sendFile build a Transfer holding the
 * checksum and part count, then hand it to enqueue. On a connection's first transfer, enqueue
 * makes its queue and hooks bytesWritten to pump and destroyed to drop. pump sends parts of the
 * head transfer until the queue empties or the high-water mark is reached, reporting each finished
 * file through fileSent(true), and removes the queue and both hooks once nothing is left. drop
 * discards a queue and reports each transfer still in it as incomplete.
 */
#include "service/filepartsender.h"

#include "protocol/buffer/crc16.h"
#include "protocol/msg/filemessages.h"
#include "protocol/server/serverprocess.h"

#include <QFile>

using qorv::qRti::srvr::ServerProcess;
using qorv::qRti::user::FileTransferMessage;

FilePartSender::FilePartSender(Send send, QObject *parent)
    : QObject(parent)
    , m_send(std::move(send))
{
}

FilePartSender::~FilePartSender() = default;

int FilePartSender::partCount(qint64 size)
{
    // Rounds up: 65535 bytes give 1 part, 65536 give 2, 0 gives 0.
    return int(size / PartSize + (size % PartSize ? 1 : 0));
}

FileTransferMessage FilePartSender::part(const QByteArray &data, int partNo, int responseType,
    qint64 transno, quint16 checksum, const QString &fileName)
{
    // A throwaway Transfer lets part share partOf with pump; nextPart set to partNo makes the
    // message carry that number, and a partNo past the end yields empty file data.
    Transfer t;
    t.responseType = responseType;
    t.transno = transno;
    t.checksum = checksum;
    t.fileName = fileName;
    t.totalParts = partCount(data.size());
    t.nextPart = partNo;
    return partOf(t, data.mid(qint64(partNo) * PartSize, PartSize));
}

FileTransferMessage FilePartSender::partOf(const Transfer &t, const QByteArray &bytes)
{
    FileTransferMessage m;
    m.setResponseType(t.responseType);
    m.setTotalPartCount(t.totalParts);
    m.setCurrentPartNo(t.nextPart);
    m.setTransactionId(t.transno);
    m.setChecksum(t.checksum);
    m.setFileName(t.fileName);
    m.setFileData(bytes);
    return m;
}

void FilePartSender::send(ServerProcess *process, const QByteArray &data, int responseType,
    qint64 transno, const QString &fileName)
{
    if (!process || data.isEmpty())
        return;
    Transfer t;
    t.data = data;
    t.size = data.size();
    t.responseType = responseType;
    t.transno = transno;
    // The CRC of all the bytes is taken once here; every part repeats this same value.
    t.checksum = qorv::core::buffer::crc16Iso3309(data.constData(), data.size());
    t.fileName = fileName;
    t.totalParts = partCount(data.size());
    enqueue(process, std::move(t));
}

bool FilePartSender::sendFile(ServerProcess *process, const QString &path, int responseType,
    qint64 transno, const QString &fileName)
{
    auto file = std::make_shared<QFile>(path);
    // The file stays open inside the Transfer until its last part is read; the shared_ptr lets the
    // Transfer be copied, as drop does.
    if (!process || !file->open(QIODevice::ReadOnly) || file->size() <= 0)
        return false;
    // Every part carries the checksum of the whole: one pass over the file first.
    using namespace qorv::core::buffer;
    // The CRC is built in 1 MiB reads (start, update per chunk, finish), so the file is never
    // wholly in memory.
    quint16 crc = Crc16Start;
    QByteArray chunk(1024 * 1024, Qt::Uninitialized);
    qint64 total = 0;
    for (;;) {
        const qint64 n = file->read(chunk.data(), chunk.size());
        if (n < 0)
            return false;
        if (n == 0)
            break;
        crc = crc16Iso3309Update(crc, chunk.constData(), n);
        total += n;
    }
    // The size is the bytes actually read; the rewind lets pump read the parts from the start.
    if (total <= 0 || !file->seek(0))
        return false;
    Transfer t;
    t.file = std::move(file);
    t.size = total;
    t.responseType = responseType;
    t.transno = transno;
    t.checksum = crc16Iso3309Finish(crc);
    t.fileName = fileName;
    t.totalParts = partCount(total);
    enqueue(process, std::move(t));
    return true;
}

void FilePartSender::enqueue(ServerProcess *process, Transfer &&t)
{
    auto found = m_queues.find(process);
    if (found == m_queues.end()) {
        found = m_queues.insert(process, Queue());
        found->process = process;
        // Each write that drains the socket resumes sending for this connection.
        connect(process, &ServerProcess::bytesWritten, this, [this, process] { pump(process); });
        // drop is told the object is going, so it skips disconnecting.
        connect(process, &QObject::destroyed, this, [this, process] { drop(process, true); });
    }
    found->files.enqueue(std::move(t));
    // Sends the first parts at once, up to the high-water mark.
    pump(process);
}

int FilePartSender::pendingFiles() const
{
    int n = 0;
    for (const Queue &q : m_queues)
        n += q.files.size();
    return n;
}

void FilePartSender::pump(ServerProcess *process)
{
    // Sending can report written bytes at once; the outer call goes on.
    if (m_pumping)
        return;
    auto found = m_queues.find(process);
    if (found == m_queues.end())
        return;
    // A cleared QPointer or a closing connection ends every transfer queued for it as incomplete.
    if (!found->process || !process->isConnected() || process->isCloseRequested()) {
        drop(process, false);
        return;
    }
    m_pumping = true;
    // With nothing draining, about 32 parts (2 MiB / 65535) go out before the loop waits for
    // bytesWritten.
    while (!found->files.isEmpty() && process->pendingWriteBytes() < HighWaterBytes) {
        Transfer &t = found->files.head();
        // A file that shrank meanwhile sends short parts; the checksum tells the client.
        FileTransferMessage m = partOf(t,
            t.file ? t.file->read(PartSize) : t.data.mid(qint64(t.nextPart) * PartSize, PartSize));
        ++t.nextPart;
        m_send(process, m);
        // totalParts was fixed at enqueue time, so bytes a file gained later are not sent.
        if (t.nextPart >= t.totalParts) {
            const qint64 transno = t.transno;
            found->files.dequeue();
            emit fileSent(transno, true);
        }
    }
    m_pumping = false;
    // The hooks go with the queue; a later enqueue makes both anew.
    if (found->files.isEmpty()) {
        disconnect(process, nullptr, this, nullptr);
        m_queues.erase(found);
    }
}

void FilePartSender::drop(ServerProcess *process, bool destroyed)
{
    const auto found = m_queues.find(process);
    if (found == m_queues.end())
        return;
    // The transfers are copied before erase so they can still be reported afterwards.
    const QQueue<Transfer> files = found->files;
    const bool alive = !destroyed && found->process;
    m_queues.erase(found);
    // A connection being destroyed takes its connections with it.
    if (alive)
        disconnect(process, nullptr, this, nullptr);
    for (const Transfer &t : files)
        emit fileSent(t.transno, false);
}
