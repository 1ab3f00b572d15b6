/*
 * Converts channel, tag, alarm, alarm-log and user records to and from table rows in two ways.
 * channelRow and its siblings build QStandardItem rows for an item model. channelCell and tagCell
 * answer data() requests for a model that keeps the records themselves, and setChannelField and
 * setTagField write an edited value back. Reading back (channelFromRow and the like) uses each
 * column's display role, so it works on either kind of model. Cell order follows the column
 * constants of modelcolumns.h and must match in every builder and reader. Doubles show six
 * significant digits, with the exact value kept under ExactValueRole so a round trip loses
 * nothing.
 */
#include "projectfiles/modelrows.h"

#include "core/records/logrecords.h"
#include "projectfiles/modelcolumns.h"

#include <QBrush>
#include <QFile>
#include <QGuiApplication>
#include <QHash>
#include <QIcon>
#include <QMutex>
#include <QStandardItem>
#include <QStringList>

namespace ModelRows {

namespace {

// Icons are shared by thousands of rows: load each file once. Without a GUI
// application (command-line tools) or without the editor's images there are
// no icons at all.
QIcon cachedIcon(const QString &path)
{
    // Models may be filled on a database thread.
    static QMutex lock;
    // Keyed by resource path. A null icon is cached too, so a missing file or a process without
    // GUI is checked only once per path.
    static QHash<QString, QIcon> cache;
    // The lock covers both lookup and load, so two threads never load the same file at once.
    QMutexLocker locker(&lock);
    auto it = cache.constFind(path);
    if (it != cache.constEnd())
        return *it;
    QIcon icon;
    // QIcon needs a QGuiApplication; qobject_cast yields null for a plain QCoreApplication, and
    // the icon stays null.
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()) && QFile::exists(path))
        icon = QIcon(path);
    cache.insert(path, icon);
    return icon;
}

QStandardItem *cell(const QString &text)
{
    return new QStandardItem(text);
}

// Stores the number itself rather than its text, so the model compares it as a number: 10 sorts
// after 9, where text would put it before.
QStandardItem *cell(int value)
{
    auto *item = new QStandardItem;
    item->setData(value, Qt::DisplayRole);
    return item;
}

// Keeps 64-bit values whole instead of narrowing them to int.
QStandardItem *cell(qint64 value)
{
    auto *item = new QStandardItem;
    item->setData(value, Qt::DisplayRole);
    return item;
}

// Flags are stored as 1 or 0 and read back with RowReader::toFlag, where any non-zero value is
// true.
QStandardItem *flagCell(bool value)
{
    return cell(value ? 1 : 0);
}

QStandardItem *numberCell(double value)
{
    auto *item = new QStandardItem(numberText(value));
    item->setData(value, ExactValueRole);
    return item;
}

// Reads one row through the model's index(), under the given parent, so rows nested in a tree can
// be read too. Missing cells give an invalid variant, which converts to 0 or an empty string.
struct RowReader {
    const QAbstractItemModel *model;
    int row;
    QModelIndex parent;

    QVariant value(int column) const { return model->index(row, column, parent).data(); }
    QString text(int column) const { return value(column).toString(); }
    int toInt(int column) const { return value(column).toInt(); }
    qint64 toInt64(int column) const { return value(column).toLongLong(); }
    bool toFlag(int column) const { return toInt(column) != 0; }
    // Prefers the exact value. A cell without one, such as one built by cell() instead of
    // numberCell(), falls back to its display data.
    double toDouble(int column) const
    {
        const QModelIndex index = model->index(row, column, parent);
        const QVariant exact = index.data(ExactValueRole);
        return exact.isValid() ? exact.toDouble() : index.data().toDouble();
    }
};

} // namespace

QString numberText(double value)
{
    // Six significant digits: 0.5 gives "0.5", 1234567 gives "1.23457e+06".
    return QString::number(value, 'g', 6);
}

