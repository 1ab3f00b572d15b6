#pragma once

// Single statements on the log tables, outside the log writer's batches:
// the latest-value and active-alarm rows read at start-up and written one
// at a time, the channel state, and the API write buffer that other
// programs fill and the server empties.
//
// Thread: the connection's.

#include "core/records/logrecords.h"
#include "db/logs/logvalue.h"

#include <QHash>
#include <QList>

class DbConnection;

class LogTables {
public:
    explicit LogTables(DbConnection &connection);
    LogTables(const LogTables &) = delete;
    LogTables &operator=(const LogTables &) = delete;

    bool updateChannelState(int kanalId, bool state);
    bool updateLctData(const TagLog &tlog);
    bool insertLctData(const TagLog &tlog);
    bool checkLctIfTagExists(int tagId);
    bool readLatestTagValues(QHash<int, TagLog> &values);
    bool updateAlogData(const AlarmLog &alog);
    bool insertAlogData(const AlarmLog &alog);
    bool checkAAlogIfAlmExists(int alarmId);
    // New records, owned by the caller.
    QList<AlarmLog *> activeAlarms();
    // Rows in buf_id order (the order they were written in); at most
    // maxRows when it is above 0. False in *ok when the query failed.
    QList<TagBufferLog> apiWriteBuffer(int maxRows = 0, bool *ok = nullptr);
    // Reports a completion, also when nothing was deleted.
    bool apiClearBuffer(const QList<qint64> &ids);

private:
    DbConnection &m_connection;
    LogDateText m_dates;
};
