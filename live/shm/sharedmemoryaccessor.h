#pragma once

// Server side of the shared-memory tag exchange: creates the three segments,
// reads tag records, places write commands for the drivers and consumes the
// historical samples they leave.
//
// Threads: readTagRecord() is called from the update thread, everything else
// from the main thread. Each segment object is guarded by its own mutex
// (QSharedMemory::lock() is not safe for two threads on one object) and,
// inside it, by the segment's own lock shared with the driver processes.

#include "core/console/console.h"
#include "core/records/logrecords.h"
#include "core/records/records.h"

#include <QObject>
#include <QVector>

#include <functional>
#include <memory>

class SharedMemoryAccessorPrivate;

class SharedMemoryAccessor : public QObject {
    Q_OBJECT
public:
    explicit SharedMemoryAccessor(QObject *parent = nullptr);
    ~SharedMemoryAccessor() override;

    // Where console lines go; none: the developer trace.
    void setConsole(const Console &console) { m_console = console; }

    // Creates (or attaches to existing) tag data, command and historical
    // segments, writes the project directory notice and starts the historical
    // check. The result is that of the historical segment.
    bool createSegments(const QString &projectDir);
    void detachSegments();
    bool isTagDataAttached() const;
    bool isCommandAttached() const;
    bool isHistoricalAttached() const;

    // Stores id and variable type of every tag below 64000 in its record,
    // clearing the status bits, and remembers the loaded tags (ids and
    // toption) for command writes and the historical check. keepStatus (a
    // reload): records that already hold the same id and type stay as they are.
    void initTagRecords(const QList<pEtiketDef_t> &tags, bool keepStatus = false);
    bool isLoadedTag(int tagId) const;
    // Sets the comm-fail flag of these tags, as their driver does when it
    // loses the device: used when the driver itself is gone.
    void markCommFail(const QVector<int> &tagIds);

    // Copies record tagId under the segment lock; false means no data.
    bool readTagRecord(int tagId, pEtiketItem_t *item);

    // As readTagRecord, then the value decoded, passed through formula (when
    // given) and re-encoded as Float64; typeFlags stays as it was.
    using Formula = std::function<double(double)>;
    bool readClientTagRecord(int tagId, pEtiketItem_t *item, const Formula &formula = Formula());

    // Copies the records of many ids under one lock of the segment, exactly
    // as they are (the caller decodes them after the lock is released).
    // read[i] tells whether items[i] was read; ids outside 0-63999 are not.
    // False when the segment cannot be read at all.
    bool readTagRecords(const qint32 *ids, int count, pEtiketItem_t *items, bool *read);

    // Copies records 0 .. count-1 under one hold of the segment lock, with
    // tagId set to the record number: the update cycle's read of a tick.
    // It goes through the attachment the segments were created with, so it
    // works for as long as the drivers and clients reach the segment.
    bool copyTagRecords(pEtiketItem_t *dest, int count);

    // Places a write request for the driver that owns tagId. At most 8 bytes
    // of value are copied. A full segment is cleared and the request dropped;
    // ids outside 0-63999 are refused.
    bool writeCommand(int tagId, uint32_t typeWord, const void *value, int length);

public Q_SLOTS:
    void historical_shared_check();

Q_SIGNALS:
    void logTagData(TagLog tlog);

private:
    Console m_console;
    std::unique_ptr<SharedMemoryAccessorPrivate> d;
};
