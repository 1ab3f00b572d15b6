// Throughput of the frame layer, each figure beside a plain memcpy of the
// same bytes measured in the same run:
//  - cutting a large stream of mixed frames, fed in socket-sized chunks;
//  - encoding and decoding a 1024-record TagStateMessage.
// Prints the best of several rounds.

#include "protocol/buffer/databuffer.h"
#include "protocol/msg/messageparser.h"
#include "protocol/msg/tagmessages.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QVector>

#include <cstdio>
#include <cstring>
#include <functional>

using qorv::qRti::msg::Message;
using qorv::qRti::msg::MessageParser;

namespace {

// Every measurement is repeated this many times and only the fastest is kept.
constexpr int Rounds = 7;
// The stream is handed over in pieces of this size, like successive 64 KiB socket reads.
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
    // Appends the stored bytes as they are, and nothing when they are empty.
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
    // Keeps the minimum over the rounds. The result is at least 1 ns, so the later rates and
    // ratios never divide by zero.
    qint64 bestNs = std::numeric_limits<qint64>::max();
    for (int i = 0; i < Rounds; ++i) {
        QElapsedTimer t;
        t.start();
        fn();
        bestNs = qMin(bestNs, t.nsecsElapsed());
    }
    return qMax<qint64>(bestNs, 1);
}

// For example, 67,108,864 bytes in 50 ms give 67.1 / 0.05 ≈ 1342 MB/s.
double mbPerSecond(qint64 bytes, qint64 ns)
{
    return double(bytes) / 1e6 / (double(ns) / 1e9);
}

// Storing a copied byte into this volatile keeps each timed copy from being optimized away.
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
    // The target holds only one chunk, and every chunk overwrites it, as repeated reads into one
    // socket buffer would.
    QByteArray target(ReadChunk, Qt::Uninitialized);
    return best([&] {
        // The last chunk may be shorter, hence the qMin.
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
    // A fixed seed gives the same stream in every run. next() returns 16 bits taken from bits 8 to
    // 23 of a linear congruential sequence.
    quint32 seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return int((seed >> 8) & 0xffff);
    };
    *frameCount = 0;
    while (stream.size() < targetBytes) {
        // r is 0..99, or 0..59 with smallOnly, which leaves only ids 2 and 16. For example, r = 70
        // gives id 15 with 4 + 26 * k parameter bytes.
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
        // Every parameter byte of a frame has the same value.
        Filler f(id, QByteArray(params, char(next())));
        f.setSenderId(3);
        f.setReceiverId(0);
        f.setNodeId(1);
        f.setTime(1700000000000);
        // The transaction id is the frame's index in the stream.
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
        // A new parser each round starts with nothing buffered, and parsed is reset, so the
        // printed count is from one round.
        MessageParser parser(MessageParser::ClientFrameLimit);
        Message m;
        parsed = 0;
        // After each chunk, all complete messages are taken out. A frame that spans chunks comes
        // out after the chunk that completes it.
        for (int pos = 0; pos < stream.size(); pos += ReadChunk) {
            parser.addData(stream.constData() + pos, qMin(ReadChunk, stream.size() - pos));
            while (parser.nextMessage(m))
                ++parsed;
        }
    });
    const qint64 copyNs = memcpyTime(stream);
    const qint64 chunkNs = chunkedMemcpyTime(stream);
    // The mean frame size uses integer division, and qMax keeps a zero frame count from dividing
    // by zero.
    std::printf("parse %s: %.1f MiB, %d frames (%d parsed, mean %d bytes)\n"
                "  parse %.0f MB/s, %.2f M frames/s\n"
                "  memcpy whole %.0f MB/s, memcpy in %d KiB reads %.0f MB/s\n"
                "  parse time / memcpy time: %.1fx (whole), %.1fx (reads)\n",
        label, stream.size() / 1048576.0, frames, parsed, stream.size() / qMax(frames, 1),
        mbPerSecond(stream.size(), parseNs), parsed / (double(parseNs) / 1e3),
        mbPerSecond(stream.size(), copyNs), ReadChunk / 1024, mbPerSecond(stream.size(), chunkNs),
        double(parseNs) / double(copyNs), double(parseNs) / double(chunkNs));
}

