/*
 * Declares four catalogue messages about federates. A connect notice and a disconnect notice each
 * name one federate by node, type, federate and kit ids, and the connect notice also carries its
 * address. An info request has no fields of its own, and its response lists every federate in
 * parallel arrays. Each type with data pairs plain accessors with private readParameters and
 * writeParameters overrides, which the base message calls to decode and encode the parameter
 * bytes. The types are numbered 7 to 10 through the catalogue macro.
 */
#pragma once

// Federation bookkeeping of the wire vocabulary; the server neither sends
// nor handles these.

#include "protocol/msg/cataloguemessage.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

namespace qorv {
namespace qRti {
namespace user {

// All ids default to 0 and the address to empty, so a message encoded before any setter runs
// carries zeros.
class FederateConnectedMessage : public CatalogueMessage {
    QORV_CATALOGUE_MESSAGE(FederateConnectedMessage, 7)
public:
    qint32 getFedNodeId() const { return mFedNodeId; }
    void setFedNodeId(qint32 id) { mFedNodeId = id; }
    qint8 getFedTypeId() const { return mFedTypeId; }
    void setFedTypeId(qint8 id) { mFedTypeId = id; }
    qint16 getFedId() const { return mFedId; }
    void setFedId(qint16 id) { mFedId = id; }
    qint16 getFedKitId() const { return mFedKitId; }
    void setFedKitId(qint16 id) { mFedKitId = id; }
    QString getFedIP() const { return mFedIP; }
    void setFedIP(const QString &ip) { mFedIP = ip; }

    QString toString() const override;

private:
    void readParameters() override;
    void writeParameters() override;

    qint32 mFedNodeId = 0;
    qint8 mFedTypeId = 0;
    qint16 mFedId = 0;
    qint16 mFedKitId = 0;
    QString mFedIP;
};

// Carries the same four ids as FederateConnectedMessage but no address.
class FederateDisconnectedMessage : public CatalogueMessage {
    QORV_CATALOGUE_MESSAGE(FederateDisconnectedMessage, 8)
public:
    qint32 getFedNodeId() const { return mFedNodeId; }
    void setFedNodeId(qint32 id) { mFedNodeId = id; }
    qint16 getFedId() const { return mFedId; }
    void setFedId(qint16 id) { mFedId = id; }
    qint8 getFedTypeId() const { return mFedTypeId; }
    void setFedTypeId(qint8 id) { mFedTypeId = id; }
    qint16 getFedKitId() const { return mFedKitId; }
    void setFedKitId(qint16 id) { mFedKitId = id; }

    QString toString() const override;

private:
    void readParameters() override;
    void writeParameters() override;

    qint32 mFedNodeId = 0;
    qint16 mFedId = 0;
    qint8 mFedTypeId = 0;
    qint16 mFedKitId = 0;
};

// Declares no fields and no parameter overrides of its own; the request is the message itself.
class FederationInfoRequestMessage : public CatalogueMessage {
    QORV_CATALOGUE_MESSAGE(FederationInfoRequestMessage, 9)
};

// Five parallel arrays, one entry per federate. The count setters size an
// array (new entries are 0 or empty); indexed access outside it reads 0 or
// empty and writes nothing.
class FederationInfoResponseMessage : public CatalogueMessage {
    QORV_CATALOGUE_MESSAGE(FederationInfoResponseMessage, 10)
public:
    // Each count has its own setter, so nothing here keeps the five arrays the same length; set
    // all five counts to the same value before filling them, so that index i names one federate in
    // every array.
    int getFedNodeIdCount() const { return mFedNodeId.size(); }
    void setFedNodeIdCount(int count);
    qint32 getFedNodeId(int i) const { return mFedNodeId.value(i); }
    void setFedNodeId(int i, qint32 id);

    int getFedTypeIdCount() const { return mFedTypeId.size(); }
    void setFedTypeIdCount(int count);
    qint8 getFedTypeId(int i) const
    {
        // mFedTypeId is a QByteArray and at() needs a valid index, so the range is tested first;
        // the char is cast back to qint8, so negative ids stay negative.
        return i >= 0 && i < mFedTypeId.size() ? qint8(mFedTypeId.at(i)) : qint8(0);
    }
    void setFedTypeId(int i, qint8 id);

    int getFedIdCount() const { return mFedId.size(); }
    void setFedIdCount(int count);
    qint16 getFedId(int i) const { return mFedId.value(i); }
    void setFedId(int i, qint16 id);

    int getFedKitIdCount() const { return mFedKitId.size(); }
    void setFedKitIdCount(int count);
    qint16 getFedKitId(int i) const { return mFedKitId.value(i); }
    void setFedKitId(int i, qint16 id);

    int getFedIPCount() const { return mFedIP.size(); }
    void setFedIPCount(int count);
    QString getFedIP(int i) const { return mFedIP.value(i); }
    void setFedIP(int i, const QString &ip);

    QString toString() const override;

private:
    void readParameters() override;
    void writeParameters() override;
    void deallocate();

    QVector<qint32> mFedNodeId;
    // One char per federate type id, unlike the QVector members beside it.
    QByteArray mFedTypeId;
    QVector<qint16> mFedId;
    QVector<qint16> mFedKitId;
    QStringList mFedIP;
};

} // namespace user
} // namespace qRti
} // namespace qorv
