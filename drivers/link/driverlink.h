#pragma once

// The driver side of the shared-memory tag exchange, linked by every driver
// program (and by the in-process server-information driver): keeps the tag
// records of the driver's own tags current, consumes the write commands
// addressed to them and places historical samples and commands for others.
//
// Threads: the object and its command poll live in the thread that created
// it; deliverValue(), deliverRaw(), setCommFail(), readRecord(),
// placeCommand() and placeHistorical() may be called from any thread.

#include "core/records/records.h"

#include <QObject>
#include <QSet>
#include <QVariant>
#include <QVector>

#include <array>
#include <functional>
#include <memory>

struct DriverCommand {
    int slot = -1;
    int tagId = -1;
    uint32_t typeWord = 0; // bits 0-7 give the encoding of value
    std::array<unsigned char, 8> value {};
};

// One value for deliverValues().
struct DriverValue {
    int tagId = -1;
    QVariant value;
};

class DriverLinkPrivate;

class DriverLink : public QObject {
    Q_OBJECT
public:
    explicit DriverLink(QObject *parent = nullptr);
    ~DriverLink() override;

    // Attaches the tag data, command and historical segments. A segment that
    // cannot be attached is logged and left out; the driver goes on.
    void attach();
    void detach();
    bool isTagDataAttached() const;
    bool isCommandAttached() const;
    bool isHistoricalAttached() const;

    // Commands for these tags are consumed; all others stay for their owners.
    void setOwnTags(const QSet<int> &tagIds);

    // Receives every command for an own tag, in the owning thread. Without a
    // handler the command's bytes are delivered to the tag record as they are.
    using CommandHandler = std::function<void(const DriverCommand &)>;
    void setCommandHandler(const CommandHandler &handler);

    // First poll after 500 ms, then every 60 ms.
    void startCommandPolling();
    void stopCommandPolling();
    void pollCommands();

    // A value read from the device proves that it answers: FromDevice also
    // clears TagFlagCommFail in the same update.
    enum class Source { Other, FromDevice };
    // Encodes value by the type in the record's typeFlags, stores it, counts
    // the delivery, sets TagFlagValid and the time. False when the tag id is
    // out of range, the segment is missing or the value does not fit.
    bool deliverValue(int tagId, const QVariant &value, Source source = Source::Other);
    // The same with 8 bytes that are already encoded by the record's type.
    bool deliverRaw(int tagId, const unsigned char *value, Source source = Source::Other);
    // deliverValue() for many values under one lock of the segment, in order;
    // a tag listed twice counts twice. delivered (when given) gets one flag
    // per value. False when the segment cannot be reached at all.
    bool deliverValues(const QVector<DriverValue> &values, Source source = Source::Other,
        QVector<bool> *delivered = nullptr);
    // Sets or clears TagFlagCommFail. A change is stamped with the current
    // time and counted, so that the server notices it.
    bool setCommFail(int tagId, bool failed);
    // The same for many tags under one lock of the segment.
    bool setCommFail(const QVector<int> &tagIds, bool failed);
    // VariableType in the record's typeFlags, or -1 without a record.
    int recordType(int tagId);
    bool readRecord(int tagId, pEtiketItem_t *item);
    // Copies the records of many tags under one lock. An id outside 0-63999
    // gets an empty record (tagId -1). False when the segment cannot be read.
    bool readRecords(const QVector<int> &tagIds, QVector<pEtiketItem_t> *items);

    // Places a command for another driver's tag (at most 8 bytes of value).
    // False when the segment is full (it is left as it is) or missing.
    bool placeCommand(int tagId, uint32_t typeWord, const void *value, int length);
    // Places a sample from the device's history for the server to log.
    // False when every historical slot is occupied or the segment is missing.
    bool placeHistorical(int tagId, int type, const QVariant &value, qint64 timeMs);

private:
    std::unique_ptr<DriverLinkPrivate> d;
};
