/*
 * Keeps copies of the tags, values and alarms for the web threads, behind one shared_mutex.
 * Writers take it exclusively and readers share it. Per-tag data lives in three vectors indexed
 * directly by tag id, so ids outside 0 to TagIdLimit-1 are dropped on write and refused on read.
 * apply renders each value's JSON into a fixed-size Entry before it takes the lock, and
 * appendValues copies those bytes, rendering from the stored value when no Entry text is present.
 * Alarm lists are kept as ready JSON text, with a version number that changes whenever a user's
 * active list changes.
 */
#include "web/livetable.h"

#include "core/records/variabletypename.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <charconv>
#include <cmath>
#include <cstring>
#include <mutex>

namespace {

// JSON has no NaN or infinity, so such values become null; a NaN limitVal gives "limitVal":null.
QJsonValue number(double v)
{
    return std::isfinite(v) ? QJsonValue(v) : QJsonValue();
}

QJsonObject activeAlarmJson(const AlarmLog &a)
{
    return QJsonObject {{QStringLiteral("aalmId"), a.aalmId},
        {QStringLiteral("alarmId"), a.alarmId}, {QStringLiteral("dataVal"), number(a.dataVal)},
        {QStringLiteral("actType"), a.actType},
        {QStringLiteral("trigertime"), double(a.trigertime)},
        {QStringLiteral("acktime"), double(a.acktime)},
        {QStringLiteral("recovtime"), double(a.recovtime)},
        {QStringLiteral("user_name"), a.user_name}, {QStringLiteral("ackmessage"), a.ackmessage}};
}

QJsonObject registeredAlarmJson(const pAlarmItem_t &a)
{
    return QJsonObject {{QStringLiteral("alarm_id"), a.alarm_id},
        {QStringLiteral("alarm_name"), a.alarm_name}, {QStringLiteral("alarm_desc"), a.alarm_desc},
        {QStringLiteral("alarm_class"), a.alarm_class}, {QStringLiteral("enabled"), a.enabled},
        {QStringLiteral("ackrequired"), a.ackrequired}, {QStringLiteral("islogging"), a.islogging},
        {QStringLiteral("tag_id"), a.tag_id}, {QStringLiteral("alarm_type"), a.alarm_type},
        {QStringLiteral("alarm_level"), a.alarm_level}, {QStringLiteral("comp_type"), a.comp_type},
        {QStringLiteral("limitVal"), number(a.limitVal)},
        {QStringLiteral("checkVal1"), number(a.checkVal1)},
        {QStringLiteral("checkVal2"), number(a.checkVal2)}};
}

QByteArray arrayText(const QJsonArray &a)
{
    // Compact form, so the stored text has no whitespace.
    return QJsonDocument(a).toJson(QJsonDocument::Compact);
}

} // namespace

// All three vectors are sized to TagIdLimit up front, 64000 slots each, so any id in range can be
// indexed without a check for growth.
LiveTable::LiveTable()
    : m_definitions(TagIdLimit)
    , m_values(TagIdLimit)
    , m_entries(TagIdLimit)
{
}

void LiveTable::setTags(const QVector<WebTag> &tags)
{
    std::unique_lock lock(m_lock);
    // Every definition is reset first, so a tag absent from the new list becomes undefined and
    // unreadable; its stored value and entry are left in place.
    for (Definition &d : m_definitions)
        d = Definition();
    m_tags.clear();
    m_tags.reserve(tags.size());
    for (const WebTag &t : tags) {
        // Out-of-range ids are skipped here, so they are neither defined nor listed by tagsJson.
        if (t.id < 0 || t.id >= TagIdLimit)
            continue;
        Definition &d = m_definitions[size_t(t.id)];
        d.defined = true;
        d.type = t.type;
        d.masks = t.masks;
        m_tags.append(t);
    }
}

void LiveTable::writeEntry(std::string &out, const WebValue &v)
{
    out += "{\"id\":";
    appendNumber(out, qint64(v.id));
    // A negative time means no sample yet: value and time are then both written as null, whatever
    // v.value holds. For id 7 this gives
    // {"id":7,"value":null,"time":null,"valid":false,"commFail":false}.
    const bool sampled = v.time >= 0;
    out += ",\"value\":";
    appendNumber(out, sampled ? v.value : std::nan(""));
    out += ",\"time\":";
    if (sampled)
        appendNumber(out, v.time);
    else
        out += "null";
    out += v.valid ? ",\"valid\":true" : ",\"valid\":false";
    out += v.commFail ? ",\"commFail\":true}" : ",\"commFail\":false}";
}

std::shared_ptr<const LiveTick> LiveTable::apply(const QVector<WebValue> &changes, qint64 tickMs)
{
    auto tick = std::make_shared<LiveTick>();
    tick->timeMs = tickMs;
    tick->ids.reserve(size_t(changes.size()));
    // Every value's JSON is written once here, not once per socket that
    // sends it; outside the lock, so that readers do not wait for it.
    std::vector<Entry> entries(size_t(changes.size()));
    std::string text;
    for (int i = 0; i < changes.size(); ++i) {
        text.clear();
        writeEntry(text, changes.at(i));
        Entry &e = entries[size_t(i)];
        // Only texts up to 127 bytes are kept, which also fits the unsigned char size. A longer
        // one leaves size 0, and appendValues then renders that value again from m_values.
        if (text.size() <= sizeof e.text) {
            e.size = static_cast<unsigned char>(text.size());
            std::memcpy(e.text, text.data(), text.size());
        }
    }
    std::unique_lock lock(m_lock);
    for (int i = 0; i < changes.size(); ++i) {
        const WebValue &v = changes.at(i);
        // An id out of range is neither stored nor put in the tick, so no socket is told of it.
        if (v.id < 0 || v.id >= TagIdLimit)
            continue;
        m_values[size_t(v.id)] = v;
        m_entries[size_t(v.id)] = entries[size_t(i)];
        tick->ids.push_back(v.id);
    }
    // Incremented under the lock, so ticks are numbered in the order their values were stored; a
    // tick with no ids still takes a number.
    tick->sequence = ++m_sequence;
    return tick;
}

