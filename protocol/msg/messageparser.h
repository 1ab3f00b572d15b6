#pragma once

// Cuts a byte stream into frames. One parser per connection; feed it every
// received chunk with addData() and then loop while (nextMessage(m)).
//
// Garbage before a frame, and a start cell whose length cannot belong to a
// frame (negative, too short for a header, or a wrong end cell), is skipped.
// A frame is never cut from bytes that have not arrived, and nothing is
// allocated for bytes a peer only announces. A frame larger than the
// parser's limit stops it: error() turns FrameTooLarge, and the owner is
// expected to close that connection.

#include "protocol/msg/message.h"

#include <memory>

class QIODevice;

namespace qorv {
namespace core {
namespace buffer {
class LittleEndianDataBuffer;
}
} // namespace core

namespace qRti {
namespace msg {

class MessageParser {
public:
    enum Error {
        NoError,
        FrameTooLarge, // a frame announced more than maxFrameSize() bytes
        OutOfMemory, // the stream buffer could not grow
    };

    // Frames from clients: large enough for any request, small enough that
    // an announced 2 GiB frame cannot make the server buffer gigabytes.
    static constexpr int ClientFrameLimit = 16 * 1024 * 1024;
    // Enough for the usual answer of a few tens of KB; a server keeps one
    // parser per client, so this is memory per connection.
    static constexpr int InitialBufferSize = 0x10000;
    // Consumed bytes are moved out once more than this has been read.
    static constexpr int CompactThreshold = 0x8000;

    // maxFrameSize bounds the whole frame, start and end cells included.
    explicit MessageParser(int maxFrameSize = Message::MaxMessageSize);
    ~MessageParser();
    MessageParser(const MessageParser &) = delete;
    MessageParser &operator=(const MessageParser &) = delete;

    // False when the bytes were not taken: the parser is in error.
    bool addData(const char *bytes, int length);
    // Reads all the device has straight into the stream buffer (no copy in
    // between). Returns the bytes read, or -1 when the parser is in error or
    // its buffer cannot grow.
    qint64 readFrom(QIODevice &device);
    bool nextMessage(Message &out);

    Error error() const { return mError; }
    // Size the rejected frame announced (start and end cells included).
    qint64 rejectedFrameSize() const { return mRejectedFrameSize; }
    int maxFrameSize() const { return mMaxFrameSize; }
    // Bytes skipped as garbage since construction.
    qint64 skippedBytes() const { return mSkippedBytes; }
    // Received bytes not yet delivered as a frame or skipped.
    int bufferedBytes() const;
    // Forgets buffered bytes and any error.
    void clear();

private:
    void skip(int n);
    // Room for n more bytes at the end of the stream buffer.
    bool makeRoom(int n);
    void compact();

    std::unique_ptr<core::buffer::LittleEndianDataBuffer> mBuffer;
    int mMaxFrameSize;
    Error mError = NoError;
    qint64 mRejectedFrameSize = 0;
    qint64 mSkippedBytes = 0;
};

} // namespace msg
} // namespace qRti
} // namespace qorv
