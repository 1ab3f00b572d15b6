#pragma once

// The description of a report or trend request: which log, which tags or
// alarms, over which time, in which shape and with which value filter.
// ReportQueryData travels inside the request messages; ReportQueryJsonData
// is what clients send as text, what saved queries store and what the query
// code and the report engine consume.

#include "protocol/user/jsonmessagecontent.h"

#include <QList>
#include <QMetaType>
#include <QString>

namespace qorv {
namespace qRti {
namespace user {

// contentType: which log is read.
enum ReportContent : int {
    ContentTagValues = 0,
    ContentAlarmLog = 1,
    ContentEventLog = 2,
    ContentAggregatedTagValues = 3,
};

// periodTip and timePeriod: calendar units. Weeks begin on Monday.
enum ReportPeriodUnit : int {
    PeriodMinute = 1,
    PeriodHour = 2,
    PeriodDay = 3,
    PeriodWeek = 4,
    PeriodMonth = 5,
    PeriodYear = 6,
};

// repTip
enum ReportKind : int {
    ReportAllValues = 0,
    ReportAverages = 1,
    ReportDifferences = 2,
    ReportStatAvg = 21,
    ReportStatSum = 22,
    ReportStatMax = 23,
    ReportStatMin = 24,
    ReportStatMedian = 25,
    ReportStatRange = 26,
    ReportSampled = 28,
};

// intervaltip; "now" is the moment the query runs.
enum ReportIntervalKind : int {
    IntervalLastMillis = 0, // now - timeValue .. now
    IntervalBeforeMillis = 1, // before now - timeValue
    IntervalAbsolute = 2, // startTime .. endTime
    IntervalPeriodContaining = 3, // the timePeriod unit containing the instant timeValue
    IntervalPeriodOffset = 4, // timeValue units of timePeriod from the current one
};

// tagfilter.ftip
enum ReportTagFilterKind : int {
    TagFilterById = 0,
    TagFilterByChannel = 1,
    TagFilterByStation = 2,
    TagFilterByKeywords = 3,
};

// datarange.ftip
enum ReportValueFilter : int {
    ValueFilterNone = 0,
    ValueFilterEqual = 1, // value = limitVal
    ValueFilterLess = 2, // value < limitVal
    ValueFilterGreater = 3, // value > limitVal
    ValueFilterInside = 4, // lowerBound < value < higherBound
    ValueFilterOutside = 5, // value < lowerBound or value > higherBound
    ValueFilterNotEqual = 6, // value != limitVal
};

// viewMethod of statistics tables
enum ReportViewMethod : int {
    ViewTopToBottom = 0, // one row per tag and time
    ViewSideBySide = 1, // one column per tag
};

struct ReportTypeDef {
    int periodTip = 0;
    int repTip = 0;
    int timeFactor = 0; // periodTip units per bucket
    qint64 targetDatetime = 0; // reference instant of the change reports

    bool operator==(const ReportTypeDef &o) const;
    bool operator!=(const ReportTypeDef &o) const { return !(*this == o); }
};

struct TimeIntervalDef {
    int intervaltip = IntervalAbsolute;
    qint64 startTime = 0;
    qint64 endTime = 0;
    qint64 timeValue = 0; // a length in ms, an instant or a count of periods, by intervaltip
    int timePeriod = 0;

    bool operator==(const TimeIntervalDef &o) const;
    bool operator!=(const TimeIntervalDef &o) const { return !(*this == o); }
};

struct TagFilterDef {
    int ftip = TagFilterById;
    QList<int> itemIdList;
    QString parentChannel;
    QString parentStation;
    QString keywords;

    bool operator==(const TagFilterDef &o) const;
    bool operator!=(const TagFilterDef &o) const { return !(*this == o); }
};

struct AlarmFilterDef {
    QList<int> itemIdList;
    QString alarmclass;

    bool operator==(const AlarmFilterDef &o) const;
    bool operator!=(const AlarmFilterDef &o) const { return !(*this == o); }
};

struct DataRangeDef {
    int ftip = ValueFilterNone;
    // Doubles: a bound keeps every digit the client sent.
    double limitVal = 0;
    double lowerBound = 0;
    double higherBound = 0;

    bool operator==(const DataRangeDef &o) const;
    bool operator!=(const DataRangeDef &o) const { return !(*this == o); }
};

// The form carried by TagTrendRequestMessage and ReportRequestMessage.
class ReportQueryData {
public:
    QString queryname;
    int contentType = ContentTagValues;
    ReportTypeDef reptypedef;
    TimeIntervalDef timeinterval;
    TagFilterDef tagfilter;
    AlarmFilterDef alarmfilter;
    DataRangeDef datarange;
    double reservedVal = -1.0;
    int limitRowCount = 0;
    int vtype = 0;

    // The JSON form without "viewMethod". Reading a missing key gives 0 or
    // empty; time values are decimal strings and anything else reads as 0.
    void write(QJsonObject &json) const;
    void read(const QJsonObject &json);

    // Indented JSON text; fromJsonString returns false and keeps the record
    // when the text is not a JSON object.
    QString toJsonString() const;
    bool fromJsonString(const QString &text);

    bool operator==(const ReportQueryData &o) const;
    bool operator!=(const ReportQueryData &o) const { return !(*this == o); }
};

// The stored and consumed form: ReportQueryData plus the statistics layout.
class ReportQueryJsonData : public JsonMessageContent, public ReportQueryData {
public:
    int viewMethod = ViewTopToBottom;

    ReportQueryJsonData() = default;
    // Every member copied, viewMethod 0: statistics come top to bottom.
    explicit ReportQueryJsonData(const ReportQueryData &query);

    void write(QJsonObject &json) const override;
    void read(const QJsonObject &json) override;

    using JsonMessageContent::fromJsonString;
    using JsonMessageContent::toJsonString;

    ReportQueryData toQueryData() const { return *this; }

    bool operator==(const ReportQueryJsonData &o) const;
    bool operator!=(const ReportQueryJsonData &o) const { return !(*this == o); }
};

} // namespace user
} // namespace qRti
} // namespace qorv

Q_DECLARE_METATYPE(qorv::qRti::user::ReportQueryData)
Q_DECLARE_METATYPE(qorv::qRti::user::ReportQueryJsonData)
