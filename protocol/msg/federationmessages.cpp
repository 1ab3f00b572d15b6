/*
 * Encodes and decodes the messages that announce federates joining and leaving, and the server's
 * listing of all federates. The single-federate messages carry scalars. The response carries five
 * parallel arrays, filled by the Count setters and then the indexed setters. Its readParameters
 * replaces all five arrays from the buffer in the order writeParameters emits them. Nothing here
 * ties the five array lengths together, because each array is written and read separately.
 */
#include "protocol/msg/federationmessages.h"

#include "protocol/msg/parametercodec.h"

namespace qorv {
namespace qRti {
namespace user {

using msg::braced;
using msg::joinedBytes;
using msg::joinedNumbers;
using msg::ParameterReader;
using msg::ParameterWriter;
using msg::resizeArray;
using msg::setArrayItem;

QORV_DEFINE_CATALOGUE_MESSAGE(FederateConnectedMessage)

QString FederateConnectedMessage::toString() const
{
    return QStringLiteral("FedNodeId: ") + QString::number(mFedNodeId)
        + QStringLiteral(", FedTypeId: ") + QString::number(mFedTypeId)
        + QStringLiteral(", FedId: ") + QString::number(mFedId) + QStringLiteral(", FedKitId: ")
        + QString::number(mFedKitId) + QStringLiteral(", FedIP: ") + mFedIP;
}

void FederateConnectedMessage::readParameters()
{
    ParameterReader r(parameterBuffer());
    mFedNodeId = r.i32();
    // The type id comes before the fed id here. FederateDisconnectedMessage uses the opposite
    // order, so the two classes cannot share one layout.
    mFedTypeId = r.i8();
    mFedId = r.i16();
    mFedKitId = r.i16();
    mFedIP = r.str();
    setDecoded(r.ok());
}

void FederateConnectedMessage::writeParameters()
{
    ParameterWriter w(parameterBuffer());
    w.i32(mFedNodeId);
    w.i8(mFedTypeId);
    w.i16(mFedId);
    w.i16(mFedKitId);
    w.str(mFedIP);
}

QORV_DEFINE_CATALOGUE_MESSAGE(FederateDisconnectedMessage)

QString FederateDisconnectedMessage::toString() const
{
    return QStringLiteral("FedNodeId: ") + QString::number(mFedNodeId) + QStringLiteral(", FedId: ")
        + QString::number(mFedId) + QStringLiteral(", FedTypeId: ") + QString::number(mFedTypeId)
        + QStringLiteral(", FedKitId: ") + QString::number(mFedKitId);
}

void FederateDisconnectedMessage::readParameters()
{
    ParameterReader r(parameterBuffer());
    mFedNodeId = r.i32();
    // The fed id comes before the type id, unlike in FederateConnectedMessage. Reader and writer
    // must both keep this order.
    mFedId = r.i16();
    mFedTypeId = r.i8();
    mFedKitId = r.i16();
    setDecoded(r.ok());
}

void FederateDisconnectedMessage::writeParameters()
{
    ParameterWriter w(parameterBuffer());
    w.i32(mFedNodeId);
    w.i16(mFedId);
    w.i8(mFedTypeId);
    w.i16(mFedKitId);
}

QORV_DEFINE_CATALOGUE_MESSAGE(FederationInfoRequestMessage)

QORV_DEFINE_CATALOGUE_MESSAGE(FederationInfoResponseMessage)

void FederationInfoResponseMessage::setFedNodeIdCount(int count)
{
    // Sets the array length before setFedNodeId fills items by index.
    resizeArray(mFedNodeId, count);
}

void FederationInfoResponseMessage::setFedNodeId(int i, qint32 id)
{
    setArrayItem(mFedNodeId, i, id);
}

void FederationInfoResponseMessage::setFedTypeIdCount(int count)
{
    resizeArray(mFedTypeId, count);
}

void FederationInfoResponseMessage::setFedTypeId(int i, qint8 id)
{
    // Type ids are kept as raw bytes in a block, so each qint8 is stored as a char.
    setArrayItem(mFedTypeId, i, char(id));
}

void FederationInfoResponseMessage::setFedIdCount(int count)
{
    resizeArray(mFedId, count);
}

void FederationInfoResponseMessage::setFedId(int i, qint16 id)
{
    setArrayItem(mFedId, i, id);
}

void FederationInfoResponseMessage::setFedKitIdCount(int count)
{
    resizeArray(mFedKitId, count);
}

void FederationInfoResponseMessage::setFedKitId(int i, qint16 id)
{
    setArrayItem(mFedKitId, i, id);
}

void FederationInfoResponseMessage::setFedIPCount(int count)
{
    resizeArray(mFedIP, count);
}

void FederationInfoResponseMessage::setFedIP(int i, const QString &ip)
{
    setArrayItem(mFedIP, i, ip);
}

QString FederationInfoResponseMessage::toString() const
{
    // Each array is joined with commas inside braces. The type ids go through joinedBytes because
    // they are a byte block.
    return QStringLiteral("FedNodeId: ") + braced(joinedNumbers(mFedNodeId))
        + QStringLiteral(", FedTypeId: ") + braced(joinedBytes(mFedTypeId))
        + QStringLiteral(", FedId: ") + braced(joinedNumbers(mFedId))
        + QStringLiteral(", FedKitId: ") + braced(joinedNumbers(mFedKitId))
        + QStringLiteral(", FedIP: ") + braced(mFedIP.join(QLatin1Char(',')));
}

void FederationInfoResponseMessage::deallocate()
{
    mFedNodeId.clear();
    mFedTypeId.clear();
    mFedId.clear();
    mFedKitId.clear();
    mFedIP.clear();
}

void FederationInfoResponseMessage::readParameters()
{
    // Empties all five arrays before decoding starts.
    deallocate();
    ParameterReader r(parameterBuffer());
    mFedNodeId = r.i32Array();
    mFedTypeId = r.block();
    mFedId = r.i16Array();
    mFedKitId = r.i16Array();
    mFedIP = r.strArray();
    setDecoded(r.ok());
}

void FederationInfoResponseMessage::writeParameters()
{
    ParameterWriter w(parameterBuffer());
    w.i32Array(mFedNodeId);
    // The type ids go out as one byte block, which matches r.block() in readParameters.
    w.block(mFedTypeId);
    w.i16Array(mFedId);
    w.i16Array(mFedKitId);
    w.strArray(mFedIP);
}

} // namespace user
} // namespace qRti
} // namespace qorv