void LiveTable::setAlarmDefinitions(const QList<pAlarmItem_t> &alarms)
{
    QJsonArray a;
    for (const pAlarmItem_t &alarm : alarms)
        a.append(registeredAlarmJson(alarm));
    const QByteArray text = arrayText(a);
    std::unique_lock lock(m_lock);
    m_registeredJson = text;
}

bool LiveTable::setActiveAlarms(int userId, const QList<AlarmLog> &alarms)
{
    QJsonArray a;
    for (const AlarmLog &alarm : alarms)
        a.append(activeAlarmJson(alarm));
    const QByteArray text = arrayText(a);
    std::unique_lock lock(m_lock);
    // operator[] creates the entry with "[]" on a user's first call. An empty first list therefore
    // compares equal and returns false.
    ActiveAlarms &entry = m_active[userId];
    if (entry.json == text)
        return false;
    entry.json = text;
    // One counter serves every user, so each change gets a version no other change had. It starts
    // from 1, which leaves 0 for a user with no entry.
    entry.version = ++m_alarmVersion;
    return true;
}

bool LiveTable::canReadLocked(int id, const UserData_t &user) const
{
    if (id < 0 || id >= TagIdLimit)
        return false;
    const Definition &d = m_definitions[size_t(id)];
    // An undefined slot is refused even if its leftover masks would allow reading.
    return d.defined && TagRights::canRead(d.masks, user);
}

bool LiveTable::canRead(int id, const UserData_t &user) const
{
    std::shared_lock lock(m_lock);
    return canReadLocked(id, user);
}

bool LiveTable::isTag(int id) const
{
    std::shared_lock lock(m_lock);
    return id >= 0 && id < TagIdLimit && m_definitions[size_t(id)].defined;
}

int LiveTable::tagCount() const
{
    std::shared_lock lock(m_lock);
    return m_tags.size();
}

QByteArray LiveTable::tagsJson(const UserData_t &user) const
{
    QJsonArray list;
    std::shared_lock lock(m_lock);
    for (const WebTag &t : m_tags) {
        if (!TagRights::canRead(t.masks, user))
            continue;
        // A type with no name is sent as its number instead.
        const QString type = Records::variableTypeName(t.type);
        list.append(QJsonObject {{QStringLiteral("id"), t.id}, {QStringLiteral("name"), t.name},
            {QStringLiteral("type"), type.isEmpty() ? QJsonValue(t.type) : QJsonValue(type)},
            {QStringLiteral("channel"), t.channel},
            {QStringLiteral("writable"), TagRights::canWrite(t.masks, user)}});
    }
    // The lock is released before serializing, since list is already a separate copy.
    lock.unlock();
    return QJsonDocument(QJsonObject {{QStringLiteral("tags"), list}})
        .toJson(QJsonDocument::Compact);
}

void LiveTable::appendNumber(std::string &out, double value)
{
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    char buffer[32];
    // to_chars writes the shortest text that reads back as the same double. Even a long form such
    // as -1.2345678901234567e-308 is 24 characters, so 32 bytes suffice.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

void LiveTable::appendNumber(std::string &out, qint64 value)
{
    // The most negative qint64 takes 20 characters, within 24.
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

void LiveTable::appendValues(std::string &out, const int *ids, size_t count, const UserData_t &user,
    bool skipUnreadable) const
{
    std::shared_lock lock(m_lock);
    for (size_t i = 0; i < count; ++i) {
        const int id = ids[i];
        const bool readable = canReadLocked(id, user);
        if (!readable && skipUnreadable)
            continue;
        // With out ending in "[", as after "\"values\":[", no comma is written; after a previous
        // object one is.
        if (!out.empty() && out.back() != '[')
            out += ',';
        if (!readable) {
            // The same answer for a tag that is hidden and one that does not
            // exist: a user learns nothing of the tags he may not read.
            out += "{\"id\":";
            appendNumber(out, qint64(id));
            out += ",\"error\":\"unknown tag\"}";
            continue;
        }
        const Entry &e = m_entries[size_t(id)];
        // Size 0 means no value came yet or its text was too long. v.id is set because a slot
        // never written still holds id -1. A never-received tag 12 thus gives
        // {"id":12,"value":null,"time":null,"valid":false,"commFail":false}.
        if (e.size > 0) {
            out.append(e.text, e.size);
        } else {
            WebValue v = m_values[size_t(id)];
            v.id = id;
            writeEntry(out, v);
        }
    }
}

QByteArray LiveTable::alarmsJson(const UserData_t &user) const
{
    std::shared_lock lock(m_lock);
    const auto active = m_active.constFind(user.user_id);
    // A user with no entry gets an empty active list.
    return "{\"registered\":" + m_registeredJson
        + ",\"active\":" + (active == m_active.constEnd() ? QByteArray("[]") : active->json) + '}';
}

QByteArray LiveTable::activeAlarmsJson(int userId, quint64 *version) const
{
    std::shared_lock lock(m_lock);
    const auto active = m_active.constFind(userId);
    // Version 0 is never handed out by setActiveAlarms, so it marks a user without an entry.
    if (active == m_active.constEnd()) {
        *version = 0;
        return "[]";
    }
    *version = active->version;
    return active->json;
}
