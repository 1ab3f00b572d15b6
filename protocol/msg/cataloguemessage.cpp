#include "protocol/msg/cataloguemessage.h"

namespace qorv {
namespace qRti {
namespace user {

CatalogueMessage::CatalogueMessage(int type, const char *name)
{
    setMsgId(type);
    setName(QByteArray(name));
}

CatalogueMessage::CatalogueMessage(const msg::Message &message, int type, const char *name)
    : msg::Message(message)
{
    // The msgId in the received bytes wins when readMessage() decodes them.
    setMsgId(type);
    setName(QByteArray(name));
}

core::buffer::AbstractDataBuffer &CatalogueMessage::parameterBuffer()
{
    return *buffer();
}

} // namespace user
} // namespace qRti
} // namespace qorv