// Example: {3, 7} gives "{ 3,7 }", and an empty list gives "{  }" with two spaces.
QString alarmSubscribersText(const QList<int> &ids)
{
    QStringList parts;
    parts.reserve(ids.size());
    for (int id : ids)
        parts.append(QString::number(id));
    return QLatin1String("{ ") + parts.join(QLatin1Char(',')) + QLatin1String(" }");
}

QIcon channelIcon(int protocolType)
{
    // Several protocol types share an image, and any type not listed gets the default image. All
    // go through cachedIcon, so all are null without a GUI or the image files.
    switch (protocolType) {
    case 0:
    case 1:
    case 2:
        return cachedIcon(QStringLiteral(":/tageditor/images/modbus-icon.png"));
    case 4:
    case 5:
    case 21:
        return cachedIcon(QStringLiteral(":/tageditor/images/iec-icon.png"));
    case 12:
        return cachedIcon(QStringLiteral(":/tageditor/images/script-icon.png"));
    case 13:
        return cachedIcon(QStringLiteral(":/tageditor/images/database-icon.png"));
    case 15:
        return cachedIcon(QStringLiteral(":/tageditor/images/odbc-icon.png"));
    case 16:
        return cachedIcon(QStringLiteral(":/tageditor/images/dnp3-icon.png"));
    case 17:
        return cachedIcon(QStringLiteral(":/tageditor/images/jscript-icon.png"));
    case 18:
        return cachedIcon(QStringLiteral(":/tageditor/images/icon-soap.png"));
    case 19:
        return cachedIcon(QStringLiteral(":/tageditor/images/mqtt-icon.png"));
    default:
        return cachedIcon(QStringLiteral(":/tageditor/images/satDish3.png"));
    }
}

QIcon tagIcon(bool enabled)
{
    return enabled ? cachedIcon(QStringLiteral(":/tageditor/images/tag.png"))
                   : cachedIcon(QStringLiteral(":/tageditor/images/tag-disabled.png"));
}

QIcon folderIcon()
{
    return cachedIcon(QStringLiteral(":/tageditor/images/folder.png"));
}

QBrush enabledBrush(bool enabled)
{
    // Built once on first call and shared by every row; one shade for enabled, one for disabled.
    static const QBrush on(QColor(0xc6, 0xfb, 0xc6));
    static const QBrush off(QColor(0xd3, 0xd3, 0xd3));
    return enabled ? on : off;
}

QList<QStandardItem *> channelRow(const pKanalDef_t &c)
{
    QList<QStandardItem *> row;
    row.reserve(ChColumnCount);
    // The order must follow the ChCol constants. row.at(ChColName) below and channelFromRow both
    // find cells by those numbers, so a cell inserted out of place shifts every later column.
    row << cell(c.kanal_id) << cell(c.kanal_name) << cell(c.mediatype_id) << cell(c.sockettype_id)
        << cell(c.protocoltype_id) << cell(c.serverip) << cell(c.serverport) << cell(c.listenport)
        << cell(c.filterip) << cell(c.comport) << cell(c.baudrate) << cell(c.databit)
        << cell(c.stopbit) << cell(c.paritytype_id) << cell(c.responseto) << cell(c.connectionto)
        << cell(c.frameto) << cell(c.groupid) << cell(c.station) << flagCell(c.enabled)
        << cell(c.logicpropath) << cell(c.description);

    QStandardItem *name = row.at(ChColName);
    name->setToolTip(QStringLiteral("ChID: %1").arg(c.kanal_id));
    const QIcon icon = channelIcon(c.protocoltype_id);
    // A null icon (no GUI) is left unset rather than set empty.
    if (!icon.isNull())
        name->setIcon(icon);
    // Only the id and name cells show the enabled state; channelCell gives the same two columns a
    // background.
    const QBrush background = enabledBrush(c.enabled);
    row.at(ChColId)->setBackground(background);
    name->setBackground(background);
    return row;
}

