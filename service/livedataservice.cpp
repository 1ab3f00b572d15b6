/*
 * Serves live tag reads and writes for logged-in clients against the shared memory segment.
 * handleTagRequest decodes the request and caps its id list. It fills the records through
 * clientRecords, which applies each tag's formula and blanks values the user may not read, then
 * answers through Comm. Binary and JSON write requests both end in write, which lets writeValue
 * check rights, put the command into shared memory and log it, and sends the client a notice when
 * the write is denied. Tag rights and formulas come from m_tags. Without an attached segment,
 * reads return placeholder records and writes are dropped.
 */
#include "service/livedataservice.h"

#include "live/formula/formulaevaluator.h"
#include "live/shm/sharedmemoryaccessor.h"
#include "live/shm/valuecodec.h"
#include "protocol/msg/jsondatamessage.h"
#include "protocol/msg/tagmessages.h"
#include "protocol/server/serverprocess.h"
#include "protocol/user/clientinfomessagedata.h"
#include "service/comm.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QVarLengthArray>
#include <QVariant>

#include <algorithm>
#include <cstring>

using qorv::qRti::srvr::ServerProcess;
using namespace qorv::qRti::user;

LiveDataService::LiveDataService(Comm *comm)
    : m_comm(comm)
    , m_formula(std::make_unique<FormulaEvaluator>())
{
}

LiveDataService::~LiveDataService() = default;

// Every read and write path checks this before touching m_shm.
bool LiveDataService::segmentAvailable() const
{
    return m_shm && m_shm->isTagDataAttached();
}

void LiveDataService::clientRecords(
    const qint32 *ids, int count, const UserData_t &user, pEtiketItem_t *items)
{
    // All flags start false, so with no segment every id falls to the placeholder branch.
    // handleTagRequest keeps count within the array's inline size.
    QVarLengthArray<bool, MaxTagsPerRequest> read(count);
    std::fill(read.begin(), read.end(), false);
    if (segmentAvailable())
        m_shm->readTagRecords(ids, count, items, read.data());
    for (int i = 0; i < count; ++i) {
        pEtiketItem_t &item = items[i];
        const int tagId = ids[i];
        const TagAccess &tag = m_tags.tag(tagId);
        // Ids from FirstVirtualTagId up get the placeholder even when a record was read.
        if (!read[i] || tagId >= FirstVirtualTagId) {
            // No record behind this id: the client sees every type bit set.
            item = pEtiketItem_t();
            item.tagId = tagId;
            item.typeFlags = 0xffffffffu;
        } else {
            // Clients get the value after the formula, as a big-endian
            // Float64; typeFlags still names the tag's own type.
            double value = ValueCodec::decodeToDouble(item.value, item.variableType());
            if (!tag.formula.isEmpty())
                value = m_formula->evaluate(tag.formula, value);
            ValueCodec::encodeFloat64(value, item.value);
        }
        // This check also covers placeholders: an unreadable tag ends with counter -1, timestamp 0
        // and zeroed value whatever branch ran.
        if (!TagRights::canRead(tag, user)) {
            item.counter = -1;
            item.timestamp = 0;
            std::memset(item.value, 0, sizeof item.value);
        }
    }
}

void LiveDataService::handleTagRequest(ServerProcess *process, qorv::qRti::msg::Message &m)
{
    const TagRequestMessage request(m);
    if (!request.isDecoded())
        return;
    const QVector<qint32> ids = request.getTagIds();
    // Ids past MaxTagsPerRequest are left out; the answer keeps request order.
    const int count = std::min(int(ids.size()), MaxTagsPerRequest);
    QVector<pEtiketItem_t> records(count);
    clientRecords(ids.constData(), count, process->getUserdat(), records.data());
    TagStateMessage answer;
    answer.setTagData(records);
    answer.setReceiverId(process->getNodeId());
    // The echoed transaction id lets the client match the answer to its request.
    answer.setTransactionId(request.getTransactionId());
    m_comm->sendToFederate(process, answer);
}

void LiveDataService::handleWriteRequest(ServerProcess *process, qorv::qRti::msg::Message &m)
{
    const DataWriteRequestMessage request(m);
    if (!request.isDecoded())
        return;
    // The command always carries 8 bytes: what the client did not send is 0.
    unsigned char value[8] = {};
    const QByteArray data = request.getData();
    std::memcpy(value, data.constData(), std::min<size_t>(sizeof value, size_t(data.size())));
    write(process, request.getTagID(), value, WriteKind::Binary);
}

