#pragma once

// Turns a captured byte stream into one text line per frame:
// msgId, class name, senderId, receiverId, nodeId, time, transactionId and
// the message's own description, tab-separated. Frames of ids without a
// class show "unknown" as class name and no description.

#include "protocol/msg/messageparser.h"

#include <cstdio>

class FrameWriter {
public:
    explicit FrameWriter(std::FILE *out, bool utcTime);

    // Parses a chunk of the stream and writes the lines of the frames it completes.
    bool addData(const char *bytes, int length);

    qint64 frameCount() const { return mFrames; }
    const qorv::qRti::msg::MessageParser &parser() const { return mParser; }

    static QByteArray line(const qorv::qRti::msg::Message &m, bool utcTime);

private:
    qorv::qRti::msg::MessageParser mParser;
    qorv::qRti::msg::Message mMessage;
    std::FILE *mOut;
    bool mUtcTime;
    qint64 mFrames = 0;
};