QList<QStandardItem *> tagRow(const pEtiketDef_t &t)
{
    QList<QStandardItem *> row;
    row.reserve(TagColumnCount);
    // Follows the TagCol constants. Logging frequency goes through numberCell to keep its exact
    // value, and the log filter options become one text cell that tagFromRow parses back through
    // Records::applyLogFilterOptions.
    row << cell(t.tag_id) << cell(t.tagname) << cell(t.kanal_id) << cell(t.polfreq)
        << cell(t.deviceaddress) << cell(t.variableaddress) << cell(t.variablesize)
        << cell(t.variabletype) << cell(t.macro) << flagCell(t.islogging)
        << cell(int(t.privilegelevel)) << cell(int(t.tagtype)) << cell(int(t.schedulerindex))
        << numberCell(t.loggingfreq) << cell(t.loggingmethod) << cell(t.readright1)
        << cell(t.readright2) << cell(t.writeright1) << cell(t.writeright2) << cell(t.keywords)
        << flagCell(t.enabled) << cell(t.description) << cell(t.unitname)
        << cell(int(t.protocolobjecttype)) << cell(t.toption)
        << cell(Records::logFilterOptionsText(t)) << cell(t.equipment) << cell(t.measuredentity)
        << cell(t.location) << cell(t.formula) << cell(t.KanalName);

    const QIcon icon = tagIcon(t.enabled);
    if (!icon.isNull())
        row.at(TagColName)->setIcon(icon);
    return row;
}

QList<QStandardItem *> alarmRow(const pAlarmItem_t &a)
{
    QList<QStandardItem *> row;
    row.reserve(AlarmColumnCount);
    // Limit and check values keep exact values. Subscribers become text through
    // alarmSubscribersText, and alarmFromRow hands that text to Records::parseSubscribers.
    row << cell(a.alarm_id) << cell(a.alarm_name) << cell(a.alarm_desc) << cell(a.alarm_class)
        << flagCell(a.enabled) << flagCell(a.ackrequired) << flagCell(a.islogging) << cell(a.tag_id)
        << cell(int(a.alarm_type)) << cell(int(a.alarm_level)) << cell(int(a.comp_type))
        << numberCell(a.limitVal) << numberCell(a.checkVal1) << numberCell(a.checkVal2)
        << cell(a.limit_tag_id) << cell(a.limit_tag2_id) << cell(a.readright1) << cell(a.readright2)
        << cell(alarmSubscribersText(a.subscribers)) << cell(a.state);
    return row;
}

QList<QStandardItem *> alarmLogRow(const AlarmLog &log)
{
    QList<QStandardItem *> row;
    row.reserve(AlarmLogColumnCount);
    // The data value keeps its exact value; the other cells hold the log fields as they are.
    row << cell(log.aalmId) << cell(log.alarmId) << numberCell(log.dataVal) << cell(log.actType)
        << cell(log.trigertime) << cell(log.acktime) << cell(log.recovtime);
    return row;
}

QList<QStandardItem *> userRow(const UserData_t &u)
{
    QList<QStandardItem *> row;
    row.reserve(UserColumnCount);
    row << cell(u.user_id) << cell(u.username) << cell(u.firstname) << cell(u.lastname)
        << cell(u.password) << cell(u.phonenumber) << cell(u.email) << cell(u.rights)
        << cell(u.rights2) << cell(u.groups) << cell(u.groups2) << cell(u.specialroles)
        << flagCell(u.active);
    // Only the Active column shows the enabled colour.
    row.at(UserColActive)->setBackground(enabledBrush(u.active));
    return row;
}

namespace {

// Display and edit return the same value, so an editor starts from what the view shows.
bool isValueRole(int role)
{
    return role == Qt::DisplayRole || role == Qt::EditRole;
}

// The same 1 or 0 that flagCell stores, so readers treat both models alike.
QVariant flagValue(bool value)
{
    return value ? 1 : 0;
}

} // namespace

