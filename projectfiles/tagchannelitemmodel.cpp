#include "projectfiles/tagchannelitemmodel.h"

#include "core/records/logrecords.h"
#include "projectfiles/modelrows.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QStandardItemModel>
#include <QThread>

Q_LOGGING_CATEGORY(lcItemModel, "zd.projectfiles.model")

namespace {

const QString None = QStringLiteral("None");

// Long loads on the GUI thread keep the window alive by handling pending
// events every so many rows. Other threads are left alone: handling their
// events here would run queued slots in the middle of the load.
constexpr int EventsEveryRows = 500;

void processEventsOnGuiThread()
{
    QCoreApplication *app = QCoreApplication::instance();
    if (app && QThread::currentThread() == app->thread())
        QCoreApplication::processEvents();
}

// Cell in the same row as a column-0 item.
QStandardItem *sibling(QStandardItem *first, int column)
{
    if (!first || column < 0)
        return nullptr;
    QStandardItem *parent = first->parent();
    if (!parent)
        parent = first->model()->invisibleRootItem();
    return parent->child(first->row(), column);
}

QString textOr(QStandardItem *item, const QString &fallback)
{
    return item ? item->text() : fallback;
}

void resetModel(QStandardItemModel *model, int columns)
{
    model->clear();
    model->setColumnCount(columns);
}

} // namespace

TagChannelItemModel::TagChannelItemModel(QObject *parent)
    : QObject(parent)
    , m_channels(new QStandardItemModel(0, ChColumnCount, this))
    , m_tags(new QStandardItemModel(0, TagColumnCount, this))
    , m_alarmClasses(new QStandardItemModel(0, AlarmColumnCount, this))
    , m_alarms(new QStandardItemModel(0, AlarmColumnCount, this))
    , m_alarmLog(new QStandardItemModel(0, AlarmLogColumnCount, this))
    , m_userAlarms(new QStandardItemModel(0, AlarmColumnCount, this))
{
}

TagChannelItemModel::~TagChannelItemModel() = default;

bool TagChannelItemModel::addChannel(pKanalDef_t channel)
{
    if (m_channelById.contains(channel.kanal_id)) {
        qCWarning(lcItemModel) << "channel id" << channel.kanal_id << "is already loaded";
        return false;
    }
    // Modbus channels (protocol types 0-2) use the listen port as a unit
    // setting, never as a port number above 256.
    if (channel.protocoltype_id >= 0 && channel.protocoltype_id <= 2 && channel.listenport > 256)
        channel.listenport = 0;
    const QList<QStandardItem *> row = ModelRows::channelRow(channel);
    m_channels->appendRow(row);
    m_channelById.insert(channel.kanal_id, row.first());
    return true;
}

bool TagChannelItemModel::addTag(pEtiketDef_t &tag)
{
    if (m_tagById.contains(tag.tag_id)) {
        qCWarning(lcItemModel) << "tag id" << tag.tag_id << "is already loaded";
        return false;
    }
    QStandardItem *channel = m_channelById.value(tag.kanal_id);
    if (channel) {
        tag.KanalName = sibling(channel, ChColName)->text();
        const QList<QStandardItem *> row = ModelRows::tagRow(tag);
        channel->appendRow(row);
        m_channelTagById.insert(tag.tag_id, row.first());
    } else {
        qCWarning(lcItemModel) << "tag" << tag.tag_id << "names channel" << tag.kanal_id
                               << "which is not loaded";
    }
    addToTagModel(tag);
    return channel != nullptr;
}

bool TagChannelItemModel::addToTagModel(const pEtiketDef_t &tag)
{
    if (m_tagById.contains(tag.tag_id))
        return false;
    const QList<QStandardItem *> row = ModelRows::tagRow(tag);
    m_tags->appendRow(row);
    m_tagById.insert(tag.tag_id, row.first());
    indexTagName(tag.tagname, row.first());
    if (++m_tagsSinceEvents >= EventsEveryRows) {
        m_tagsSinceEvents = 0;
        processEventsOnGuiThread();
    }
    return true;
}

