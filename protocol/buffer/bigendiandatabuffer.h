#pragma once

#include "protocol/buffer/abstractdatabuffer.h"

namespace qorv {
namespace core {
namespace buffer {

// Multi-byte values stored most significant byte first.
class BigEndianDataBuffer : public AbstractDataBuffer {
public:
    explicit BigEndianDataBuffer(int capacity);

    bool isLittleEndian() const override { return false; }
    qint16 getShort(int pos) const override;
    qint32 getInt(int pos) const override;
    qint64 getLong(int pos) const override;
    void setShort(int pos, int v) override;
    void setInt(int pos, qint32 v) override;
    void setLong(int pos, qint64 v) override;
};

} // namespace buffer
} // namespace core
} // namespace qorv