// Mirrors channelRow role by role: background on the id and name columns, tooltip and protocol
// icon on the name column, and values under display and edit. Any other role or column gives an
// invalid variant.
QVariant channelCell(const pKanalDef_t &c, int column, int role)
{
    // Every column answers BackgroundRole here before the value switch; columns other than id and
    // name get an invalid variant and keep the view's default.
    if (role == Qt::BackgroundRole)
        return column == ChColId || column == ChColName ? QVariant(enabledBrush(c.enabled))
                                                        : QVariant();
    if (column == ChColName && role == Qt::ToolTipRole)
        return QStringLiteral("ChID: %1").arg(c.kanal_id);
    if (column == ChColName && role == Qt::DecorationRole) {
        const QIcon icon = channelIcon(c.protocoltype_id);
        return icon.isNull() ? QVariant() : QVariant(icon);
    }
    if (!isValueRole(role))
        return QVariant();
    switch (column) {
    case ChColId:
        return c.kanal_id;
    case ChColName:
        return c.kanal_name;
    case ChColMediaType:
        return c.mediatype_id;
    case ChColSocketType:
        return c.sockettype_id;
    case ChColProtocolType:
        return c.protocoltype_id;
    case ChColServerIp:
        return c.serverip;
    case ChColServerPort:
        return c.serverport;
    case ChColListenPort:
        return c.listenport;
    case ChColFilterIp:
        return c.filterip;
    case ChColComPort:
        return c.comport;
    case ChColBaudRate:
        return c.baudrate;
    case ChColDataBits:
        return c.databit;
    case ChColStopBits:
        return c.stopbit;
    case ChColParity:
        return c.paritytype_id;
    case ChColResponseTimeout:
        return c.responseto;
    case ChColConnectionTimeout:
        return c.connectionto;
    case ChColFrameTimeout:
        return c.frameto;
    case ChColGroupId:
        return c.groupid;
    case ChColStation:
        return c.station;
    case ChColEnabled:
        return flagValue(c.enabled);
    case ChColLogicProjectPath:
        return c.logicpropath;
    case ChColDescription:
        return c.description;
    default:
        return QVariant();
    }
}

QVariant tagCell(const pEtiketDef_t &t, int column, int role)
{
    // Only logging frequency has an exact value, and it is checked before the role filter below,
    // which would reject ExactValueRole.
    if (column == TagColLoggingFrequency && role == ExactValueRole)
        return t.loggingfreq;
    if (column == TagColName && role == Qt::DecorationRole) {
        const QIcon icon = tagIcon(t.enabled);
        return icon.isNull() ? QVariant() : QVariant(icon);
    }
    // Unlike channelCell, tags have no background or tooltip; only the name column has an icon.
    if (!isValueRole(role))
        return QVariant();
    switch (column) {
    case TagColId:
        return t.tag_id;
    case TagColName:
        return t.tagname;
    case TagColChannelId:
        return t.kanal_id;
    case TagColPollFrequency:
        return t.polfreq;
    case TagColDeviceAddress:
        return t.deviceaddress;
    case TagColVariableAddress:
        return t.variableaddress;
    case TagColVariableSize:
        return t.variablesize;
    case TagColVariableType:
        return t.variabletype;
    case TagColMacro:
        return t.macro;
    case TagColIsLogging:
        return flagValue(t.islogging);
    case TagColPrivilegeLevel:
        return int(t.privilegelevel);
    case TagColType:
        return int(t.tagtype);
    case TagColSchedulerIndex:
        return int(t.schedulerindex);
    case TagColLoggingFrequency:
        // Rounded text for both display and edit, the same as numberCell shows; the exact value is
        // only under ExactValueRole.
        return numberText(t.loggingfreq);
    case TagColLoggingMethod:
        return t.loggingmethod;
    case TagColReadRight1:
        return t.readright1;
    case TagColReadRight2:
        return t.readright2;
    case TagColWriteRight1:
        return t.writeright1;
    case TagColWriteRight2:
        return t.writeright2;
    case TagColKeywords:
        return t.keywords;
    case TagColEnabled:
        return flagValue(t.enabled);
    case TagColDescription:
        return t.description;
    case TagColUnitName:
        return t.unitname;
    case TagColProtocolObjectType:
        return int(t.protocolobjecttype);
    case TagColOption:
        return t.toption;
    case TagColLogFilterOptions:
        // Built from several tag fields by Records, and written back through applyLogFilterOptions
        // in setTagField.
        return Records::logFilterOptionsText(t);
    case TagColEquipment:
        return t.equipment;
    case TagColMeasuredEntity:
        return t.measuredentity;
    case TagColLocation:
        return t.location;
    case TagColFormula:
        return t.formula;
    case TagColChannelName:
        return t.KanalName;
    default:
        return QVariant();
    }
}

