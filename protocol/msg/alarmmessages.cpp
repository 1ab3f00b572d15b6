/*
 * Encodes and decodes the alarm messages: the active alarm list, the registered alarm definitions
 * and an acknowledgement. Each readParameters takes fields from the parameter buffer through a
 * ParameterReader in exactly the order the matching writeParameters puts them, so a field added on
 * one side must go in at the same place on the other. Each list message is an i32 count, then each
 * record, then a trailing i16 alarm level. Decoding stops the loop once the reader reports failure
 * and records the outcome through setDecoded.
 */
#include "protocol/msg/alarmmessages.h"

#include "protocol/msg/parametercodec.h"

namespace qorv {
namespace qRti {
namespace user {

using msg::ParameterReader;
using msg::ParameterWriter;

namespace {

// Smallest encodings of one element, both strings empty.
constexpr int MinAlarmLogBytes = 4 + 4 + 8 + 2 + 3 * 8 + 2 + 2;
// 47 bytes: alarm_id 4, three empty strings at 2 each, three i16 flags 6, tag_id 4, three i8
// fields 3 and three f64 fields 24. The AlarmLog minimum above sums to 46 the same way.
constexpr int MinAlarmItemBytes = 4 + 3 * 2 + 3 * 2 + 4 + 3 * 1 + 3 * 8;

QString alarmsCountText(int count)
{
    return QStringLiteral("Alarms Count: ") + QString::number(count);
}

// Copies each pointed-to record into a value list. Null pointers are skipped, so the result can be
// shorter than the input, and no pointer is kept.
template<typename T> QList<T> copied(const QList<T *> &records)
{
    QList<T> list;
    list.reserve(records.size());
    for (const T *record : records) {
        if (record)
            list.append(*record);
    }
    return list;
}

} // namespace

QORV_DEFINE_CATALOGUE_MESSAGE(ActiveAlarmsRequestMessage)

QORV_DEFINE_CATALOGUE_MESSAGE(ActiveAlarmsMessage)

void ActiveAlarmsMessage::setAlarmData(const QList<AlarmLog *> &alarms)
{
    mAlarmData = copied(alarms);
}

QString ActiveAlarmsMessage::toString() const
{
    return alarmsCountText(mAlarmData.size());
}

void ActiveAlarmsMessage::readParameters()
{
    // Cleared first so that decoding the same message again does not append to earlier records.
    mAlarmData.clear();
    ParameterReader r(parameterBuffer());
    // The smallest element size goes to listCount. A non-positive result reserves nothing and
    // skips the loop, and the loop also ends as soon as any read fails.
    const int count = r.listCount(MinAlarmLogBytes);
    if (count > 0)
        mAlarmData.reserve(count);
    for (int i = 0; i < count && r.ok(); ++i) {
        AlarmLog log;
        log.aalmId = r.i32();
        log.alarmId = r.i32();
        log.dataVal = r.f64();
        log.actType = r.i16();
        log.trigertime = r.i64();
        log.acktime = r.i64();
        log.recovtime = r.i64();
        log.user_name = r.str();
        log.ackmessage = r.str();
        mAlarmData.append(log);
    }
    // Read after the list even when the loop stopped early, so setDecoded reflects every read in
    // the frame.
    mAlarmLevel = quint16(r.i16());
    setDecoded(r.ok());
}

void ActiveAlarmsMessage::writeParameters()
{
    ParameterWriter w(parameterBuffer());
    // The count prefix comes first because the reader sizes its loop from it.
    w.i32(mAlarmData.size());
    for (const AlarmLog &log : qAsConst(mAlarmData)) {
        w.i32(log.aalmId);
        w.i32(log.alarmId);
        w.f64(log.dataVal);
        w.i16(log.actType);
        w.i64(log.trigertime);
        w.i64(log.acktime);
        w.i64(log.recovtime);
        w.str(log.user_name);
        w.str(log.ackmessage);
    }
    w.i16(mAlarmLevel);
}

QORV_DEFINE_CATALOGUE_MESSAGE(RegisteredAlarmsRequestMessage)

QORV_DEFINE_CATALOGUE_MESSAGE(RegisteredAlarmsMessage)

void RegisteredAlarmsMessage::setAlarmData(const QList<pAlarmItem_t *> &alarms)
{
    mAlarmData = copied(alarms);
}

QString RegisteredAlarmsMessage::toString() const
{
    return alarmsCountText(mAlarmData.size());
}

void RegisteredAlarmsMessage::readParameters()
{
    mAlarmData.clear();
    ParameterReader r(parameterBuffer());
    const int count = r.listCount(MinAlarmItemBytes);
    if (count > 0)
        mAlarmData.reserve(count);
    for (int i = 0; i < count && r.ok(); ++i) {
        pAlarmItem_t alarm;
        alarm.alarm_id = r.i32();
        alarm.alarm_name = r.str();
        alarm.alarm_desc = r.str();
        alarm.alarm_class = r.str();
        // Any nonzero i16 reads as true, while the writer only ever sends 1 or 0.
        alarm.enabled = r.i16() != 0;
        alarm.ackrequired = r.i16() != 0;
        alarm.islogging = r.i16() != 0;
        alarm.tag_id = r.i32();
        // Read as a signed byte and cast to quint8, so a byte read as -56 becomes 200 again.
        alarm.alarm_type = quint8(r.i8());
        alarm.alarm_level = quint8(r.i8());
        alarm.comp_type = quint8(r.i8());
        alarm.limitVal = r.f64();
        alarm.checkVal1 = r.f64();
        alarm.checkVal2 = r.f64();
        mAlarmData.append(alarm);
    }
    mAlarmLevel = quint16(r.i16());
    setDecoded(r.ok());
}

void RegisteredAlarmsMessage::writeParameters()
{
    ParameterWriter w(parameterBuffer());
    w.i32(mAlarmData.size());
    for (const pAlarmItem_t &alarm : qAsConst(mAlarmData)) {
        w.i32(alarm.alarm_id);
        w.str(alarm.alarm_name);
        w.str(alarm.alarm_desc);
        w.str(alarm.alarm_class);
        w.i16(alarm.enabled ? 1 : 0);
        w.i16(alarm.ackrequired ? 1 : 0);
        w.i16(alarm.islogging ? 1 : 0);
        w.i32(alarm.tag_id);
        w.i8(alarm.alarm_type);
        w.i8(alarm.alarm_level);
        w.i8(alarm.comp_type);
        w.f64(alarm.limitVal);
        w.f64(alarm.checkVal1);
        w.f64(alarm.checkVal2);
    }
    w.i16(mAlarmLevel);
}

QORV_DEFINE_CATALOGUE_MESSAGE(AcknowledgeAlarmMessage)

QString AcknowledgeAlarmMessage::toString() const
{
    return QStringLiteral("Alarms ID: ");
}

void AcknowledgeAlarmMessage::readParameters()
{
    ParameterReader r(parameterBuffer());
    mAlarmID = r.i32();
    mAckMessage = r.str();
    setDecoded(r.ok());
}

void AcknowledgeAlarmMessage::writeParameters()
{
    ParameterWriter w(parameterBuffer());
    w.i32(mAlarmID);
    w.str(mAckMessage);
}

} // namespace user
} // namespace qRti
} // namespace qorv
