/*
 * Encodes and decodes the live-tag messages: tag state records, requested tag ids, and a value
 * write made of an id and a byte block. The record and id lists take a bulk path. On read, peek()
 * exposes the bytes, they are converted in the buffer's byte order, and skip() steps past them; on
 * write, claim() reserves the space and the values are stored straight into it. This replaces one
 * reader or writer call per field. A record has four i32 at offsets 0, 4, 8 and 12, a 16-bit block
 * length at 16, and the value bytes from 18. A state record whose block length differs from the
 * value size is read field by field instead.
 */
#include "protocol/msg/tagmessages.h"

#include "protocol/msg/parametercodec.h"

#include <QtEndian>

#include <cstring>
#include <limits>

namespace qorv {
namespace qRti {
namespace user {

using msg::ParameterReader;
using msg::ParameterWriter;

namespace {

// With an 8-byte value, a full record is 4 * 4 + 2 + 8 = 26 bytes, and the minimum checked against
// the count is 18, a record whose block is empty.
constexpr int ValueBytes = int(sizeof(pEtiketItem_t::value));
// Four i32 and the block length.
constexpr int MinTagRecordBytes = 4 * 4 + 2;
// Four i32, the block length and the 8 value bytes.
constexpr int TagRecordBytes = MinTagRecordBytes + ValueBytes;

// One record in place: a read of 1024 tags is one answer of 26 KB, encoded
// and decoded for every read of every client.
template<bool Little> void putRecord(const pEtiketItem_t &item, char *out)
{
    // Little is a template argument, so each instantiation uses one byte order, and the choice
    // costs nothing per record.
    const auto put32
        = [](qint32 v, char *at) { Little ? qToLittleEndian(v, at) : qToBigEndian(v, at); };
    put32(item.tagId, out);
    put32(qint32(item.typeFlags), out + 4);
    put32(item.counter, out + 8);
    put32(qint32(item.timestamp), out + 12);
    // The length is always ValueBytes, so every record written here takes the fast path of
    // getRecord() when read.
    const qint16 length = ValueBytes;
    Little ? qToLittleEndian(length, out + 16) : qToBigEndian(length, out + 16);
    std::memcpy(out + 18, item.value, ValueBytes);
}

template<bool Little> qint32 get32(const char *at)
{
    return Little ? qFromLittleEndian<qint32>(at) : qFromBigEndian<qint32>(at);
}

// False when the record's block is not exactly the 8 value bytes; the
// caller reads such a record field by field.
template<bool Little> bool getRecord(const char *in, pEtiketItem_t &item)
{
    // The length is checked before any field is read, so on false the item is untouched and the
    // reader has not moved.
    const qint16 length
        = Little ? qFromLittleEndian<qint16>(in + 16) : qFromBigEndian<qint16>(in + 16);
    if (length != ValueBytes)
        return false;
    item.tagId = get32<Little>(in);
    item.typeFlags = quint32(get32<Little>(in + 4));
    item.counter = get32<Little>(in + 8);
    item.timestamp = quint32(get32<Little>(in + 12));
    std::memcpy(item.value, in + 18, ValueBytes);
    return true;
}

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
    // Counts are checked against the 18-byte minimum, not 26, because a record with a shorter
    // block is still valid.
    const int count = r.listCount(MinTagRecordBytes);
    if (count > 0)
        mTagData.reserve(count);
    // The byte order is asked once, outside the loop.
    const bool little = r.isLittleEndian();
    for (int i = 0; i < count && r.ok(); ++i) {
        pEtiketItem_t item;
        // A null peek and a wrong block length both fall through to the field-by-field reads
        // below.
        if (const char *in = r.peek(TagRecordBytes)) {
            if (little ? getRecord<true>(in, item) : getRecord<false>(in, item)) {
                // The skip happens only after a successful getRecord(), so the fallback starts at
                // the record's first byte.
                r.skip(TagRecordBytes);
                mTagData.append(item);
                continue;
            }
        }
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
    // Computed in 64 bits so the product cannot overflow before the limit check; 1024 tags give
    // 1024 * 26 = 26624 bytes.
    const qint64 bytes = qint64(mTagData.size()) * TagRecordBytes;
    // A buffer that cannot grow has logged why; the frame is short then.
    char *out = bytes <= std::numeric_limits<int>::max() / 2 ? w.claim(int(bytes)) : nullptr;
    if (!out)
        return;
    const bool little = w.isLittleEndian();
    for (const pEtiketItem_t &item : qAsConst(mTagData)) {
        // Each record is written straight into the claimed space, advancing by 26 bytes.
        little ? putRecord<true>(item, out) : putRecord<false>(item, out);
        out += TagRecordBytes;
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
    // Each id takes 4 bytes, so the count is checked with an entry size of 4.
    const int count = r.listCount(4);
    // An empty or rejected count leaves no ids, and success is then decided by r.ok() alone.
    if (count <= 0) {
        setDecoded(r.ok());
        return;
    }
    // listCount() made sure the ids are all there.
    const char *in = r.peek(count * 4);
    // A failed peek marks the message undecoded without reading any id.
    if (!in) {
        setDecoded(false);
        return;
    }
    // Resizing once and filling through data() converts every id without one append per id.
    mTagIds.resize(count);
    qint32 *ids = mTagIds.data();
    if (r.isLittleEndian()) {
        for (int i = 0; i < count; ++i)
            ids[i] = qFromLittleEndian<qint32>(in + 4 * i);
    } else {
        for (int i = 0; i < count; ++i)
            ids[i] = qFromBigEndian<qint32>(in + 4 * i);
    }
    // A single skip moves past all count * 4 id bytes after they have been converted.
    r.skip(count * 4);
    setDecoded(r.ok());
}

void TagRequestMessage::writeParameters()
{
    ParameterWriter w(parameterBuffer());
    const int count = mTagIds.size();
    w.i32(count);
    // The limit keeps count * 4 at no more than half the int range, so the claimed size cannot
    // overflow.
    char *out = count <= std::numeric_limits<int>::max() / 8 ? w.claim(count * 4) : nullptr;
    if (!out)
        return;
    const bool little = w.isLittleEndian();
    for (int i = 0; i < count; ++i) {
        little ? qToLittleEndian(mTagIds.at(i), out + 4 * i)
               : qToBigEndian(mTagIds.at(i), out + 4 * i);
    }
}

QORV_DEFINE_CATALOGUE_MESSAGE(DataWriteRequestMessage)

void DataWriteRequestMessage::setData(const char *bytes, int length)
{
    // A null pointer or a length of zero or less stores an empty array, so nothing is copied from
    // a null pointer.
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
    // The block is taken at whatever length it carries.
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
