#pragma once

// Live tag values: reads and writes.

#include "protocol/msg/cataloguemessage.h"

#include "core/records/records.h"

#include <QByteArray>
#include <QString>
#include <QVector>

namespace qorv {
namespace qRti {
namespace user {

// The server's answer to TagRequestMessage: one record per requested id, in
// request order. A record travels as tagId, typeFlags, counter, timestamp
// (i32 each) and its 8 value bytes as a block.
class TagStateMessage : public CatalogueMessage {
    QORV_CATALOGUE_MESSAGE(TagStateMessage, 15)
public:
    QVector<pEtiketItem_t> getTagData() const { return mTagData; }
    void setTagData(const QVector<pEtiketItem_t> &tagData) { mTagData = tagData; }

    QString toString() const override;

private:
    void readParameters() override;
    void writeParameters() override;

    QVector<pEtiketItem_t> mTagData;
};

class TagRequestMessage : public CatalogueMessage {
    QORV_CATALOGUE_MESSAGE(TagRequestMessage, 16)
public:
    QVector<qint32> getTagIds() const { return mTagIds; }
    void setTagIds(const QVector<qint32> &tagIds) { mTagIds = tagIds; }

    QString toString() const override;

private:
    void readParameters() override;
    void writeParameters() override;

    QVector<qint32> mTagIds;
};

// A value write: the 8 value bytes in the tag's own encoding.
class DataWriteRequestMessage : public CatalogueMessage {
    QORV_CATALOGUE_MESSAGE(DataWriteRequestMessage, 21)
public:
    qint32 getTagID() const { return mTagID; }
    void setTagID(qint32 tagID) { mTagID = tagID; }
    QByteArray getData() const { return mData; }
    // Stores a copy of the bytes.
    void setData(const char *bytes, int length);
    void setData(const QByteArray &bytes) { mData = bytes; }

    QString toString() const override;

private:
    void readParameters() override;
    void writeParameters() override;

    qint32 mTagID = 0;
    QByteArray mData;
};

class DataWriteAckMessage : public CatalogueMessage {
    QORV_CATALOGUE_MESSAGE(DataWriteAckMessage, 22)
public:
    QString toString() const override;

private:
    void readParameters() override { }
    void writeParameters() override { }
};

} // namespace user
} // namespace qRti
} // namespace qorv