LiveDataService::JsonWrite LiveDataService::parseJsonWrite(const QString &json)
{
    JsonWrite w;
    const QJsonDocument doc = QJsonDocument::fromJson(json.toUtf8());
    if (!doc.isObject())
        return w;
    const QJsonObject o = doc.object();
    // Every value travels as a JSON string; any other JSON type reads as "".
    const auto text = [&o](const char *key) { return o.value(QLatin1String(key)).toString(); };
    w.bufId = text("buf_id").toInt();
    w.tagId = text("tag_id").toInt();
    w.dataValue = text("data_value").toDouble();
    w.userName = text("username");
    w.logTime = text("logtime").toLongLong();
    w.timeSource = text("timesource").toInt();
    w.qualifier = text("qualifier").toInt();
    // "buffer":"1; 2;3" fills value with 1, 2, 3 and leaves the rest untouched; entries past the
    // eighth are ignored, and unparsable ones become 0.
    const QStringList bytes = text("buffer").split(QLatin1Char(';'));
    for (int i = 0; i < std::min(int(bytes.size()), 8); ++i)
        w.value[i] = static_cast<unsigned char>(bytes.at(i).trimmed().toInt());
    return w;
}

void LiveDataService::handleJsonWrite(ServerProcess *process, const JsonDataMessage &m)
{
    const JsonWrite w = parseJsonWrite(m.jsonData());
    write(process, w.tagId, w.value, WriteKind::Json);
}

int LiveDataService::recordType(int tagId) const
{
    pEtiketItem_t current;
    // -1 covers virtual ids, a missing segment and a missing record alike.
    if (tagId >= FirstVirtualTagId || !segmentAvailable() || !m_shm->readTagRecord(tagId, &current))
        return -1;
    return current.variableType();
}

QString LiveDataService::deniedText(const QString &userName, int tagId)
{
    return Comm::tr("Write Request DENIED  from %1 --> Etiketid: %2 . You don't "
                    "have write access for this data")
        .arg(userName)
        .arg(tagId);
}

void LiveDataService::write(
    ServerProcess *process, int tagId, const unsigned char *value, WriteKind kind)
{
    const UserData_t user = process->getUserdat();
    const WriteOutcome outcome
        = writeValue(user, Comm::plainAddress(process->getRemoteIP()), tagId, value, kind);
    // Written and Dropped send nothing back to the client.
    if (outcome != WriteOutcome::Denied)
        return;
    ClientInfoMessageData notice;
    notice.messageTitle = Comm::tr("Write Failed!");
    notice.messageDescription = Comm::tr("Write failure");
    notice.messageContent = deniedText(user.username, tagId);
    notice.senderUname = QStringLiteral("Server");
    notice.receiverUname = user.username;
    notice.infoMesTip = 0;
    m_comm->sendClientInfoMessage(process, notice);
}

LiveDataService::WriteOutcome LiveDataService::writeValue(const UserData_t &user,
    const QString &address, int tagId, const unsigned char *value, WriteKind kind)
{
    // A Dropped write leaves no event record, console line or notice.
    if (tagId >= FirstVirtualTagId || !segmentAvailable())
        return WriteOutcome::Dropped;
    pEtiketItem_t current;
    if (!m_shm->readTagRecord(tagId, &current))
        return WriteOutcome::Dropped; // negative ids have no record
    const qint64 now = QDateTime::currentMSecsSinceEpoch();

    if (TagRights::canWrite(m_tags.tag(tagId), user)) {
        // The command keeps the record's current type flags and always carries 8 bytes; the log
        // text decodes them by that type.
        m_shm->writeCommand(tagId, current.typeFlags, value, 8);
        const QString valueText = ValueCodec::decode(value, current.variableType()).toString();
        // Binary writes log through the field-by-field signal, JSON writes through an EventLog,
        // each with its own wording.
        if (kind == WriteKind::Binary) {
            emit m_comm->logEventData(tagId, user.username, address, now,
                QStringLiteral("DataWriteRequest"),
                Comm::tr("Tag value update request to :%1").arg(valueText));
        } else {
            EventLog log;
            log.tagId = tagId;
            log.user_name = user.username;
            log.ip_addr = address;
            log.logtime = now;
            log.event_desc = QStringLiteral("DataWriteRequest");
            log.state_desc = Comm::tr("Tag Value Change Request to :%1").arg(valueText);
            emit m_comm->logEventData(log);
        }
        m_comm->console().print(Comm::tr("Write Request from %1 --> Etiketid: %2 , Value :%3")
                                    .arg(user.username)
                                    .arg(tagId)
                                    .arg(valueText),
            DebugInfo);
        return WriteOutcome::Written;
    }

    m_comm->console().print(
        Comm::tr("Write Request DENIED  from %1 --> Etiketid: %2 ").arg(user.username).arg(tagId),
        DebugInfo);
    // A denied JSON write leaves only the console line and the client notice, no event record.
    if (kind == WriteKind::Binary) {
        emit m_comm->logEventData(tagId, user.username, address, now,
            QStringLiteral("DataWriteRequest Failed"), deniedText(user.username, tagId));
    }
    return WriteOutcome::Denied;
}
