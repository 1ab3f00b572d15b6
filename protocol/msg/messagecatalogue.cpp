/*
 * Maps message type ids to class names and to factories that build the typed class from a received
 * Message. Every lookup goes through entryFor, a binary search over the static table, so the table
 * must stay in ascending id order. messageClassName, typedMessage and typedDescription all use
 * that search, and messageTypeIds copies the ids in table order. A new class needs an entry at its
 * id position and a new count in the static_assert.
 */
#include "protocol/msg/messagecatalogue.h"

#include "protocol/msg/alarmmessages.h"
#include "protocol/msg/authmessages.h"
#include "protocol/msg/connectionmessages.h"
#include "protocol/msg/federationmessages.h"
#include "protocol/msg/filemessages.h"
#include "protocol/msg/jsondatamessage.h"
#include "protocol/msg/legacymessages.h"
#include "protocol/msg/querymessages.h"
#include "protocol/msg/tagmessages.h"

#include <algorithm>
#include <iterator>

namespace qorv {
namespace qRti {
namespace msg {

using namespace user;

namespace {

// One row per class: id is the class's Type constant, name its identifier as spelled in code, and
// decode builds that class from a Message.
struct CatalogueEntry {
    qint32 id;
    const char *name;
    std::unique_ptr<CatalogueMessage> (*decode)(const Message &);
};

// Only constructs T from the message; whether the parameters actually decoded is left to T's
// isDecoded().
template<typename T> std::unique_ptr<CatalogueMessage> decodeAs(const Message &message)
{
    return std::make_unique<T>(message);
}

// #Class stringizes the identifier, so the names messageClassName returns are exactly the class
// names listed here.
#define QORV_CATALOGUE_ENTRY(Class)                                                                \
    {                                                                                              \
        Class::Type, #Class, &decodeAs<Class>                                                      \
    }

// Sorted by id.
const CatalogueEntry catalogue[] = {
    QORV_CATALOGUE_ENTRY(FirstMessage),
    QORV_CATALOGUE_ENTRY(ClockUpdateMessage),
    QORV_CATALOGUE_ENTRY(ConnectionRequestMessage),
    QORV_CATALOGUE_ENTRY(ConnectionAcceptedMessage),
    QORV_CATALOGUE_ENTRY(ErrorInfoMessage),
    QORV_CATALOGUE_ENTRY(FederateConnectedMessage),
    QORV_CATALOGUE_ENTRY(FederateDisconnectedMessage),
    QORV_CATALOGUE_ENTRY(FederationInfoRequestMessage),
    QORV_CATALOGUE_ENTRY(FederationInfoResponseMessage),
    QORV_CATALOGUE_ENTRY(TestMessage),
    QORV_CATALOGUE_ENTRY(GenelDurumMessage),
    QORV_CATALOGUE_ENTRY(DepoDurumuMessage),
    QORV_CATALOGUE_ENTRY(TagStateMessage),
    QORV_CATALOGUE_ENTRY(TagRequestMessage),
    QORV_CATALOGUE_ENTRY(UserAuthRequestMessage),
    QORV_CATALOGUE_ENTRY(UserAuthAcceptMessage),
    QORV_CATALOGUE_ENTRY(ActiveAlarmsRequestMessage),
    QORV_CATALOGUE_ENTRY(ActiveAlarmsMessage),
    QORV_CATALOGUE_ENTRY(DataWriteRequestMessage),
    QORV_CATALOGUE_ENTRY(DataWriteAckMessage),
    QORV_CATALOGUE_ENTRY(TagTrendRequestMessage),
    QORV_CATALOGUE_ENTRY(TagTrendResponseMessage),
    QORV_CATALOGUE_ENTRY(RegisteredAlarmsRequestMessage),
    QORV_CATALOGUE_ENTRY(RegisteredAlarmsMessage),
    QORV_CATALOGUE_ENTRY(AcknowledgeAlarmMessage),
    QORV_CATALOGUE_ENTRY(ReporterAuthRequestMessage),
    QORV_CATALOGUE_ENTRY(ReporterAuthAcceptMessage),
    QORV_CATALOGUE_ENTRY(ReportRequestMessage),
    QORV_CATALOGUE_ENTRY(ReportResponseMessage),
    QORV_CATALOGUE_ENTRY(ProdatRequestMessage),
    QORV_CATALOGUE_ENTRY(ProdatResponseMessage),
    QORV_CATALOGUE_ENTRY(FileTransferMessage),
    QORV_CATALOGUE_ENTRY(DbqTextRequestMessage),
    QORV_CATALOGUE_ENTRY(DbqTextResponseMessage),
    QORV_CATALOGUE_ENTRY(PageRequestMessage),
    QORV_CATALOGUE_ENTRY(PageResponseMessage),
    QORV_CATALOGUE_ENTRY(FileRequestMessage),
    QORV_CATALOGUE_ENTRY(JsonDataMessage),
};

#undef QORV_CATALOGUE_ENTRY

// Pins the entry count only; neither the id order nor the absence of duplicate ids is checked
// here.
static_assert(std::size(catalogue) == 38, "the catalogue has 38 message classes");

// lower_bound finds the first entry whose id is not below msgId. An id falling between two entries
// lands on the larger one, and the equality test turns that into null; with equal ids the first
// row wins.
const CatalogueEntry *entryFor(qint32 msgId)
{
    const auto end = std::end(catalogue);
    const auto it = std::lower_bound(std::begin(catalogue), end, msgId,
        [](const CatalogueEntry &entry, qint32 id) { return entry.id < id; });
    return it != end && it->id == msgId ? it : nullptr;
}

} // namespace

QVector<qint32> messageTypeIds()
{
    QVector<qint32> ids;
    ids.reserve(int(std::size(catalogue)));
    for (const CatalogueEntry &entry : catalogue)
        ids.append(entry.id);
    return ids;
}

QString messageClassName(qint32 msgId)
{
    const CatalogueEntry *entry = entryFor(msgId);
    return entry ? QString::fromLatin1(entry->name) : QString();
}

// Null only for an id without an entry; a message whose parameters fail to decode still yields its
// typed object.
std::unique_ptr<CatalogueMessage> typedMessage(const Message &message)
{
    const CatalogueEntry *entry = entryFor(message.getMsgId());
    return entry ? entry->decode(message) : nullptr;
}

// The text comes back even when decoding failed, so callers that care must pass ok; a null typed
// message and isDecoded() false both give *ok false.
QString typedDescription(const Message &message, bool *ok)
{
    const std::unique_ptr<CatalogueMessage> typed = typedMessage(message);
    if (ok)
        *ok = typed && typed->isDecoded();
    return typed ? typed->toString() : QString();
}

} // namespace msg
} // namespace qRti
} // namespace qorv
