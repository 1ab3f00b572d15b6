#pragma once

// Runtime records shared by every subsystem: channel, tag and alarm
// definitions, the 24-byte live tag sample and the user record. They are
// plain value types: copied freely through lists, hashes and queued signals.

#include <QList>
#include <QMetaType>
#include <QString>

#include <cmath>
#include <cstdint>
#include <limits>

enum VariableType : int {
    Int16 = 0,
    UInt16 = 1,
    Int32 = 2,
    UInt32 = 3,
    Int64 = 4,
    UInt64 = 5,
    Float32 = 6,
    Float64 = 7,
    Int16LE = 8,
    UInt16LE = 9,
    Int32WordSwap = 10,
    UInt32WordSwap = 11,
    Int64WordSwap = 12,
    UInt64WordSwap = 13,
    Float32WordSwap = 14,
    Float64WordSwap = 15,
    Bool = 16,
};
constexpr int VariableTypeMax = Bool;

// Low byte of pEtiketDef_t::loggingmethod; bits 8-31 hold an interval in
// seconds for the "...OrInterval" methods.
enum LoggingMethod : int {
    Periodic = 0,
    PercentDeadband = 1,
    AbsoluteDeadband = 2,
    PercentDeadbandOrInterval = 3,
    AbsoluteDeadbandOrInterval = 4,
};

enum LogFilterType : int {
    NoFilter = 0,
    FallLimited = 1,
    RiseLimited = 2,
    InsideRange = 3,
    OutsideRange = 4,
};

enum DebugType : int {
    DebugOk = 0,
    DebugInfo = 1,
    DebugError = 2,
    DebugVerbose = 3,
};

enum LogType : int {
    TagLogs = 0,
    AlarmLogs = 1,
    EventLogs = 2,
    AgrHourLogs = 3,
    AgrDayLogs = 4,
    AgrWeekLogs = 5,
    AgrMonthLogs = 6,
    AgrYearLogs = 7,
};

// Bits of pEtiketItem_t::typeFlags above the VariableType byte.
constexpr uint32_t TagFlagTypeMask = 0xffu;
constexpr uint32_t TagFlagValid = 1u << 30;
constexpr uint32_t TagFlagCommFail = 1u << 31;

struct pKanalDef_t {
    QString kanal_name = QStringLiteral("Channel0");
    int kanal_id = -1;
    int mediatype_id = 0;
    int sockettype_id = 0;
    int protocoltype_id = 0;
    QString serverip = QStringLiteral("127.0.0.1");
    int serverport = 1080;
    int listenport = 1081;
    QString filterip = QStringLiteral("0.0.0.0");
    int comport = 11;
    int baudrate = 115200;
    int databit = 8;
    int stopbit = 1;
    int paritytype_id = 0;
    int responseto = 6000;
    int connectionto = 6000;
    int frameto = 3000;
    int groupid = -1;
    QString station = QStringLiteral(" ");
    bool enabled = true;
    QString logicpropath;
    QString description;
};

struct pEtiketDef_t {
    QString tagname = QStringLiteral("Tag");
    int tag_id = -1;
    int polfreq = 1000;
    QString deviceaddress = QStringLiteral("1");
    QString variableaddress = QStringLiteral("0");
    QString KanalName;
    int kanal_id = -1;
    int variablesize = 4;
    QString macro;
    int variabletype = Int32;
    bool islogging = false;
    uint8_t privilegelevel = 0;
    int8_t tagtype = 0;
    int8_t schedulerindex = 0;
    double loggingfreq = 0;
    int loggingmethod = Periodic;
    qint64 readright1 = 0;
    qint64 readright2 = 0;
    qint64 writeright1 = 0;
    qint64 writeright2 = 0;
    // Runtime state, owned by the update cycle.
    qint64 lastLogTime = 0;
    double lastLogValue = 0;
    QString lastValueText;
    bool needsCacheInit = true;
    QString keywords;
    bool enabled = true;
    QString description;
    QString unitname;
    int8_t protocolobjecttype = 0;
    qint64 toption = 0;
    // Log filter, stored together as the "logfilteroptions" JSON text.
    int filtertype = NoFilter;
    double refval1 = std::numeric_limits<double>::quiet_NaN();
    double refval2 = std::numeric_limits<double>::quiet_NaN();
    QString equipment;
    QString measuredentity;
    QString location;
    QString formula;

    int loggingMethodCode() const { return loggingmethod & 0xff; }
    int loggingIntervalSeconds() const { return (loggingmethod >> 8) & 0xffffff; }
};

// Live tag sample: the exact 24-byte record of the tag data segment and of
// the tag state message.
struct pEtiketItem_t {
    int32_t tagId = 0;
    uint32_t typeFlags = 0;
    int32_t counter = 0;
    uint32_t timestamp = 0;
    unsigned char value[8] = {};

    int variableType() const { return int(typeFlags & TagFlagTypeMask); }
    bool isValid() const { return typeFlags & TagFlagValid; }
    bool isCommFail() const { return typeFlags & TagFlagCommFail; }
};
static_assert(sizeof(pEtiketItem_t) == 24, "tag sample must stay 24 bytes");

struct pAlarmItem_t {
    int alarm_id = -1;
    QString alarm_name;
    QString alarm_desc;
    QString alarm_class = QStringLiteral("General");
    bool enabled = false;
    bool ackrequired = true;
    bool islogging = true;
    int tag_id = -1;
    uint8_t alarm_type = 0;
    uint8_t alarm_level = 0;
    uint8_t comp_type = 0;
    double limitVal = 0;
    double checkVal1 = 0;
    double checkVal2 = 0;
    int limit_tag_id = -1;
    int limit_tag2_id = -1;
    qint64 readright1 = 0;
    qint64 readright2 = 0;
    QList<int> subscribers;
    int state = 0;
};

struct UserData_t {
    int user_id = -1;
    int privilegelevel = 0;
    bool active = false;
    QString firstname;
    QString lastname;
    QString username;
    QString password;
    QString phonenumber;
    QString email;
    qint64 create_date = 0;
    qint64 rights = 0;
    qint64 rights2 = 0;
    qint64 groups = 0;
    qint64 groups2 = 0;
    int project = 0;
    bool mailnotifications = false;
    bool leftpane = false;
    int specialroles = 0;
    int clientKind = 0;
    QString remoteIp;
};

namespace Records {

// "{3, x ,5}" -> [3, 5]: braces removed, items that are not integers dropped.
QList<int> parseSubscribers(const QString &text);
// [3, 5] -> "{3,5}"
QString subscribersText(const QList<int> &ids);

// The "logfilteroptions" column: {"filtertype":1,"refval1":2.5,"refval2":null}.
// Text that is not a JSON object leaves the tag's defaults.
void applyLogFilterOptions(pEtiketDef_t &tag, const QString &json);
QString logFilterOptionsText(const pEtiketDef_t &tag);

// True when the sample passes the tag's log filter ("old" is lastLogValue).
bool logFilterPasses(int filterType, double oldValue, double newValue, double ref1, double ref2);

// Registers every record that crosses threads with the meta-type system.
// Safe to call more than once.
void registerMetaTypes();

} // namespace Records

Q_DECLARE_METATYPE(pKanalDef_t)
Q_DECLARE_METATYPE(pEtiketDef_t)
Q_DECLARE_METATYPE(pEtiketItem_t)
Q_DECLARE_METATYPE(pAlarmItem_t)
Q_DECLARE_METATYPE(UserData_t)
Q_DECLARE_METATYPE(DebugType)
Q_DECLARE_METATYPE(LogType)