QStandardItem *TagChannelItemModel::addAlarmClass(const QString &alarmClass, bool toUserModel)
{
    QStandardItemModel *tree = toUserModel ? m_userAlarms : m_alarmClasses;
    for (int row = 0; row < tree->rowCount(); ++row) {
        QStandardItem *item = tree->item(row, 0);
        if (item->text() == alarmClass)
            return item;
    }
    auto *item = new QStandardItem(alarmClass);
    const QIcon icon = ModelRows::folderIcon();
    if (!icon.isNull())
        item->setIcon(icon);
    tree->appendRow(item);
    return item;
}

bool TagChannelItemModel::addAlarm(pAlarmItem_t alarm, bool toUserModel)
{
    QHash<int, QStandardItem *> &index = toUserModel ? m_userAlarmById : m_alarmById;
    if (index.contains(alarm.alarm_id)
        || (!toUserModel && m_alarmTableById.contains(alarm.alarm_id))) {
        qCWarning(lcItemModel) << "alarm id" << alarm.alarm_id << "is already loaded";
        return false;
    }
    const QList<QStandardItem *> row = ModelRows::alarmRow(alarm);
    addAlarmClass(alarm.alarm_class, toUserModel)->appendRow(row);
    index.insert(alarm.alarm_id, row.first());
    if (!toUserModel)
        addToAlarmModel(alarm);
    return true;
}

bool TagChannelItemModel::addToAlarmModel(const pAlarmItem_t &alarm)
{
    if (m_alarmTableById.contains(alarm.alarm_id))
        return false;
    const QList<QStandardItem *> row = ModelRows::alarmRow(alarm);
    m_alarms->appendRow(row);
    m_alarmTableById.insert(alarm.alarm_id, row.first());
    return true;
}

bool TagChannelItemModel::addUserAlarm(int alarmId)
{
    QStandardItem *definition = m_alarmById.value(alarmId);
    if (!definition || m_userAlarmById.contains(alarmId))
        return false;
    QList<QStandardItem *> copy;
    copy.reserve(AlarmColumnCount);
    for (int column = 0; column < AlarmColumnCount; ++column) {
        QStandardItem *cell = sibling(definition, column);
        copy.append(cell ? cell->clone() : new QStandardItem);
    }
    addAlarmClass(copy.at(AlarmColClass)->text(), true)->appendRow(copy);
    m_userAlarmById.insert(alarmId, copy.first());
    return true;
}

void TagChannelItemModel::addAlarmLog(const AlarmLog &log)
{
    m_alarmLog->appendRow(ModelRows::alarmLogRow(log));
    const int excess = m_alarmLog->rowCount() - m_alarmLogLimit;
    if (excess > 0)
        m_alarmLog->removeRows(0, excess);
}

void TagChannelItemModel::setAlarmLogLimit(int rows)
{
    m_alarmLogLimit = qMax(1, rows);
    const int excess = m_alarmLog->rowCount() - m_alarmLogLimit;
    if (excess > 0)
        m_alarmLog->removeRows(0, excess);
}

int TagChannelItemModel::alarmLogLimit() const
{
    return m_alarmLogLimit;
}

void TagChannelItemModel::removeRowOf(QStandardItem *item)
{
    QStandardItem *parent = item->parent();
    if (!parent)
        parent = item->model()->invisibleRootItem();
    parent->removeRow(item->row());
}

bool TagChannelItemModel::removeChannel(int channelId)
{
    QStandardItem *channel = m_channelById.take(channelId);
    if (!channel)
        return false;
    for (int row = 0; row < channel->rowCount(); ++row) {
        const int tagId = channel->child(row, TagColId)->data(Qt::DisplayRole).toInt();
        m_channelTagById.remove(tagId);
        removeFromTagModel(tagId);
    }
    removeRowOf(channel);
    return true;
}

bool TagChannelItemModel::removeTag(int tagId)
{
    QStandardItem *child = m_channelTagById.take(tagId);
    if (child)
        removeRowOf(child);
    return removeFromTagModel(tagId) || child;
}

