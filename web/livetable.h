#pragma once

// What the web API serves without asking the rest of the server: the tag
// definitions with their rights, the latest value of every tag, the alarm
// definitions and each user's active alarms. The owner hands them in (tags
// at every project load, values once per update tick, alarms as the alarm
// jobs push them); web threads read them. One lock guards it all; a writer
// holds it while it copies, readers while they read a few values.

#include "core/records/logrecords.h"
#include "core/records/tagrights.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QVector>

#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

struct WebTag {
    int id = -1;
    QString name;
    int type = 0; // VariableType
    QString channel;
    TagRightMasks masks;
};

struct WebValue {
    int id = -1;
    double value = 0; // after the tag's formula; NaN: none
    qint64 time = -1; // ms since the epoch of the sample; -1: none yet
    bool valid = false;
    bool commFail = false;
};

// The ids that changed in one update tick, shared by every live socket.
struct LiveTick {
    quint64 sequence = 0;
    qint64 timeMs = 0; // when the tick handed them over
    std::vector<int> ids;
};

class LiveTable {
public:
    static constexpr int TagIdLimit = 64000;

    LiveTable();

    // ---- Writers ----
    void setTags(const QVector<WebTag> &tags);
    // The tick's changes; the ids of known tags that changed.
    std::shared_ptr<const LiveTick> apply(const QVector<WebValue> &changes, qint64 tickMs);
    void setAlarmDefinitions(const QList<pAlarmItem_t> &alarms);
    // True when the list differs from the one the user had.
    bool setActiveAlarms(int userId, const QList<AlarmLog> &alarms);

    // ---- Readers ----
    bool canRead(int id, const UserData_t &user) const;
    bool isTag(int id) const;
    int tagCount() const;
    // {"tags": [{"id", "name", "type", "channel", "writable"}]}: the tags the
    // user may read, in the project's order.
    QByteArray tagsJson(const UserData_t &user) const;
    // Appends one JSON object per id to out, separated by commas (a leading
    // comma when out does not end in "["): the value, or for an id the user
    // may not read or that is no tag {"id": N, "error": "unknown tag"}.
    // With skipUnreadable such ids are left out instead.
    void appendValues(std::string &out, const int *ids, size_t count, const UserData_t &user,
        bool skipUnreadable) const;
    // {"registered": [...], "active": [...]}: every definition, the user's
    // active alarms.
    QByteArray alarmsJson(const UserData_t &user) const;
    // The user's active alarms, a JSON array, and a number that changes
    // whenever they do.
    QByteArray activeAlarmsJson(int userId, quint64 *version) const;

    static void appendNumber(std::string &out, double value); // null for NaN and infinities
    static void appendNumber(std::string &out, qint64 value);
    // {"id", "value", "time", "valid", "commFail"} of one value.
    static void writeEntry(std::string &out, const WebValue &value);

private:
    struct Definition {
        bool defined = false;
        int type = 0;
        TagRightMasks masks;
    };
    // A value's JSON as it was written when the value came.
    struct Entry {
        unsigned char size = 0; // 0: none yet
        char text[127];
    };
    struct ActiveAlarms {
        QByteArray json = "[]";
        quint64 version = 0;
    };
    bool canReadLocked(int id, const UserData_t &user) const;

    mutable std::shared_mutex m_lock;
    std::vector<Definition> m_definitions; // index: tag id
    std::vector<WebValue> m_values; // index: tag id
    std::vector<Entry> m_entries; // index: tag id
    QVector<WebTag> m_tags; // in the project's order
    quint64 m_sequence = 0;
    QByteArray m_registeredJson = "[]";
    QHash<int, ActiveAlarms> m_active; // by user id
    quint64 m_alarmVersion = 0;
};
