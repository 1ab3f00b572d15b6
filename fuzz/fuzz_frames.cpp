// Feeds arbitrary bytes to the stream parser the way a socket would, in
// chunks, under a small and a large frame limit, and decodes every frame it
// cuts into its typed message. Traps when a received frame does not
// re-encode to its own bytes, or when a typed message does not survive
// encoding and decoding.
//
// Input: a control byte (chunk size and limit), a type byte, then the
// stream. A type byte below 0x80 names a type of the catalogue (modulo their
// number) as which the first frames are decoded, whatever id they carry: the
// fuzzer then reaches every decoder with inputs shaped for another. From
// 0x80 on every frame is decoded as the type its id names.

#include "protocol/msg/cataloguemessage.h"
#include "protocol/msg/messagecatalogue.h"
#include "protocol/msg/messageparser.h"

#include <QByteArray>
#include <QLoggingCategory>

#include <cstddef>
#include <cstdint>
#include <memory>

using qorv::qRti::msg::Message;
using qorv::qRti::msg::MessageParser;
using qorv::qRti::msg::typedMessage;

namespace {

// Frames of an input decoded as the chosen type; the rest as their own.
constexpr int FramesAsChosenType = 2;

void checkTyped(const Message &generic)
{
    const auto typed = typedMessage(generic);
    if (!typed)
        return;
    typed->toString();
    if (!typed->isDecoded())
        return;
    // Decoding normalises (value blocks to 8 bytes, reserved fields, text to
    // UTF-8); from then on encoding and decoding must be a fixed point.
    const QByteArray once = typed->toFrame();
    Message again;
    again.setBuffer(once.constData(), once.size());
    const auto retyped = typedMessage(again);
    if (!retyped || !retyped->isDecoded() || retyped->toFrame() != once
        || retyped->toString() != typed->toString())
        __builtin_trap();
}

void checkAsType(const QByteArray &frame, qint32 id)
{
    QByteArray patched = frame;
    patched[5] = char(id & 0xff);
    patched[6] = char((id >> 8) & 0xff);
    Message m;
    m.setBuffer(patched.constData(), patched.size());
    checkTyped(m);
}

// chosenType: a type id, or -1 for the frame's own.
void checkFrame(const Message &received, qint32 chosenType)
{
    Message m(received);
    const QByteArray frame = m.toFrame();
    if (frame.size() < Message::MinMessageSize || frame.at(0) != Message::StartOfMessageCell
        || frame.at(frame.size() - 1) != Message::EndOfMessageCell)
        __builtin_trap();

    // Passed on after a header change, as the server does per connection,
    // the parameters must stay byte for byte.
    m.setNodeId(m.getNodeId());
    if (m.toFrame() != frame)
        __builtin_trap();

    if (chosenType >= 0)
        checkAsType(frame, chosenType);
    else
        checkTyped(received);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // Short fields are expected here; their debug lines would only slow the run.
    QLoggingCategory::setFilterRules(QStringLiteral("zd.protocol.*.debug=false"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const uint8_t control = data[0];
    const uint8_t typeByte = data[1];
    const char *stream = reinterpret_cast<const char *>(data + 2);
    const int length = int(size - 2);
    const int chunk = 1 + (control & 0x3f) * 23;
    static const QVector<qint32> ids = qorv::qRti::msg::messageTypeIds();
    const qint32 chosen = typeByte < 0x80 ? ids.at(typeByte % ids.size()) : -1;

    // Kept across runs: a fresh 1 MiB stream buffer per input would cost more
    // than the parsing.
    static MessageParser smallLimit(4096);
    static MessageParser largeLimit(Message::MaxMessageSize);
    MessageParser &parser = (control & 0x40) ? smallLimit : largeLimit;
    parser.clear();
    Message m;
    int frames = 0;
    for (int pos = 0; pos < length; pos += chunk) {
        if (!parser.addData(stream + pos, qMin(chunk, length - pos)))
            break;
        while (parser.nextMessage(m))
            checkFrame(m, frames++ < FramesAsChosenType ? chosen : -1);
        if (parser.error() != MessageParser::NoError)
            break;
    }
    return 0;
}
