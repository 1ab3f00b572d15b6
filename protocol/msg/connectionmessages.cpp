/*
 * Encodes and decodes the connection set-up messages: the greeting, the keep-alive, the connection
 * request and acceptance, and error reports. Each readParameters reads the fields in the order its
 * writeParameters writes them. It marks the message decoded only when every read fit.
 */
#include "protocol/msg/connectionmessages.h"

#include "protocol/msg/parametercodec.h"

namespace qorv {
namespace qRti {
namespace user {

using msg::ParameterReader;
using msg::ParameterWriter;

QORV_DEFINE_CATALOGUE_MESSAGE(FirstMessage)

QString FirstMessage::toString() const
{
    return QStringLiteral("FedIP: ") + mFedIP;
}

void FirstMessage::readParameters()
{
    ParameterReader r(parameterBuffer());
    mFedIP = r.str();
    setDecoded(r.ok());
}

void FirstMessage::writeParameters()
{
    ParameterWriter(parameterBuffer()).str(mFedIP);
}

// ClockUpdateMessage defines no toString of its own and carries only the project version.
QORV_DEFINE_CATALOGUE_MESSAGE(ClockUpdateMessage)

void ClockUpdateMessage::readParameters()
{
    ParameterReader r(parameterBuffer());
    // The unsigned version travels as a signed i64 and is cast back bit for bit.
    mProjectVersion = quint64(r.i64());
    setDecoded(r.ok());
}

void ClockUpdateMessage::writeParameters()
{
    ParameterWriter(parameterBuffer()).i64(qint64(mProjectVersion));
}

QORV_DEFINE_CATALOGUE_MESSAGE(ConnectionRequestMessage)

QString ConnectionRequestMessage::toString() const
{
    return QStringLiteral("FedTypeId: ") + QString::number(mFedTypeId)
        + QStringLiteral(", FedKitId: ") + QString::number(mFedKitId);
}

void ConnectionRequestMessage::readParameters()
{
    ParameterReader r(parameterBuffer());
    // Three bytes in all: an i8 type id followed by an i16 kit id.
    mFedTypeId = r.i8();
    mFedKitId = r.i16();
    setDecoded(r.ok());
}

void ConnectionRequestMessage::writeParameters()
{
    ParameterWriter w(parameterBuffer());
    w.i8(mFedTypeId);
    w.i16(mFedKitId);
}

QORV_DEFINE_CATALOGUE_MESSAGE(ConnectionAcceptedMessage)

QString ConnectionAcceptedMessage::toString() const
{
    return QStringLiteral("FedId: ") + QString::number(mFedId);
}

void ConnectionAcceptedMessage::readParameters()
{
    ParameterReader r(parameterBuffer());
    // Three i16 values come before the project name. A frame too short for any of them leaves
    // decoded false.
    mFedId = r.i16();
    mQorvApiVersion = r.i16();
    mServerVersion = r.i16();
    mProjectName = r.str();
    setDecoded(r.ok());
}

void ConnectionAcceptedMessage::writeParameters()
{
    ParameterWriter w(parameterBuffer());
    w.i16(mFedId);
    w.i16(mQorvApiVersion);
    w.i16(mServerVersion);
    w.str(mProjectName);
}

QORV_DEFINE_CATALOGUE_MESSAGE(ErrorInfoMessage)

QString ErrorInfoMessage::toString() const
{
    return QStringLiteral("ErrorTypeID: ") + QString::number(mErrorTypeID)
        + QStringLiteral(", ErrorInfoID: ") + QString::number(mErrorInfoID);
}

void ErrorInfoMessage::readParameters()
{
    ParameterReader r(parameterBuffer());
    // Two single-byte codes, read in the order they are written.
    mErrorTypeID = r.i8();
    mErrorInfoID = r.i8();
    setDecoded(r.ok());
}

void ErrorInfoMessage::writeParameters()
{
    ParameterWriter w(parameterBuffer());
    w.i8(mErrorTypeID);
    w.i8(mErrorInfoID);
}

} // namespace user
} // namespace qRti
} // namespace qorv
