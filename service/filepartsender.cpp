#include "service/filepartsender.h"

#include "protocol/msg/filemessages.h"
#include "protocol/server/serverprocess.h"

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
    return int(size / PartSize + (size % PartSize ? 1 : 0));
}

FileTransferMessage FilePartSender::part(const QByteArray &data, int partNo, int responseType,
    qint64 transno, quint16 checksum, const QString &fileName)
{
    FileTransferMessage m;
    m.setResponseType(responseType);
    m.setTotalPartCount(partCount(data.size()));
    m.setCurrentPartNo(partNo);
    m.setTransactionId(transno);
    m.setChecksum(checksum);
    m.setFileName(fileName);
    m.setFileData(data.mid(qint64(partNo) * PartSize, PartSize));
    return m;
}

void FilePartSender::send(ServerProcess *process, const QByteArray &data, int responseType,
    qint64 transno, const QString &fileName)
{
    if (!process || data.isEmpty())
        return;
    Transfer t;
    t.data = data;
    t.responseType = responseType;
    t.transno = transno;
    t.checksum = qChecksum(data.constData(), uint(data.size()));
    t.fileName = fileName;
    t.totalParts = partCount(data.size());
    auto found = m_queues.find(process);
    if (found == m_queues.end()) {
        found = m_queues.insert(process, Queue());
        found->process = process;
        connect(process, &ServerProcess::bytesWritten, this, [this, process] { pump(process); });
        connect(process, &QObject::destroyed, this, [this, process] { drop(process, true); });
    }
    found->files.enqueue(std::move(t));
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
    if (!found->process || !process->isConnected() || process->isCloseRequested()) {
        drop(process, false);
        return;
    }
    m_pumping = true;
    while (!found->files.isEmpty() && process->pendingWriteBytes() < HighWaterBytes) {
        Transfer &t = found->files.head();
        FileTransferMessage m = part(
            t.data, t.nextPart, t.responseType, t.transno, t.checksum, t.fileName);
        ++t.nextPart;
        m_send(process, m);
        if (t.nextPart >= t.totalParts) {
            const qint64 transno = t.transno;
            found->files.dequeue();
            emit fileSent(transno, true);
        }
    }
    m_pumping = false;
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
    const QQueue<Transfer> files = found->files;
    const bool alive = !destroyed && found->process;
    m_queues.erase(found);
    // A connection being destroyed takes its connections with it.
    if (alive)
        disconnect(process, nullptr, this, nullptr);
    for (const Transfer &t : files)
        emit fileSent(t.transno, false);
}