// Writes one edited column into the record and returns true. An unknown column returns false and
// leaves the record unchanged. Text that is not a number becomes 0 through toInt.
bool setChannelField(pKanalDef_t &c, int column, const QVariant &v)
{
    switch (column) {
    case ChColId:
        c.kanal_id = v.toInt();
        break;
    case ChColName:
        c.kanal_name = v.toString();
        break;
    case ChColMediaType:
        c.mediatype_id = v.toInt();
        break;
    case ChColSocketType:
        c.sockettype_id = v.toInt();
        break;
    case ChColProtocolType:
        c.protocoltype_id = v.toInt();
        break;
    case ChColServerIp:
        c.serverip = v.toString();
        break;
    case ChColServerPort:
        c.serverport = v.toInt();
        break;
    case ChColListenPort:
        c.listenport = v.toInt();
        break;
    case ChColFilterIp:
        c.filterip = v.toString();
        break;
    case ChColComPort:
        c.comport = v.toInt();
        break;
    case ChColBaudRate:
        c.baudrate = v.toInt();
        break;
    case ChColDataBits:
        c.databit = v.toInt();
        break;
    case ChColStopBits:
        c.stopbit = v.toInt();
        break;
    case ChColParity:
        c.paritytype_id = v.toInt();
        break;
    case ChColResponseTimeout:
        c.responseto = v.toInt();
        break;
    case ChColConnectionTimeout:
        c.connectionto = v.toInt();
        break;
    case ChColFrameTimeout:
        c.frameto = v.toInt();
        break;
    case ChColGroupId:
        c.groupid = v.toInt();
        break;
    case ChColStation:
        c.station = v.toString();
        break;
    case ChColEnabled:
        // Any non-zero number is true; text such as "yes" converts to 0 and gives false.
        c.enabled = v.toInt() != 0;
        break;
    case ChColLogicProjectPath:
        c.logicpropath = v.toString();
        break;
    case ChColDescription:
        c.description = v.toString();
        break;
    default:
        return false;
    }
    return true;
}

// The counterpart of tagCell's value columns: returns false and changes nothing for a column it
// does not know.
bool setTagField(pEtiketDef_t &t, int column, const QVariant &v)
{
    switch (column) {
    case TagColId:
        t.tag_id = v.toInt();
        break;
    case TagColName:
        t.tagname = v.toString();
        break;
    case TagColChannelId:
        t.kanal_id = v.toInt();
        break;
    case TagColPollFrequency:
        t.polfreq = v.toInt();
        break;
    case TagColDeviceAddress:
        t.deviceaddress = v.toString();
        break;
    case TagColVariableAddress:
        t.variableaddress = v.toString();
        break;
    case TagColVariableSize:
        t.variablesize = v.toInt();
        break;
    case TagColVariableType:
        t.variabletype = v.toInt();
        break;
    case TagColMacro:
        t.macro = v.toString();
        break;
    case TagColIsLogging:
        t.islogging = v.toInt() != 0;
        break;
    case TagColPrivilegeLevel:
        // Out-of-range values wrap to the field's width: 300 becomes 44.
        t.privilegelevel = uint8_t(v.toInt());
        break;
    case TagColType:
        t.tagtype = int8_t(v.toInt());
        break;
    case TagColSchedulerIndex:
        t.schedulerindex = int8_t(v.toInt());
        break;
    case TagColLoggingFrequency:
        t.loggingfreq = v.toDouble();
        break;
    case TagColLoggingMethod:
        t.loggingmethod = v.toInt();
        break;
    case TagColReadRight1:
        t.readright1 = v.toLongLong();
        break;
    case TagColReadRight2:
        t.readright2 = v.toLongLong();
        break;
    case TagColWriteRight1:
        t.writeright1 = v.toLongLong();
        break;
    case TagColWriteRight2:
        t.writeright2 = v.toLongLong();
        break;
    case TagColKeywords:
        t.keywords = v.toString();
        break;
    case TagColEnabled:
        t.enabled = v.toInt() != 0;
        break;
    case TagColDescription:
        t.description = v.toString();
        break;
    case TagColUnitName:
        t.unitname = v.toString();
        break;
    case TagColProtocolObjectType:
        t.protocolobjecttype = int8_t(v.toInt());
        break;
    case TagColOption:
        t.toption = v.toLongLong();
        break;
    case TagColLogFilterOptions:
        // The option text may set several fields at once, as Records::applyLogFilterOptions parses
        // it.
        Records::applyLogFilterOptions(t, v.toString());
        break;
    case TagColEquipment:
        t.equipment = v.toString();
        break;
    case TagColMeasuredEntity:
        t.measuredentity = v.toString();
        break;
    case TagColLocation:
        t.location = v.toString();
        break;
    case TagColFormula:
        t.formula = v.toString();
        break;
    case TagColChannelName:
        t.KanalName = v.toString();
        break;
    default:
        return false;
    }
    return true;
}