bool TagChannelItemModel::removeFromTagModel(int tagId)
{
    QStandardItem *item = m_tagById.take(tagId);
    if (!item)
        return false;
    unindexTagName(sibling(item, TagColName)->text(), item);
    removeRowOf(item);
    return true;
}

bool TagChannelItemModel::removeAlarm(int alarmId)
{
    QStandardItem *item = m_alarmById.take(alarmId);
    if (item)
        removeRowOf(item);
    const bool inTable = removeFromAlarmModel(alarmId);
    const bool ofUser = removeUserAlarm(alarmId);
    return item || inTable || ofUser;
}

bool TagChannelItemModel::removeFromAlarmModel(int alarmId)
{
    QStandardItem *item = m_alarmTableById.take(alarmId);
    if (!item)
        return false;
    removeRowOf(item);
    return true;
}

bool TagChannelItemModel::removeAlarmClass(const QString &alarmClass)
{
    for (int row = 0; row < m_alarmClasses->rowCount(); ++row) {
        QStandardItem *classItem = m_alarmClasses->item(row, 0);
        if (classItem->text() != alarmClass)
            continue;
        for (int child = 0; child < classItem->rowCount(); ++child) {
            const int alarmId = classItem->child(child, AlarmColId)->data(Qt::DisplayRole).toInt();
            m_alarmById.remove(alarmId);
            removeFromAlarmModel(alarmId);
        }
        m_alarmClasses->removeRow(row);
        return true;
    }
    return false;
}

bool TagChannelItemModel::removeUserAlarm(int alarmId)
{
    QStandardItem *item = m_userAlarmById.take(alarmId);
    if (!item)
        return false;
    removeRowOf(item);
    return true;
}

void TagChannelItemModel::clear()
{
    resetModel(m_channels, ChColumnCount);
    m_channelById.clear();
    m_channelTagById.clear();
    clearTags();
    clearAlarms();
    clearAlarmLogs();
    clearAlarmsOfUser();
}

void TagChannelItemModel::clearTags()
{
    for (QStandardItem *channel : qAsConst(m_channelById))
        channel->removeRows(0, channel->rowCount());
    m_channelTagById.clear();
    resetModel(m_tags, TagColumnCount);
    m_tagById.clear();
    m_tagByName.clear();
    m_tagNameExtra.clear();
    m_tagsSinceEvents = 0;
}

void TagChannelItemModel::clearAlarms()
{
    resetModel(m_alarmClasses, AlarmColumnCount);
    resetModel(m_alarms, AlarmColumnCount);
    m_alarmById.clear();
    m_alarmTableById.clear();
}

void TagChannelItemModel::clearAlarmLogs()
{
    resetModel(m_alarmLog, AlarmLogColumnCount);
}

void TagChannelItemModel::clearAlarmsOfUser()
{
    resetModel(m_userAlarms, AlarmColumnCount);
    m_userAlarmById.clear();
}

QStandardItemModel *TagChannelItemModel::getChModel() const
{
    return m_channels;
}

QStandardItemModel *TagChannelItemModel::getTagModel() const
{
    return m_tags;
}

QStandardItemModel *TagChannelItemModel::getAlarmModel() const
{
    return m_alarms;
}

QStandardItemModel *TagChannelItemModel::getAlarmClassModel() const
{
    return m_alarmClasses;
}

QStandardItemModel *TagChannelItemModel::getAlarmLogModel() const
{
    return m_alarmLog;
}

QStandardItemModel *TagChannelItemModel::getAlarmsOfUserModel() const
{
    return m_userAlarms;
}

QStandardItem *TagChannelItemModel::getChannelModelItem(int channelId, int column) const
{
    return sibling(m_channelById.value(channelId), column);
}

QStandardItem *TagChannelItemModel::getChannelModelItemTag(int tagId, int column) const
{
    return sibling(m_channelTagById.value(tagId), column);
}