// Per-operation time of encoding and decoding the answer to a 1024-tag
// request, beside a memcpy of its frame.
void benchTagState()
{
    constexpr int Records = 1024;
    constexpr int Ops = 2000;
    QVector<pEtiketItem_t> tags(Records);
    for (int i = 0; i < Records; ++i) {
        tags[i].tagId = i + 1;
        tags[i].typeFlags = 7;
        tags[i].counter = i;
        tags[i].timestamp = 1700000000u + quint32(i);
        const double value = i * 0.5;
        std::memcpy(tags[i].value, &value, sizeof value);
    }
    qorv::qRti::user::TagStateMessage message;
    message.setTagData(tags);
    message.setSenderId(0);
    message.setReceiverId(0);
    message.setNodeId(1);
    message.setTime(1700000000000);
    const QByteArray frame = message.toFrame();

    // Each op changes the transaction id and then reads the buffer size, and its time counts as
    // one encode.
    const qint64 encodeNs = best([&] {
        for (int i = 0; i < Ops; ++i) {
            message.setTransactionId(i); // the next send encodes again
            sink = message.getBufferSize();
        }
    });
    int decoded = 0;
    const qint64 decodeNs = best([&] {
        // Each op wraps the frame in a generic message, builds the typed message from it and reads
        // its records. decoded then shows how many records came back.
        Message generic;
        for (int i = 0; i < Ops; ++i) {
            generic.setBuffer(frame.constData(), frame.size());
            qorv::qRti::user::TagStateMessage typed(generic);
            decoded = typed.getTagData().size();
        }
    });
    QByteArray target(frame.size(), Qt::Uninitialized);
    const qint64 copyNs = best([&] {
        for (int i = 0; i < Ops; ++i) {
            std::memcpy(target.data(), frame.constData(), size_t(frame.size()));
            // Reading a byte at a varying index keeps each copy observable.
            sink = target.at(i % target.size());
        }
    });
    // The same fields through the buffer alone, to tell the buffer's share
    // from the message layer's.
    auto raw = qorv::core::buffer::newDataBuffer(frame.size());
    // Writes the record count and then each record's fields, as the message does. setIndex(0, 0)
    // makes every op write again from the start.
    const qint64 rawWriteNs = best([&] {
        for (int i = 0; i < Ops; ++i) {
            raw->setIndex(0, 0);
            raw->writeInt(Records);
            for (const pEtiketItem_t &t : qAsConst(tags)) {
                raw->writeInt(t.tagId);
                raw->writeInt(qint32(t.typeFlags));
                raw->writeInt(t.counter);
                raw->writeInt(qint32(t.timestamp));
                raw->writeBytes(reinterpret_cast<const char *>(t.value), 8);
            }
        }
    });
    QVector<pEtiketItem_t> readBack(Records);
    const qint64 rawReadNs = best([&] {
        for (int i = 0; i < Ops; ++i) {
            // Each op reads the same written data from the start. The count is read back from the
            // buffer itself.
            raw->setReaderIndex(0);
            const int count = raw->readInt();
            for (int r = 0; r < count; ++r) {
                pEtiketItem_t &t = readBack[r];
                t.tagId = raw->readInt();
                t.typeFlags = quint32(raw->readInt());
                t.counter = raw->readInt();
                t.timestamp = quint32(raw->readInt());
                raw->readBytes(reinterpret_cast<char *>(t.value), 8);
            }
        }
    });
    // Converts to microseconds per op. For example, 40,000,000 ns over 2000 ops gives 20 us.
    const auto us = [](qint64 ns) { return double(ns) / 1e3 / Ops; };
    std::printf("TagStateMessage, %d records, frame %d bytes (%d decoded)\n"
                "  encode %.2f us (%.0f MB/s), decode %.2f us (%.0f MB/s), memcpy %.3f us\n"
                "  encode / memcpy %.1fx, decode / memcpy %.1fx\n"
                "  the same fields through the buffer alone: write %.2f us, read %.2f us\n",
        Records, frame.size(), decoded, us(encodeNs),
        mbPerSecond(qint64(frame.size()) * Ops, encodeNs), us(decodeNs),
        mbPerSecond(qint64(frame.size()) * Ops, decodeNs), us(copyNs),
        double(encodeNs) / double(copyNs), double(decodeNs) / double(copyNs), us(rawWriteNs),
        us(rawReadNs));
}

} // namespace

int main()
{
    // Mixed frames run first, then small frames only, then the tag-state message.
    benchParse("mixed frames", false);
    benchParse("small frames", true);
    benchTagState();
    return 0;
}
