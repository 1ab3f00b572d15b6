/*
 * Converts a report query and its nested filter parts to and from JSON and compares them field by
 * field. write() puts each part (reptypedef, timeinterval, datarange, tagfilter, alarmfilter)
 * under the top-level scalars as its own object, and read() walks the same layout. A missing
 * sub-object therefore reads as empty, and all its members become 0 or empty. ReportQueryData
 * builds its own string helpers on parseJsonObject and indentedJson, because it does not derive
 * from JsonMessageContent. ReportQueryJsonData adds viewMethod by wrapping the base write and
 * read.
 */
#include "protocol/user/reportquerydata.h"

#include <QJsonArray>
#include <QJsonObject>

namespace qorv {
namespace qRti {
namespace user {

namespace {

// Times travel as decimal strings so that 64-bit values survive readers
// that hold JSON numbers as doubles. A number or other text reads as 0.
QString timeText(qint64 ms)
{
    return QString::number(ms);
}

// A JSON number gives an empty toString(), hence 0. Example: "9007199254740993" reads back
// exactly, while the same value held as a double would become 9007199254740992.
qint64 timeFromText(const QJsonValue &value)
{
    return value.toString().toLongLong(nullptr, 10);
}

// Ids are stored as JSON numbers; every int fits a double exactly, so they need no string form.
QJsonArray idArray(const QList<int> &ids)
{
    QJsonArray array;
    for (int id : ids)
        array.append(id);
    return array;
}

// Clears first, so the list holds only the new value. A missing or non-array value leaves it
// empty, and a non-numeric element becomes 0 rather than being skipped.
void readIds(const QJsonValue &value, QList<int> &ids)
{
    ids.clear();
    const QJsonArray array = value.toArray();
    ids.reserve(array.size());
    for (const QJsonValue &item : array)
        ids.append(item.toInt());
}

} // namespace

bool ReportTypeDef::operator==(const ReportTypeDef &o) const
{
    return periodTip == o.periodTip && repTip == o.repTip && timeFactor == o.timeFactor
        && targetDatetime == o.targetDatetime;
}

bool TimeIntervalDef::operator==(const TimeIntervalDef &o) const
{
    return intervaltip == o.intervaltip && startTime == o.startTime && endTime == o.endTime
        && timeValue == o.timeValue && timePeriod == o.timePeriod;
}

bool TagFilterDef::operator==(const TagFilterDef &o) const
{
    return ftip == o.ftip && itemIdList == o.itemIdList && parentChannel == o.parentChannel
        && parentStation == o.parentStation && keywords == o.keywords;
}

bool AlarmFilterDef::operator==(const AlarmFilterDef &o) const
{
    return itemIdList == o.itemIdList && alarmclass == o.alarmclass;
}

bool DataRangeDef::operator==(const DataRangeDef &o) const
{
    return ftip == o.ftip && limitVal == o.limitVal && lowerBound == o.lowerBound
        && higherBound == o.higherBound;
}

// Scalars go at the top level and each sub-struct becomes a nested object; every 64-bit time goes
// through timeText.
void ReportQueryData::write(QJsonObject &json) const
{
    json.insert(QStringLiteral("queryname"), queryname);
    json.insert(QStringLiteral("contentType"), contentType);
    json.insert(QStringLiteral("reservedVal"), reservedVal);
    json.insert(QStringLiteral("limitRowCount"), limitRowCount);
    json.insert(QStringLiteral("vtype"), vtype);

    QJsonObject reptype;
    reptype.insert(QStringLiteral("periodTip"), reptypedef.periodTip);
    reptype.insert(QStringLiteral("repTip"), reptypedef.repTip);
    reptype.insert(QStringLiteral("targetDatetime"), timeText(reptypedef.targetDatetime));
    reptype.insert(QStringLiteral("timeFactor"), reptypedef.timeFactor);
    json.insert(QStringLiteral("reptypedef"), reptype);

    QJsonObject interval;
    interval.insert(QStringLiteral("intervaltip"), timeinterval.intervaltip);
    interval.insert(QStringLiteral("startTime"), timeText(timeinterval.startTime));
    interval.insert(QStringLiteral("endTime"), timeText(timeinterval.endTime));
    interval.insert(QStringLiteral("timeValue"), timeText(timeinterval.timeValue));
    // timePeriod is an int but also travels as a decimal string, matching read(), which accepts
    // only the string form; a numeric timePeriod would read as 0.
    interval.insert(QStringLiteral("timePeriod"), QString::number(timeinterval.timePeriod));
    json.insert(QStringLiteral("timeinterval"), interval);

    QJsonObject range;
    range.insert(QStringLiteral("ftip"), datarange.ftip);
    range.insert(QStringLiteral("higherBound"), datarange.higherBound);
    range.insert(QStringLiteral("lowerBound"), datarange.lowerBound);
    range.insert(QStringLiteral("limitVal"), datarange.limitVal);
    json.insert(QStringLiteral("datarange"), range);

    QJsonObject tags;
    tags.insert(QStringLiteral("ftip"), tagfilter.ftip);
    tags.insert(QStringLiteral("parentChannel"), tagfilter.parentChannel);
    tags.insert(QStringLiteral("parentStation"), tagfilter.parentStation);
    tags.insert(QStringLiteral("keywords"), tagfilter.keywords);
    tags.insert(QStringLiteral("itemIdList"), idArray(tagfilter.itemIdList));
    json.insert(QStringLiteral("tagfilter"), tags);

    QJsonObject alarms;
    alarms.insert(QStringLiteral("alarmclass"), alarmfilter.alarmclass);
    alarms.insert(QStringLiteral("itemIdList"), idArray(alarmfilter.itemIdList));
    json.insert(QStringLiteral("alarmfilter"), alarms);
}

void ReportQueryData::read(const QJsonObject &json)
{
    queryname = json.value(QLatin1String("queryname")).toString();
    contentType = json.value(QLatin1String("contentType")).toInt();
    reservedVal = json.value(QLatin1String("reservedVal")).toDouble();
    limitRowCount = json.value(QLatin1String("limitRowCount")).toInt();
    vtype = json.value(QLatin1String("vtype")).toInt();

    // toObject() on a missing or non-object value gives an empty object, so every nested field
    // below falls back to 0 or empty.
    const QJsonObject reptype = json.value(QLatin1String("reptypedef")).toObject();
    reptypedef.periodTip = reptype.value(QLatin1String("periodTip")).toInt();
    reptypedef.repTip = reptype.value(QLatin1String("repTip")).toInt();
    reptypedef.targetDatetime = timeFromText(reptype.value(QLatin1String("targetDatetime")));
    reptypedef.timeFactor = reptype.value(QLatin1String("timeFactor")).toInt();

    const QJsonObject interval = json.value(QLatin1String("timeinterval")).toObject();
    timeinterval.intervaltip = interval.value(QLatin1String("intervaltip")).toInt();
    timeinterval.startTime = timeFromText(interval.value(QLatin1String("startTime")));
    timeinterval.endTime = timeFromText(interval.value(QLatin1String("endTime")));
    timeinterval.timeValue = timeFromText(interval.value(QLatin1String("timeValue")));
    timeinterval.timePeriod = interval.value(QLatin1String("timePeriod")).toString().toInt();

    const QJsonObject range = json.value(QLatin1String("datarange")).toObject();
    datarange.ftip = range.value(QLatin1String("ftip")).toInt();
    datarange.higherBound = range.value(QLatin1String("higherBound")).toDouble();
    datarange.lowerBound = range.value(QLatin1String("lowerBound")).toDouble();
    datarange.limitVal = range.value(QLatin1String("limitVal")).toDouble();

    const QJsonObject tags = json.value(QLatin1String("tagfilter")).toObject();
    tagfilter.ftip = tags.value(QLatin1String("ftip")).toInt();
    tagfilter.parentChannel = tags.value(QLatin1String("parentChannel")).toString();
    tagfilter.parentStation = tags.value(QLatin1String("parentStation")).toString();
    tagfilter.keywords = tags.value(QLatin1String("keywords")).toString();
    readIds(tags.value(QLatin1String("itemIdList")), tagfilter.itemIdList);

    const QJsonObject alarms = json.value(QLatin1String("alarmfilter")).toObject();
    alarmfilter.alarmclass = alarms.value(QLatin1String("alarmclass")).toString();
    readIds(alarms.value(QLatin1String("itemIdList")), alarmfilter.itemIdList);
}

// The same indented UTF-8 text as JsonMessageContent::toJson, built directly because
// ReportQueryData does not derive from it.
QString ReportQueryData::toJsonString() const
{
    QJsonObject json;
    write(json);
    return QString::fromUtf8(indentedJson(json));
}

// Parses before touching any member, so invalid text or a non-object leaves the record unchanged.
bool ReportQueryData::fromJsonString(const QString &text)
{
    QJsonObject json;
    if (!parseJsonObject(text.toUtf8(), json))
        return false;
    read(json);
    return true;
}

bool ReportQueryData::operator==(const ReportQueryData &o) const
{
    return queryname == o.queryname && contentType == o.contentType && reptypedef == o.reptypedef
        && timeinterval == o.timeinterval && tagfilter == o.tagfilter
        && alarmfilter == o.alarmfilter && datarange == o.datarange && reservedVal == o.reservedVal
        && limitRowCount == o.limitRowCount && vtype == o.vtype;
}

ReportQueryJsonData::ReportQueryJsonData(const ReportQueryData &query)
    : ReportQueryData(query)
{
}

// The base write runs first, then viewMethod is added as one more top-level key, so the stored
// JSON is the query's JSON plus one field.
void ReportQueryJsonData::write(QJsonObject &json) const
{
    ReportQueryData::write(json);
    json.insert(QStringLiteral("viewMethod"), viewMethod);
}

// A missing viewMethod reads as 0, which is ViewTopToBottom.
void ReportQueryJsonData::read(const QJsonObject &json)
{
    ReportQueryData::read(json);
    viewMethod = json.value(QLatin1String("viewMethod")).toInt();
}

// Calls the base comparison by name to compare the inherited ReportQueryData part; viewMethod is
// the only extra member.
bool ReportQueryJsonData::operator==(const ReportQueryJsonData &o) const
{
    return ReportQueryData::operator==(o) && viewMethod == o.viewMethod;
}

} // namespace user
} // namespace qRti
} // namespace qorv