QStandardItem *TagChannelItemModel::getTagModelItem(int tagId, int column) const
{
    return sibling(m_tagById.value(tagId), column);
}

QStandardItem *TagChannelItemModel::getTagModelItemFromName(const QString &name, int column) const
{
    return sibling(m_tagByName.value(name), column);
}

QStandardItem *TagChannelItemModel::getAlarmClassModelItem(int alarmId, int column) const
{
    return sibling(m_alarmById.value(alarmId), column);
}

QStandardItem *TagChannelItemModel::getClassModelItemAlarm(
    int classRow, int alarmRow, int column) const
{
    QStandardItem *classItem = m_alarmClasses->item(classRow, 0);
    return classItem ? classItem->child(alarmRow, column) : nullptr;
}

QStandardItem *TagChannelItemModel::getAlarmModelItem(int alarmId, int column) const
{
    return sibling(m_alarmTableById.value(alarmId), column);
}

QString TagChannelItemModel::getChannelFieldValueWithId(int channelId, ChIndex column) const
{
    return textOr(getChannelModelItem(channelId, column), None);
}

QString TagChannelItemModel::getChannelInfoOfTagId(int tagId, ChIndex column) const
{
    // The channel the tag is filed under; a tag outside the tree falls back
    // to the channel id of its row.
    if (QStandardItem *child = m_channelTagById.value(tagId))
        return textOr(sibling(child->parent(), column), None);
    QStandardItem *channelIdCell = getTagModelItem(tagId, TagColChannelId);
    if (!channelIdCell)
        return None;
    return getChannelFieldValueWithId(channelIdCell->data(Qt::DisplayRole).toInt(), column);
}

QString TagChannelItemModel::getChannelNameWithID(int channelId) const
{
    return getChannelFieldValueWithId(channelId, ChColName);
}

QString TagChannelItemModel::getChannelNameContainingTag(int tagId) const
{
    return getChannelInfoOfTagId(tagId, ChColName);
}

QString TagChannelItemModel::getTagFieldValueWithID(int tagId, TagIndex column) const
{
    return textOr(getTagModelItem(tagId, column), None);
}

QString TagChannelItemModel::getTagNameWithID(int tagId) const
{
    return getTagFieldValueWithID(tagId, TagColName);
}

QString TagChannelItemModel::getAlarmNameWithId(int alarmId) const
{
    return textOr(getAlarmClassModelItem(alarmId, AlarmColName), None);
}

QString TagChannelItemModel::getAlarmDescWithId(int alarmId) const
{
    return textOr(getAlarmClassModelItem(alarmId, AlarmColDescription), None);
}

int TagChannelItemModel::getChannelIDWithName(const QString &name) const
{
    const QList<int> ids = getChannelIDsWithName(name);
    return ids.isEmpty() ? -1 : ids.first();
}

QList<int> TagChannelItemModel::getChannelIDsWithName(
    const QString &name, Qt::MatchFlags flags) const
{
    QList<int> ids;
    const QList<QStandardItem *> found = m_channels->findItems(name, flags, ChColName);
    for (QStandardItem *item : found)
        ids.append(m_channels->item(item->row(), ChColId)->data(Qt::DisplayRole).toInt());
    return ids;
}

int TagChannelItemModel::getTagIDWithName(const QString &name) const
{
    QStandardItem *item = m_tagByName.value(name);
    return item ? item->data(Qt::DisplayRole).toInt() : -1;
}

int TagChannelItemModel::getAlarmIDWithName(const QString &name) const
{
    for (QStandardItem *item : m_alarmById) {
        if (sibling(item, AlarmColName)->text() == name)
            return item->data(Qt::DisplayRole).toInt();
    }
    return -1;
}

int TagChannelItemModel::getTagIDWithIndex(int row) const
{
    QStandardItem *item = m_tags->item(row, TagColId);
    return item ? item->data(Qt::DisplayRole).toInt() : -1;
}

int TagChannelItemModel::getTagIndexWithID(int tagId) const
{
    QStandardItem *item = m_tagById.value(tagId);
    return item ? item->row() : -1;
}

