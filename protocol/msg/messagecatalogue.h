#pragma once

// The message catalogue by type id: names and typed decoding of received
// frames, for tools that show a stream and for code that dispatches on ids.

#include <QString>
#include <QVector>

#include <memory>

namespace qorv {
namespace qRti {
namespace user {
class CatalogueMessage;
}

namespace msg {

class Message;

// The 38 type ids, ascending.
QVector<qint32> messageTypeIds();

// "TagStateMessage" for 15 …; empty for ids without a class (5, 12, unknown).
QString messageClassName(qint32 msgId);

// A received message (filled by setBuffer, e.g. by MessageParser) decoded
// into its typed class, or null for an id without a class. Check isDecoded()
// on the result before trusting its fields.
std::unique_ptr<user::CatalogueMessage> typedMessage(const Message &message);

// toString() of the typed message. *ok (when given) is false when the id has
// no class or the parameters do not decode.
QString typedDescription(const Message &message, bool *ok = nullptr);

} // namespace msg
} // namespace qRti
} // namespace qorv
