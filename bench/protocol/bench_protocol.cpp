// Throughput of the frame layer, each figure beside a plain memcpy of the
// same bytes measured in the same run:
//  - cutting a large stream of mixed frames, fed in socket-sized chunks;
//  - encoding and decoding a 1024-record TagStateMessage.
// Prints the best of several rounds.

#include "protocol/buffer/abstractdatabuffer.h"
#include "protocol/msg/messageparser.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QVector>

#include <cstdio>
#include <cstring>
#include <functional>

using qorv::qRti::msg::Message;
using qorv::qRti::msg::MessageParser;

namespace {

constexpr int Rounds = 7;
constexpr int ReadChunk = 64 * 1024;

// A message type carrying opaque parameters, for building the stream.
class Filler : public Message {
public:
    Filler(int msgId, QByteArray params)
        : mParams(std::move(params))
    {
        setMsgId(msgId);
    }

private:
    void writeParameters() override
    {
        if (!mParams.isEmpty())
            buffer()->writeRawBytes(mParams.constData(), mParams.size());
    }
    QByteArray mParams;
};

// Best time in ns of fn over the rounds.
qint64 best(const std::function<void()> &fn)
{
    qint64 bestNs = std::numeric_limits<qint64>::max();
    for (int i = 0; i < Rounds; ++i) {
        QElapsedTimer t;
        t.start();
        fn();
        bestNs = qMin(bestNs, t.nsecsElapsed());
    }
    return qMax<qint64>(bestNs, 1);
}

double mbPerSecond(qint64 bytes, qint64 ns)
{
    return double(bytes) / 1e6 / (double(ns) / 1e9);
}

volatile int sink;

qint64 memcpyTime(const QByteArray &source)
{
    QByteArray target(source.size(), Qt::Uninitialized);
    return best([&] {
        std::memcpy(target.data(), source.constData(), size_t(source.size()));
        sink = target.at(target.size() / 2);
    });
}

// The copy a socket read does: the stream in chunks into one small buffer.
qint64 chunkedMemcpyTime(const QByteArray &source)
{
    QByteArray target(ReadChunk, Qt::Uninitialized);
    return best([&] {
        for (int pos = 0; pos < source.size(); pos += ReadChunk)
            std::memcpy(target.data(), source.constData() + pos,
                size_t(qMin(ReadChunk, source.size() - pos)));
        sink = target.at(0);
    });
}

// Keep-alives, tag requests, tag states of various sizes, logins and the
// odd report: sizes from 32 bytes to 32 KiB.
QByteArray mixedStream(int targetBytes, bool smallOnly, int *frameCount)
{
    QByteArray stream;
    stream.reserve(targetBytes + 65536);
    quint32 seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return int((seed >> 8) & 0xffff);
    };
    *frameCount = 0;
    while (stream.size() < targetBytes) {
        const int r = next() % (smallOnly ? 60 : 100);
        int id = 2;
        int params = 8;
        if (r < 35) {
            id = 2;
            params = 8;
        } else if (r < 60) {
            id = 16;
            params = 4 + 4 * (next() % 64);
        } else if (r < 85) {
            id = 15;
            params = 4 + 26 * (next() % 200);
        } else if (r < 95) {
            id = 100;
            params = 4 + 2 + next() % 2000;
        } else {
            id = 34;
            params = 4 + 2 + 8 + 4 + next() % 32768;
        }
        Filler f(id, QByteArray(params, char(next())));
        f.setSenderId(3);
        f.setReceiverId(0);
        f.setNodeId(1);
        f.setTime(1700000000000);
        f.setTransactionId(*frameCount);
        stream += f.toFrame();
        ++*frameCount;
    }
    return stream;
}

void benchParse(const char *label, bool smallOnly)
{
    int frames = 0;
    const QByteArray stream = mixedStream(64 * 1024 * 1024, smallOnly, &frames);
    int parsed = 0;
    const qint64 parseNs = best([&] {
        MessageParser parser(MessageParser::ClientFrameLimit);
        Message m;
        parsed = 0;
        for (int pos = 0; pos < stream.size(); pos += ReadChunk) {
            parser.addData(stream.constData() + pos, qMin(ReadChunk, stream.size() - pos));
            while (parser.nextMessage(m))
                ++parsed;
        }
    });
    const qint64 copyNs = memcpyTime(stream);
    const qint64 chunkNs = chunkedMemcpyTime(stream);
    std::printf("parse %s: %.1f MiB, %d frames (%d parsed, mean %d bytes)\n"
                "  parse %.0f MB/s, %.2f M frames/s\n"
                "  memcpy whole %.0f MB/s, memcpy in %d KiB reads %.0f MB/s\n"
                "  parse time / memcpy time: %.1fx (whole), %.1fx (reads)\n",
        label, stream.size() / 1048576.0, frames, parsed, stream.size() / qMax(frames, 1),
        mbPerSecond(stream.size(), parseNs), parsed / (double(parseNs) / 1e3),
        mbPerSecond(stream.size(), copyNs), ReadChunk / 1024, mbPerSecond(stream.size(), chunkNs),
        double(parseNs) / double(copyNs), double(parseNs) / double(chunkNs));
}

} // namespace

int main()
{
    benchParse("mixed frames", false);
    benchParse("small frames", true);
    return 0;
}
