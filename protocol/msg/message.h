#pragma once

// The frame every message travels in, and the base of every message type:
//
//   0x13 | length i32 | msgId i16 | senderId i16 | receiverId i16 |
//   nodeId i32 | time i64 | transactionId i64 | parameters | 0xEC
//
// little-endian; length counts every byte between the length field and the
// end cell. The encoding is cached: setters of header fields invalidate it.
// A message built from received bytes (setBuffer) keeps them, so a type this
// program does not model is passed on byte for byte.

#include <QByteArray>
#include <QMetaType>
#include <QString>

#include <memory>

namespace qorv {
namespace core {
namespace buffer {
class AbstractDataBuffer;
}
} // namespace core

namespace qRti {
namespace msg {

class Message {
public:
    static const char StartOfMessageCell; // 0x13
    static const char EndOfMessageCell; // 0xEC
    static constexpr int SizeOfMsgFrame = 6; // start cell, length field, end cell
    static constexpr int SizeOfMsgDataFrame = 26; // header bytes after the length field
    static constexpr int SizeOfAllFrame = 32;
    static constexpr int MinMessageSize = 32;
    static constexpr int MaxMessageSize = 2147483647;
    // Offsets in the frame.
    static constexpr int LengthOffset = 1;
    static constexpr int HeaderOffset = 5;
    static constexpr int ParametersOffset = 31;

    Message();
    Message(const Message &other);
    Message &operator=(const Message &other);
    virtual ~Message();

    virtual QString toString() const;

    int getMsgId() const { return mMsgId; }
    int getSenderId() const { return mSenderId; }
    int getReceiverId() const { return mReceiverId; }
    int getNodeId() const { return mNodeId; }
    qint64 getTime() const { return mTime; }
    qint64 getTransactionId() const { return mTransactionId; }
    QByteArray getName() const { return mName; }
    bool isPeriodic() const { return mPeriodic; }
    bool isEncoded() const { return mEncoded; }

    void setMsgId(int msgId);
    void setSenderId(int senderId);
    void setReceiverId(int receiverId);
    void setNodeId(int nodeId);
    void setTime(qint64 time);
    void setTransactionId(qint64 transactionId);

    // The complete encoded frame (encoding it first when needed). The pointer
    // stays valid until the message is changed or encoded again.
    const char *getBuffer();
    int getBufferSize();
    // A copy of the complete encoded frame.
    QByteArray toFrame();

    // Takes a whole frame: decodes the header, keeps the parameter bytes raw.
    void setBuffer(const char *bytes, int length);

    // "Bytes{" + the frame bytes after the start cell in hexadecimal + "}".
    QString toBytes();

protected:
    void setName(const QByteArray &name) { mName = name; }
    void setPeriodic(bool periodic) { mPeriodic = periodic; }
    // The buffer a type reads its parameters from and writes them to.
    core::buffer::AbstractDataBuffer *buffer() const { return mBuffer.get(); }

    // Decodes the header again from the buffer, then the parameters.
    void readMessage();
    void writeMessage();
    // Keeps the parameter bytes already in the buffer (none for a fresh message).
    virtual void writeParameters();
    virtual void readParameters();

private:
    void readHeader();

    int mMsgId = -1;
    int mSenderId = -1;
    int mReceiverId = -1;
    int mNodeId = -1;
    qint64 mTime = -1;
    qint64 mTransactionId = -1;
    QByteArray mName;
    bool mPeriodic = false;
    bool mEncoded = false;
    std::unique_ptr<core::buffer::AbstractDataBuffer> mBuffer;
};

} // namespace msg
} // namespace qRti
} // namespace qorv

Q_DECLARE_METATYPE(qorv::qRti::msg::Message)