// Rebuilds the record from the display role of each column of one row. It reads the same values
// from a QStandardItem row and from a model answering through channelCell.
pKanalDef_t channelFromRow(const QAbstractItemModel *model, int row, const QModelIndex &parent)
{
    const RowReader r {model, row, parent};
    pKanalDef_t c;
    c.kanal_id = r.toInt(ChColId);
    c.kanal_name = r.text(ChColName);
    c.mediatype_id = r.toInt(ChColMediaType);
    c.sockettype_id = r.toInt(ChColSocketType);
    c.protocoltype_id = r.toInt(ChColProtocolType);
    c.serverip = r.text(ChColServerIp);
    c.serverport = r.toInt(ChColServerPort);
    c.listenport = r.toInt(ChColListenPort);
    c.filterip = r.text(ChColFilterIp);
    c.comport = r.toInt(ChColComPort);
    c.baudrate = r.toInt(ChColBaudRate);
    c.databit = r.toInt(ChColDataBits);
    c.stopbit = r.toInt(ChColStopBits);
    c.paritytype_id = r.toInt(ChColParity);
    c.responseto = r.toInt(ChColResponseTimeout);
    c.connectionto = r.toInt(ChColConnectionTimeout);
    c.frameto = r.toInt(ChColFrameTimeout);
    c.groupid = r.toInt(ChColGroupId);
    c.station = r.text(ChColStation);
    c.enabled = r.toFlag(ChColEnabled);
    c.logicpropath = r.text(ChColLogicProjectPath);
    c.description = r.text(ChColDescription);
    return c;
}

pEtiketDef_t tagFromRow(const QAbstractItemModel *model, int row, const QModelIndex &parent)
{
    const RowReader r {model, row, parent};
    pEtiketDef_t t;
    t.tag_id = r.toInt(TagColId);
    t.tagname = r.text(TagColName);
    t.kanal_id = r.toInt(TagColChannelId);
    t.polfreq = r.toInt(TagColPollFrequency);
    t.deviceaddress = r.text(TagColDeviceAddress);
    t.variableaddress = r.text(TagColVariableAddress);
    t.variablesize = r.toInt(TagColVariableSize);
    t.variabletype = r.toInt(TagColVariableType);
    t.macro = r.text(TagColMacro);
    t.islogging = r.toFlag(TagColIsLogging);
    t.privilegelevel = uint8_t(r.toInt(TagColPrivilegeLevel));
    t.tagtype = int8_t(r.toInt(TagColType));
    t.schedulerindex = int8_t(r.toInt(TagColSchedulerIndex));
    // Reads the exact value when the cell has one, so the six-digit display text does not round
    // the stored frequency.
    t.loggingfreq = r.toDouble(TagColLoggingFrequency);
    t.loggingmethod = r.toInt(TagColLoggingMethod);
    t.readright1 = r.toInt64(TagColReadRight1);
    t.readright2 = r.toInt64(TagColReadRight2);
    t.writeright1 = r.toInt64(TagColWriteRight1);
    t.writeright2 = r.toInt64(TagColWriteRight2);
    t.keywords = r.text(TagColKeywords);
    t.enabled = r.toFlag(TagColEnabled);
    t.description = r.text(TagColDescription);
    t.unitname = r.text(TagColUnitName);
    t.protocolobjecttype = int8_t(r.toInt(TagColProtocolObjectType));
    t.toption = r.toInt64(TagColOption);
    Records::applyLogFilterOptions(t, r.text(TagColLogFilterOptions));
    t.equipment = r.text(TagColEquipment);
    t.measuredentity = r.text(TagColMeasuredEntity);
    t.location = r.text(TagColLocation);
    t.formula = r.text(TagColFormula);
    t.KanalName = r.text(TagColChannelName);
    return t;
}