int TagChannelItemModel::getTotalTagCount() const
{
    return m_tags->rowCount();
}

int TagChannelItemModel::getTotalAlarmCount(const QString &alarmClass) const
{
    int count = 0;
    for (int row = 0; row < m_alarmClasses->rowCount(); ++row) {
        QStandardItem *classItem = m_alarmClasses->item(row, 0);
        if (alarmClass.isEmpty()) {
            count += classItem->rowCount();
            continue;
        }
        for (int child = 0; child < classItem->rowCount(); ++child) {
            QStandardItem *cell = classItem->child(child, AlarmColClass);
            if (cell && cell->text() == alarmClass)
                ++count;
        }
    }
    return count;
}

QList<pKanalDef_t> TagChannelItemModel::channels() const
{
    QList<pKanalDef_t> list;
    list.reserve(m_channels->rowCount());
    for (int row = 0; row < m_channels->rowCount(); ++row)
        list.append(ModelRows::channelFromRow(m_channels, row));
    return list;
}

QList<pEtiketDef_t> TagChannelItemModel::tags() const
{
    QList<pEtiketDef_t> list;
    list.reserve(m_tags->rowCount());
    for (int row = 0; row < m_tags->rowCount(); ++row)
        list.append(ModelRows::tagFromRow(m_tags, row));
    return list;
}

QList<pAlarmItem_t> TagChannelItemModel::alarms() const
{
    QList<pAlarmItem_t> list;
    list.reserve(m_alarms->rowCount());
    for (int row = 0; row < m_alarms->rowCount(); ++row)
        list.append(ModelRows::alarmFromRow(m_alarms, row));
    return list;
}

bool TagChannelItemModel::updateTagData(int tagId, int column, const QVariant &value)
{
    // The id is the key of every index; it is not changed in place.
    if (column <= TagColId || column >= TagColumnCount)
        return false;
    QStandardItem *first = m_tagById.value(tagId);
    if (!first)
        return false;
    QStandardItem *tableCell = sibling(first, column);
    QStandardItem *treeCell = getChannelModelItemTag(tagId, column);
    if (column == TagColName) {
        unindexTagName(tableCell->text(), first);
        indexTagName(value.toString(), first);
    }
    for (QStandardItem *cell : {tableCell, treeCell}) {
        if (!cell)
            continue;
        cell->setData(QVariant(), ModelRows::ExactValueRole);
        cell->setData(value, Qt::DisplayRole);
    }
    if (column == TagColEnabled) {
        const QIcon icon = ModelRows::tagIcon(value.toInt() != 0);
        if (!icon.isNull()) {
            sibling(first, TagColName)->setIcon(icon);
            if (QStandardItem *treeName = getChannelModelItemTag(tagId, TagColName))
                treeName->setIcon(icon);
        }
    }
    return true;
}

void TagChannelItemModel::indexTagName(const QString &name, QStandardItem *item)
{
    auto it = m_tagByName.find(name);
    if (it == m_tagByName.end())
        m_tagByName.insert(name, item);
    else
        ++m_tagNameExtra[name];
}

void TagChannelItemModel::unindexTagName(const QString &name, QStandardItem *item)
{
    auto extra = m_tagNameExtra.find(name);
    if (extra == m_tagNameExtra.end()) {
        if (m_tagByName.value(name) == item)
            m_tagByName.remove(name);
        return;
    }
    if (--*extra == 0)
        m_tagNameExtra.erase(extra);
    if (m_tagByName.value(name) != item)
        return;
    // Another tag has the same name: the first of them in table order takes over.
    const QList<QStandardItem *> found = m_tags->findItems(name, Qt::MatchExactly, TagColName);
    for (QStandardItem *nameCell : found) {
        QStandardItem *other = m_tags->item(nameCell->row(), TagColId);
        if (other != item) {
            m_tagByName.insert(name, other);
            return;
        }
    }
    m_tagByName.remove(name);
}
