// Feeds arbitrary bytes to the stream parser the way a socket would, in
// chunks, under a small and a large frame limit, and decodes every frame it
// cuts. Traps when a received frame does not re-encode to its own bytes.
//
// Input: one control byte (chunk size and limit), then the stream.

#include "protocol/msg/messageparser.h"

#include <QByteArray>
#include <QLoggingCategory>

#include <cstddef>
#include <cstdint>

using qorv::qRti::msg::Message;
using qorv::qRti::msg::MessageParser;

namespace {

void checkFrame(const Message &received)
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
    if (size < 1)
        return 0;
    const uint8_t control = data[0];
    const char *stream = reinterpret_cast<const char *>(data + 1);
    const int length = int(size - 1);
    const int chunk = 1 + (control & 0x3f) * 23;

    // Kept across runs: a fresh 1 MiB stream buffer per input would cost more
    // than the parsing.
    static MessageParser smallLimit(4096);
    static MessageParser largeLimit(Message::MaxMessageSize);
    MessageParser &parser = (control & 0x40) ? smallLimit : largeLimit;
    parser.clear();
    Message m;
    for (int pos = 0; pos < length; pos += chunk) {
        if (!parser.addData(stream + pos, qMin(chunk, length - pos)))
            break;
        while (parser.nextMessage(m))
            checkFrame(m);
        if (parser.error() != MessageParser::NoError)
            break;
    }
    return 0;
}