// The alarm cell functions are not shown, but alarmRow's cells read back here column by column,
// using the AlarmCol constants.
pAlarmItem_t alarmFromRow(const QAbstractItemModel *model, int row, const QModelIndex &parent)
{
    const RowReader r {model, row, parent};
    pAlarmItem_t a;
    a.alarm_id = r.toInt(AlarmColId);
    a.alarm_name = r.text(AlarmColName);
    a.alarm_desc = r.text(AlarmColDescription);
    a.alarm_class = r.text(AlarmColClass);
    a.enabled = r.toFlag(AlarmColEnabled);
    a.ackrequired = r.toFlag(AlarmColAckRequired);
    a.islogging = r.toFlag(AlarmColIsLogging);
    a.tag_id = r.toInt(AlarmColTagId);
    a.alarm_type = uint8_t(r.toInt(AlarmColType));
    a.alarm_level = uint8_t(r.toInt(AlarmColLevel));
    a.comp_type = uint8_t(r.toInt(AlarmColCompType));
    a.limitVal = r.toDouble(AlarmColLimitValue);
    a.checkVal1 = r.toDouble(AlarmColCheckValue1);
    a.checkVal2 = r.toDouble(AlarmColCheckValue2);
    a.limit_tag_id = r.toInt(AlarmColLimitTagId);
    a.limit_tag2_id = r.toInt(AlarmColLimitTag2Id);
    a.readright1 = r.toInt64(AlarmColReadRight1);
    a.readright2 = r.toInt64(AlarmColReadRight2);
    a.subscribers = Records::parseSubscribers(r.text(AlarmColSubscribers));
    a.state = r.toInt(AlarmColState);
    return a;
}

// Expects two levels: each top-level row is an alarm class, and its children are the alarms, read
// with the class row as parent. A null model gives an empty list.
QList<pAlarmItem_t> alarmsFromClassTree(const QAbstractItemModel *tree)
{
    QList<pAlarmItem_t> alarms;
    const int classes = tree ? tree->rowCount() : 0;
    for (int c = 0; c < classes; ++c) {
        const QModelIndex classRow = tree->index(c, 0);
        const int rows = tree->rowCount(classRow);
        for (int r = 0; r < rows; ++r)
            alarms.append(alarmFromRow(tree, r, classRow));
    }
    return alarms;
}

// Reads the user's columns in the UserCol order of userRow; the active flag reads through toFlag
// like the other flags.
UserData_t userFromRow(const QAbstractItemModel *model, int row, const QModelIndex &parent)
{
    const RowReader r {model, row, parent};
    UserData_t u;
    u.user_id = r.toInt(UserColId);
    u.username = r.text(UserColName);
    u.firstname = r.text(UserColFirstName);
    u.lastname = r.text(UserColLastName);
    u.password = r.text(UserColPassword);
    u.phonenumber = r.text(UserColPhoneNumber);
    u.email = r.text(UserColEmail);
    u.rights = r.toInt64(UserColRights);
    u.rights2 = r.toInt64(UserColRights2);
    u.groups = r.toInt64(UserColGroups);
    u.groups2 = r.toInt64(UserColGroups2);
    u.specialroles = r.toInt(UserColSpecialRoles);
    u.active = r.toFlag(UserColActive);
    return u;
}

} // namespace ModelRows
