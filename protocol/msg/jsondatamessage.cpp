/*
 * Encodes a JsonDataMessage as its jsonMsgId followed by the JSON text, decodes them back in that
 * order, and passes the reader's final state to setDecoded.
 */
#include "protocol/msg/jsondatamessage.h"

#include "protocol/msg/parametercodec.h"

namespace qorv {
namespace qRti {
namespace user {

QORV_DEFINE_CATALOGUE_MESSAGE(JsonDataMessage)

QString JsonDataMessage::toString() const
{
    return QStringLiteral("mJsonMsgId: ") + QString::number(mJsonMsgId)
        + QStringLiteral(", mJsonData: ") + mJsonData;
}

void JsonDataMessage::readParameters()
{
    msg::ParameterReader r(parameterBuffer());
    mJsonMsgId = r.i32();
    mJsonData = r.str();
    setDecoded(r.ok());
}

void JsonDataMessage::writeParameters()
{
    msg::ParameterWriter w(parameterBuffer());
    w.i32(mJsonMsgId);
    w.str(mJsonData);
}

} // namespace user
} // namespace qRti
} // namespace qorv
