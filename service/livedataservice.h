#pragma once

// Live tag values for logged-in clients: reads answered from the tag data
// segment (after each tag's formula, as big-endian Float64, filtered by read
// rights) and permitted writes placed in the command segment for the driver
// that owns the tag. Part of Comm; main thread only.

#include "service/tagaccess.h"

#include <QByteArray>

#include <memory>

class Comm;
class FormulaEvaluator;
class SharedMemoryAccessor;

namespace qorv {
namespace qRti {
namespace msg {
class Message;
}
namespace srvr {
class ServerProcess;
}
namespace user {
class JsonDataMessage;
}
} // namespace qRti
} // namespace qorv

class LiveDataService {
public:
    // A read answers at most this many ids; the rest are ignored.
    static constexpr int MaxTagsPerRequest = 1024;
    // Ids from here on have no record in the tag data segment.
    static constexpr int FirstVirtualTagId = 64000;

    explicit LiveDataService(Comm *comm);
    ~LiveDataService();
    LiveDataService(const LiveDataService &) = delete;
    LiveDataService &operator=(const LiveDataService &) = delete;

    void setSharedMemory(SharedMemoryAccessor *shm) { m_shm = shm; }
    void setTags(const QList<pEtiketDef_t> &tags) { m_tags.load(tags); }

    void handleTagRequest(qorv::qRti::srvr::ServerProcess *process, qorv::qRti::msg::Message &m);
    void handleWriteRequest(qorv::qRti::srvr::ServerProcess *process, qorv::qRti::msg::Message &m);
    void handleJsonWrite(
        qorv::qRti::srvr::ServerProcess *process, const qorv::qRti::user::JsonDataMessage &m);

    // The records a client gets for these ids, read rights applied.
    void clientRecords(const qint32 *ids, int count, const UserData_t &user, pEtiketItem_t *items);

    // The fields of a JSON write (jsonMsgId 106). Every value is a JSON
    // string; "buffer" holds up to 8 byte values separated by ";". Text that
    // is not a JSON object leaves every field 0.
    struct JsonWrite {
        int bufId = 0;
        int tagId = 0;
        double dataValue = 0;
        QString userName;
        qint64 logTime = 0;
        int timeSource = 0;
        int qualifier = 0;
        unsigned char value[8] = {};
    };
    static JsonWrite parseJsonWrite(const QString &json);

    // A write as a client of the given user and address makes it: the
    // command to the driver and the event record when the user may write
    // the tag, the refusal's console line and event record when not.
    // value holds exactly 8 bytes in the tag's own type. Binary writes
    // (msgId 21, the web API) and JSON writes (106) differ in their records.
    enum class WriteKind { Binary, Json };
    enum class WriteOutcome { Written, Denied, Dropped };
    WriteOutcome writeValue(const UserData_t &user, const QString &address, int tagId,
        const unsigned char *value, WriteKind kind);
    // The VariableType of the tag's record in the tag data segment, -1 when
    // it has none (or the segment is not there).
    int recordType(int tagId) const;

private:
    static QString deniedText(const QString &userName, int tagId);
    // Steps shared by both write forms; value holds exactly 8 bytes.
    void write(qorv::qRti::srvr::ServerProcess *process, int tagId, const unsigned char *value,
        WriteKind kind);
    bool segmentAvailable() const;

    Comm *m_comm;
    SharedMemoryAccessor *m_shm = nullptr;
    TagAccessTable m_tags;
    std::unique_ptr<FormulaEvaluator> m_formula;
};
