/*
 * Compares channel, tag and alarm definition records field by field, and builds filled-in sample
 * records for round-trip tests. Each *Diff function returns the names of the differing fields
 * joined by ", ", so an empty string means equal, and QCOMPARE against QString() prints the
 * offending fields. Doubles go through sameDouble, so a NaN written and read back counts as equal,
 * and the message shows both values. The sample builders put XML-special characters, non-ASCII
 * text, "]]>" and values that need all 64 bits into the fields, so writers and readers must escape
 * and keep full width.
 */
#pragma once

// Field-by-field comparison of definition records for the tests, with the
// first differing field in the failure message.

#include "core/records/records.h"

#include <QString>
#include <QStringList>

#include <cmath>

namespace RecordCompare {

// Plain == is false for NaN against NaN, so two tags whose reference values are both NaN would
// otherwise show as different. 0.0 and -0.0 count as equal.
inline bool sameDouble(double a, double b)
{
    return (std::isnan(a) && std::isnan(b)) || a == b;
}

// Needs locals named a, b and diffs. #f turns the field into its name, so ZD_CMP_FIELD(serverport)
// appends "serverport". Using !(==) means field types need only operator==.
#define ZD_CMP_FIELD(f)                                                                            \
    if (!(a.f == b.f))                                                                             \
        diffs << QStringLiteral(#f);
// Appends the name and both values, e.g. "loggingfreq (2.5 vs 0)". QString::arg(double) prints 6
// significant digits by default, so values that differ beyond the sixth digit can look the same in
// the message.
#define ZD_CMP_DOUBLE(f)                                                                           \
    if (!sameDouble(a.f, b.f))                                                                     \
        diffs << QStringLiteral(#f) + QStringLiteral(" (%1 vs %2)").arg(a.f).arg(b.f);

// The names in the result follow the order of the checks below.
inline QString channelDiff(const pKanalDef_t &a, const pKanalDef_t &b)
{
    QStringList diffs;
    ZD_CMP_FIELD(kanal_name) ZD_CMP_FIELD(kanal_id) ZD_CMP_FIELD(mediatype_id)
    ZD_CMP_FIELD(sockettype_id) ZD_CMP_FIELD(protocoltype_id) ZD_CMP_FIELD(serverip)
    ZD_CMP_FIELD(serverport) ZD_CMP_FIELD(listenport) ZD_CMP_FIELD(filterip) ZD_CMP_FIELD(comport)
    ZD_CMP_FIELD(baudrate) ZD_CMP_FIELD(databit) ZD_CMP_FIELD(stopbit) ZD_CMP_FIELD(paritytype_id)
    ZD_CMP_FIELD(responseto) ZD_CMP_FIELD(connectionto) ZD_CMP_FIELD(frameto)
    ZD_CMP_FIELD(groupid) ZD_CMP_FIELD(station) ZD_CMP_FIELD(enabled) ZD_CMP_FIELD(logicpropath)
    ZD_CMP_FIELD(description)
    return diffs.join(QLatin1String(", "));
}

// Compares the persisted fields; KanalName only when asked (it is derived).
inline QString tagDiff(const pEtiketDef_t &a, const pEtiketDef_t &b, bool withChannelName = true)
{
    QStringList diffs;
    ZD_CMP_FIELD(tagname) ZD_CMP_FIELD(tag_id) ZD_CMP_FIELD(polfreq) ZD_CMP_FIELD(deviceaddress)
    ZD_CMP_FIELD(variableaddress) ZD_CMP_FIELD(kanal_id) ZD_CMP_FIELD(variablesize)
    ZD_CMP_FIELD(macro) ZD_CMP_FIELD(variabletype) ZD_CMP_FIELD(islogging)
    ZD_CMP_FIELD(privilegelevel) ZD_CMP_FIELD(tagtype) ZD_CMP_FIELD(schedulerindex)
    ZD_CMP_DOUBLE(loggingfreq) ZD_CMP_FIELD(loggingmethod) ZD_CMP_FIELD(readright1)
    ZD_CMP_FIELD(readright2) ZD_CMP_FIELD(writeright1) ZD_CMP_FIELD(writeright2)
    ZD_CMP_FIELD(keywords) ZD_CMP_FIELD(enabled) ZD_CMP_FIELD(description) ZD_CMP_FIELD(unitname)
    ZD_CMP_FIELD(protocolobjecttype) ZD_CMP_FIELD(toption) ZD_CMP_FIELD(filtertype)
    ZD_CMP_DOUBLE(refval1) ZD_CMP_DOUBLE(refval2) ZD_CMP_FIELD(equipment)
    ZD_CMP_FIELD(measuredentity) ZD_CMP_FIELD(location) ZD_CMP_FIELD(formula)
    if (withChannelName) {
        ZD_CMP_FIELD(KanalName)
    }
    return diffs.join(QLatin1String(", "));
}

// The subscribers list is compared as a whole, so a different order counts as a difference.
inline QString alarmDiff(const pAlarmItem_t &a, const pAlarmItem_t &b)
{
    QStringList diffs;
    ZD_CMP_FIELD(alarm_id) ZD_CMP_FIELD(alarm_name) ZD_CMP_FIELD(alarm_desc)
    ZD_CMP_FIELD(alarm_class) ZD_CMP_FIELD(enabled) ZD_CMP_FIELD(ackrequired)
    ZD_CMP_FIELD(islogging) ZD_CMP_FIELD(tag_id) ZD_CMP_FIELD(alarm_type) ZD_CMP_FIELD(alarm_level)
    ZD_CMP_FIELD(comp_type) ZD_CMP_DOUBLE(limitVal) ZD_CMP_DOUBLE(checkVal1)
    ZD_CMP_DOUBLE(checkVal2) ZD_CMP_FIELD(limit_tag_id) ZD_CMP_FIELD(limit_tag2_id)
    ZD_CMP_FIELD(readright1) ZD_CMP_FIELD(readright2) ZD_CMP_FIELD(subscribers)
    ZD_CMP_FIELD(state)
    return diffs.join(QLatin1String(", "));
}

#undef ZD_CMP_FIELD
#undef ZD_CMP_DOUBLE

// Records with every field away from its default, for round trips.
inline pKanalDef_t sampleChannel(int id, const QString &name)
{
    // Sets each of the 22 fields that channelDiff checks.
    pKanalDef_t c;
    c.kanal_name = name;
    c.kanal_id = id;
    c.mediatype_id = 2;
    c.sockettype_id = 1;
    c.protocoltype_id = 4;
    c.serverip = QStringLiteral("10.0.0.%1").arg(id);
    c.serverport = 2404;
    c.listenport = 2405;
    c.filterip = QStringLiteral("10.0.0.0");
    c.comport = 3;
    c.baudrate = 9600;
    c.databit = 7;
    c.stopbit = 2;
    c.paritytype_id = 1;
    c.responseto = 1500;
    c.connectionto = 2500;
    c.frameto = 100;
    c.groupid = 4;
    // The station holds <, >, & and quotes. The description below holds "]]>", which would close a
    // CDATA section if written unescaped.
    c.station = QStringLiteral("Station <A> & \"B\"");
    c.enabled = false;
    c.logicpropath = QStringLiteral("/opt/logic/p1");
    c.description = QStringLiteral("Ünïcode ]]> description");
    return c;
}

inline pEtiketDef_t sampleTag(int id, int channelId, const QString &channelName)
{
    pEtiketDef_t t;
    t.tagname = QStringLiteral("T%1.Flow").arg(id);
    t.tag_id = id;
    t.polfreq = 250;
    t.deviceaddress = QStringLiteral("17");
    t.variableaddress = QStringLiteral("40001");
    t.KanalName = channelName;
    t.kanal_id = channelId;
    t.variablesize = 8;
    // Holds SQL comparison signs and a "]]>" in the middle, so escaping matters inside text.
    t.macro = QStringLiteral("SELECT x FROM t WHERE a < 3 AND b > 'q' ]]> end");
    t.variabletype = Float64;
    t.islogging = true;
    t.privilegelevel = 200;
    t.tagtype = -3;
    t.schedulerindex = 5;
    t.loggingfreq = 2.5;
    // Packs a method flag in the low bits with 60 shifted left by 8 (60 << 8 = 15360). The
    // combined int must survive a round trip.
    t.loggingmethod = PercentDeadbandOrInterval | (60 << 8);
    // The rights use a value with bit 62 set, a negative number and 1 << 40, so any narrowing to
    // 32 bits would break the comparison.
    t.readright1 = Q_INT64_C(0x7000000000000001);
    t.readright2 = -2;
    t.writeright1 = 12;
    t.writeright2 = Q_INT64_C(1) << 40;
    t.keywords = QStringLiteral("pump;north");
    t.enabled = false;
    t.description = QStringLiteral("Durchfluß");
    t.unitname = QStringLiteral("m³/h");
    t.protocolobjecttype = 13;
    t.toption = 1;
    t.filtertype = InsideRange;
    t.refval1 = 1.5;
    t.refval2 = 99.25;
    t.equipment = QStringLiteral("P-101");
    t.measuredentity = QStringLiteral("flow");
    t.location = QStringLiteral("Hall 2");
    t.formula = QStringLiteral("a*10");
    return t;
}

inline pAlarmItem_t sampleAlarm(int id, int tagId, const QString &alarmClass)
{
    pAlarmItem_t a;
    a.alarm_id = id;
    a.alarm_name = QStringLiteral("A%1 high").arg(id);
    a.alarm_desc = QStringLiteral("Level > limit");
    a.alarm_class = alarmClass;
    a.enabled = true;
    a.ackrequired = false;
    a.islogging = false;
    a.tag_id = tagId;
    a.alarm_type = 2;
    a.alarm_level = 3;
    a.comp_type = 4;
    a.limitVal = 12.5;
    a.checkVal1 = -1.25;
    a.checkVal2 = 250;
    a.limit_tag_id = 7;
    a.limit_tag2_id = 8;
    a.readright1 = 3;
    a.readright2 = Q_INT64_C(1) << 62;
    // Two entries; the definition file tests expect this to be written as "{3,7}".
    a.subscribers = { 3, 7 };
    a.state = 1;
    return a;
}

} // namespace RecordCompare
