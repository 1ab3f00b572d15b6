#include "protocol/msg/tagmessages.h"

#include "protocol/msg/parametercodec.h"

#include <cstring>

namespace qorv {
namespace qRti {
namespace user {

using msg::ParameterReader;
using msg::ParameterWriter;

namespace {

constexpr int ValueBytes = int(sizeof(pEtiketItem_t::value));
// Four i32 and the block length.
constexpr int MinTagRecordBytes = 4 * 4 + 2;
// Four i32, the block length and the 8 value bytes.
constexpr int TagRecordBytes = MinTagRecordBytes + ValueBytes;

} // namespace

QORV_DEFINE_CATALOGUE_MESSAGE(TagStateMessage)

QString TagStateMessage::toString() const
{
    return QStringLiteral("Tags Count: ") + QString::number(mTagData.size());
}

void TagStateMessage::readParameters()
{
    mTagData.clear();
    ParameterReader r(parameterBuffer());
    const int count = r.listCount(MinTagRecordBytes);
    if (count > 0)
        mTagData.reserve(count);
    for (int i = 0; i < count && r.ok(); ++i) {
        pEtiketItem_t item;
        item.tagId = r.i32();
        item.typeFlags = quint32(r.i32());
        item.counter = r.i32();
        item.timestamp = quint32(r.i32());
        // A block of another length than 8 gives at most 8 bytes, the rest 0.
        r.block(reinterpret_cast<char *>(item.value), ValueBytes);
        mTagData.append(item);
    }
    setDecoded(r.ok());
}

void TagStateMessage::writeParameters()
{
    ParameterWriter w(parameterBuffer());
    w.i32(mTagData.size());
    w.reserve(qint64(mTagData.size()) * TagRecordBytes);
    for (const pEtiketItem_t &item : qAsConst(mTagData)) {
        w.i32(item.tagId);
        w.i32(qint32(item.typeFlags));
        w.i32(item.counter);
        w.i32(qint32(item.timestamp));
        w.block(reinterpret_cast<const char *>(item.value), ValueBytes);
    }
}

QORV_DEFINE_CATALOGUE_MESSAGE(TagRequestMessage)

QString TagRequestMessage::toString() const
{
    return QStringLiteral("Tags Count: ") + QString::number(mTagIds.size());
}

void TagRequestMessage::readParameters()
{
    mTagIds.clear();
    ParameterReader r(parameterBuffer());
    const int count = r.listCount(4);
    if (count > 0)
        mTagIds.reserve(count);
    for (int i = 0; i < count && r.ok(); ++i)
        mTagIds.append(r.i32());
    setDecoded(r.ok());
}

void TagRequestMessage::writeParameters()
{
    ParameterWriter w(parameterBuffer());
    w.i32(mTagIds.size());
    for (qint32 id : qAsConst(mTagIds))
        w.i32(id);
}

QORV_DEFINE_CATALOGUE_MESSAGE(DataWriteRequestMessage)

void DataWriteRequestMessage::setData(const char *bytes, int length)
{
    mData = bytes && length > 0 ? QByteArray(bytes, length) : QByteArray();
}

QString DataWriteRequestMessage::toString() const
{
    return QStringLiteral("TagID: ") + QString::number(mTagID);
}

void DataWriteRequestMessage::readParameters()
{
    ParameterReader r(parameterBuffer());
    mTagID = r.i32();
    mData = r.block();
    setDecoded(r.ok());
}

void DataWriteRequestMessage::writeParameters()
{
    ParameterWriter w(parameterBuffer());
    w.i32(mTagID);
    w.block(mData);
}

QORV_DEFINE_CATALOGUE_MESSAGE(DataWriteAckMessage)

QString DataWriteAckMessage::toString() const
{
    return QStringLiteral("TransNumber: ");
}

} // namespace user
} // namespace qRti
} // namespace qorv
