/*
 * Keeps the project's channels, tags and alarms in item models for the views, and indexes them by
 * id so that lookups need no row search. Channels and tags go into ChannelTreeModel and
 * TagTableModel as ChannelEntry and TagSlot pointers. A tag added with addTag shares one TagSlot
 * between the tree and the table, while addToTagModel puts a slot into the table only. TagSlots
 * are owned here: a slot is deleted once neither model lists it, and clearTags, also run by the
 * destructor, deletes every slot still indexed. Alarms are rows of QStandardItems filed under a
 * class row in the class tree or the user tree, and repeated as a flat row in the alarm table; the
 * alarm log is trimmed to a row limit.
 */
#include "projectfiles/tagchannelitemmodel.h"

#include "core/records/logrecords.h"
#include "projectfiles/modelrows.h"
#include "projectfiles/projectmodels_p.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QStandardItemModel>
#include <QThread>

// Duplicate ids, and tags whose channel is not loaded, are reported under this category.
Q_LOGGING_CATEGORY(lcItemModel, "zd.projectfiles.model")

using ProjectModels::ChannelEntry;
using ProjectModels::ChannelTreeModel;
using ProjectModels::TagTableModel;

namespace {

// Returned by the text lookups when the id or the column is unknown, so callers get a visible word
// instead of an empty string.
const QString None = QStringLiteral("None");

// Long loads on the GUI thread keep the window alive by handling pending
// events every so many rows. Other threads are left alone: handling their
// events here would run queued slots in the middle of the load.
constexpr int EventsEveryRows = 500;

void processEventsOnGuiThread()
{
    // Without an application instance, or when called from another thread, no events are
    // processed.
    QCoreApplication *app = QCoreApplication::instance();
    if (app && QThread::currentThread() == app->thread())
        QCoreApplication::processEvents();
}

// Cell in the same row as a column-0 item.
QStandardItem *sibling(QStandardItem *first, int column)
{
    if (!first || column < 0)
        return nullptr;
    // A top-level item has no parent, so its row is looked up under the model's invisible root. A
    // null item or a negative column gives null, which lets lookups of unknown ids fall through to
    // their fallback.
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
    // QStandardItemModel::clear also sets the column count to zero, so the count is set back for
    // the views and for rows appended later.
    model->clear();
    model->setColumnCount(columns);
}

} // namespace

// All six models are QObject children of this object and are deleted with it.
TagChannelItemModel::TagChannelItemModel(QObject *parent)
    : QObject(parent)
    , m_channels(new ChannelTreeModel(this))
    , m_tags(new TagTableModel(this))
    , m_alarmClasses(new QStandardItemModel(0, AlarmColumnCount, this))
    , m_alarms(new QStandardItemModel(0, AlarmColumnCount, this))
    , m_alarmLog(new QStandardItemModel(0, AlarmLogColumnCount, this))
    , m_userAlarms(new QStandardItemModel(0, AlarmColumnCount, this))
{
}

TagChannelItemModel::~TagChannelItemModel()
{
    // The TagSlots are deleted here, while the models that list them still exist.
    clearTags();
}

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
    // The channel is stored with its port possibly reset: protocol type 1 with listen port 502 is
    // stored with port 0, while port 200 is kept.
    auto *entry = new ChannelEntry;
    entry->def = channel;
    m_channels->appendChannel(entry);
    m_channelById.insert(channel.kanal_id, entry);
    return true;
}

bool TagChannelItemModel::addTag(pEtiketDef_t &tag)
{
    // The tag always goes into the table, but into the tree only when its channel is loaded. The
    // channel name is written back into the caller's tag.
    if (m_tagById.contains(tag.tag_id)) {
        qCWarning(lcItemModel) << "tag id" << tag.tag_id << "is already loaded";
        return false;
    }
    ChannelEntry *channel = m_channelById.value(tag.kanal_id);
    if (channel)
        tag.KanalName = channel->def.kanal_name;
    else
        qCWarning(lcItemModel) << "tag" << tag.tag_id << "names channel" << tag.kanal_id
                               << "which is not loaded";
    // A tree row left behind by removeFromTagModel gives way to the new tag.
    if (TagSlot *old = m_channelTagById.take(tag.tag_id)) {
        // The old tree slot may no longer be in the table; releaseIfUnused deletes it only when
        // neither model lists it.
        m_channels->removeTag(old);
        releaseIfUnused(old);
    }
    TagSlot *slot = newSlot(tag);
    if (channel) {
        m_channels->appendTag(channel, slot);
        m_channelTagById.insert(tag.tag_id, slot);
    }
    appendToTable(slot);
    // False here means the tag is in the table but not filed in the tree.
    return channel != nullptr;
}

bool TagChannelItemModel::addToTagModel(const pEtiketDef_t &tag)
{
    // Table only: no tree row and no channel name lookup. A duplicate table id gives false.
    if (m_tagById.contains(tag.tag_id))
        return false;
    appendToTable(newSlot(tag));
    return true;
}

ProjectModels::TagSlot *TagChannelItemModel::newSlot(const pEtiketDef_t &tag)
{
    auto *slot = new TagSlot;
    // The slot holds its own copy of the definition, so later changes to the caller's tag do not
    // reach the models.
    slot->def = tag;
    // The rows hold the definition only, not the update cycle's state.
    const pEtiketDef_t defaults;
    slot->def.lastLogTime = defaults.lastLogTime;
    slot->def.lastLogValue = defaults.lastLogValue;
    slot->def.lastValueText = QString();
    slot->def.needsCacheInit = defaults.needsCacheInit;
    shareTexts(slot->def);
    return slot;
}

void TagChannelItemModel::appendToTable(TagSlot *slot)
{
    m_tags->append(slot);
    m_tagById.insert(slot->def.tag_id, slot);
    // Duplicate names are counted rather than indexed twice; see indexTagName.
    indexTagName(slot->def.tagname, slot);
    // Example: loading 1200 tags on the GUI thread processes events after the 500th and the 1000th
    // append. clearTags restarts the count.
    if (++m_tagsSinceEvents >= EventsEveryRows) {
        m_tagsSinceEvents = 0;
        processEventsOnGuiThread();
    }
}

void TagChannelItemModel::shareTexts(pEtiketDef_t &tag)
{
    // Names are unique; the other texts are mostly repeated from tag to tag.
    // The set keeps a text until the tags are cleared.
    for (QString *text :
        {&tag.deviceaddress, &tag.variableaddress, &tag.macro, &tag.keywords, &tag.description,
            &tag.unitname, &tag.equipment, &tag.measuredentity, &tag.location, &tag.formula}) {
        if (text->isEmpty())
            continue;
        // Equal texts are made to share the one QString held in the set, so 10,000 tags with unit
        // "bar" hold one copy of the text instead of 10,000.
        auto it = m_sharedTexts.constFind(*text);
        if (it == m_sharedTexts.constEnd())
            m_sharedTexts.insert(*text);
        else
            *text = *it;
    }
}

void TagChannelItemModel::releaseIfUnused(TagSlot *slot)
{
    // A negative tableRow and treeRow are taken to mean that neither model lists the slot. Only
    // then is it deleted, so a slot shared by tree and table survives removal from one of them.
    // Null is ignored.
    if (slot && slot->tableRow < 0 && slot->treeRow < 0)
        delete slot;
}

QStandardItem *TagChannelItemModel::addAlarmClass(const QString &alarmClass, bool toUserModel)
{
    QStandardItemModel *tree = toUserModel ? m_userAlarms : m_alarmClasses;
    // A linear scan of the top-level rows returns the first one with exactly this text. Otherwise
    // a new row is appended, with the folder icon only when one is available.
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
    // A user alarm is checked against the user index only. A definition is also refused when its
    // id already has a row in the flat table, which addToAlarmModel can create on its own.
    if (index.contains(alarm.alarm_id)
        || (!toUserModel && m_alarmTableById.contains(alarm.alarm_id))) {
        qCWarning(lcItemModel) << "alarm id" << alarm.alarm_id << "is already loaded";
        return false;
    }
    const QList<QStandardItem *> row = ModelRows::alarmRow(alarm);
    addAlarmClass(alarm.alarm_class, toUserModel)->appendRow(row);
    // The first cell stands for the whole row in the index; sibling() finds the other columns from
    // it.
    index.insert(alarm.alarm_id, row.first());
    // The table gets its own row of new items, because a QStandardItem can have only one parent.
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
    // The alarm must already be a loaded definition. Its class-tree row is cloned cell by cell, an
    // absent cell becoming an empty item, and filed under the user class named by the copied class
    // column.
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
    // The oldest rows are at the top: with a limit of 100 and 101 rows after the append, row 0 is
    // removed.
    const int excess = m_alarmLog->rowCount() - m_alarmLogLimit;
    if (excess > 0)
        m_alarmLog->removeRows(0, excess);
}

void TagChannelItemModel::setAlarmLogLimit(int rows)
{
    // A limit below 1, such as 0 or -5, becomes 1. Lowering the limit trims the oldest rows at
    // once.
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
    // removeRow deletes the items of the row, so neither item nor its siblings may be used
    // afterwards.
    parent->removeRow(item->row());
}

bool TagChannelItemModel::removeChannel(int channelId)
{
    ChannelEntry *channel = m_channelById.take(channelId);
    if (!channel)
        return false;
    // The slot list is copied first, so the loop does not depend on what removeChannel does to the
    // entry.
    const QVector<TagSlot *> tags = channel->tags;
    m_channels->removeChannel(channel);
    for (TagSlot *slot : tags) {
        const int tagId = slot->def.tag_id;
        m_channelTagById.remove(tagId);
        // Read before removeFromTagModel, which may delete the slot: a slot that is also the table
        // slot is released there, any other slot here. The table row with the same id is removed
        // too, even when it holds a different slot.
        const bool inTable = m_tagById.value(tagId) == slot;
        removeFromTagModel(tagId);
        if (!inTable)
            releaseIfUnused(slot);
    }
    return true;
}

bool TagChannelItemModel::removeTag(int tagId)
{
    TagSlot *inTree = m_channelTagById.take(tagId);
    if (inTree)
        m_channels->removeTag(inTree);
    // Read before removeFromTagModel may delete the slot, so a slot shared by tree and table is
    // released once, by removeFromTagModel.
    const bool sameSlot = m_tagById.value(tagId) == inTree;
    const bool inTable = removeFromTagModel(tagId);
    if (inTree && !sameSlot)
        releaseIfUnused(inTree);
    // True when the id was in either model.
    return inTable || inTree;
}

bool TagChannelItemModel::removeFromTagModel(int tagId)
{
    // Only the table row goes. A tree row of the same slot stays and keeps the slot alive until
    // removeTag, removeChannel or a later addTag with that id drops it.
    TagSlot *slot = m_tagById.take(tagId);
    if (!slot)
        return false;
    // The name is unindexed while the slot is still among the table's rows; unindexTagName skips
    // it when choosing a successor.
    unindexTagName(slot->def.tagname, slot);
    m_tags->remove(slot);
    releaseIfUnused(slot);
    return true;
}

bool TagChannelItemModel::removeAlarm(int alarmId)
{
    QStandardItem *item = m_alarmById.take(alarmId);
    if (item)
        removeRowOf(item);
    // The class tree, the flat table and the user tree are each cleared of the id on their own;
    // the result is true if any of them held it.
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
    // Only the class tree and the flat table are touched, so user rows of these alarms stay. The
    // alarm ids are read from the id column and dropped from the indexes before the class row is
    // removed together with its alarm rows.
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
    // Tags are cleared before the channel tree, so the slots are detached from the tree and
    // deleted before its channels go.
    clearTags();
    m_channels->clear();
    m_channelById.clear();
    clearAlarms();
    clearAlarmLogs();
    clearAlarmsOfUser();
}

void TagChannelItemModel::clearTags()
{
    // A slot can be in both indexes; collecting the slots in a set deletes each one once. The
    // models are cleared before the deletion, so they no longer point to the slots.
    QSet<TagSlot *> owned;
    for (TagSlot *slot : qAsConst(m_tagById))
        owned.insert(slot);
    for (TagSlot *slot : qAsConst(m_channelTagById))
        owned.insert(slot);
    m_channels->clearTags();
    m_tags->clear();
    qDeleteAll(owned);
    m_channelTagById.clear();
    m_tagById.clear();
    m_tagByName.clear();
    m_tagNameExtra.clear();
    m_sharedTexts.clear();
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

QAbstractItemModel *TagChannelItemModel::getChModel() const
{
    return m_channels;
}

QAbstractItemModel *TagChannelItemModel::getTagModel() const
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

QModelIndex TagChannelItemModel::getChannelModelItem(int channelId, int column) const
{
    return m_channels->channelIndex(m_channelById.value(channelId), column);
}

QModelIndex TagChannelItemModel::getChannelModelItemTag(int tagId, int column) const
{
    return m_channels->tagIndex(m_channelTagById.value(tagId), column);
}

QModelIndex TagChannelItemModel::getTagModelItem(int tagId, int column) const
{
    const TagSlot *slot = m_tagById.value(tagId);
    // The row comes from the slot itself, with no search.
    return slot ? m_tags->index(slot->tableRow, column) : QModelIndex();
}

QModelIndex TagChannelItemModel::getTagModelItemFromName(const QString &name, int column) const
{
    // With duplicate names, this is the tag the name index holds; see indexTagName.
    const TagSlot *slot = m_tagByName.value(name);
    return slot ? m_tags->index(slot->tableRow, column) : QModelIndex();
}

QStandardItem *TagChannelItemModel::getAlarmClassModelItem(int alarmId, int column) const
{
    // An unknown id gives a null first cell, which sibling() turns into null.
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
    const ChannelEntry *channel = m_channelById.value(channelId);
    // An unknown channel or an out-of-range column gives "None".
    if (!channel || column < 0 || column >= ChColumnCount)
        return None;
    return ModelRows::channelCell(channel->def, column, Qt::DisplayRole).toString();
}

QString TagChannelItemModel::getChannelInfoOfTagId(int tagId, ChIndex column) const
{
    // The channel the tag is filed under; a tag outside the tree falls back
    // to the channel id of its row.
    if (const TagSlot *inTree = m_channelTagById.value(tagId)) {
        if (column < 0 || column >= ChColumnCount)
            return None;
        // The tree slot's channel pointer is used, not the kanal_id field of the tag.
        return ModelRows::channelCell(inTree->channel->def, column, Qt::DisplayRole).toString();
    }
    const TagSlot *inTable = m_tagById.value(tagId);
    return inTable ? getChannelFieldValueWithId(inTable->def.kanal_id, column) : None;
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
    const TagSlot *slot = m_tagById.value(tagId);
    if (!slot || column < 0 || column >= TagColumnCount)
        return None;
    return ModelRows::tagCell(slot->def, column, Qt::DisplayRole).toString();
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
    // Every hit (-1) in the name column is collected, and the row of each hit is used as the
    // position in channels().
    const QModelIndexList found
        = m_channels->match(m_channels->index(0, ChColName), Qt::DisplayRole, name, -1, flags);
    for (const QModelIndex &index : found)
        ids.append(m_channels->channels().at(index.row())->def.kanal_id);
    return ids;
}

int TagChannelItemModel::getTagIDWithName(const QString &name) const
{
    const TagSlot *slot = m_tagByName.value(name);
    return slot ? slot->def.tag_id : -1;
}

int TagChannelItemModel::getAlarmIDWithName(const QString &name) const
{
    // QHash order is not defined, so when two alarms share a name either id may come back. The id
    // is the display data of the indexed first cell.
    for (QStandardItem *item : m_alarmById) {
        if (sibling(item, AlarmColName)->text() == name)
            return item->data(Qt::DisplayRole).toInt();
    }
    return -1;
}

int TagChannelItemModel::getTagIDWithIndex(int row) const
{
    const QVector<TagSlot *> &rows = m_tags->rows();
    return row >= 0 && row < rows.size() ? rows.at(row)->def.tag_id : -1;
}

int TagChannelItemModel::getTagIndexWithID(int tagId) const
{
    const TagSlot *slot = m_tagById.value(tagId);
    return slot ? slot->tableRow : -1;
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
        // An empty class counts every alarm row in every class group: groups A with 3 rows and B
        // with 2 give 5. Otherwise every row whose class column equals the text is counted, in any
        // group.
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
    list.reserve(m_channels->channels().size());
    for (const ChannelEntry *channel : m_channels->channels())
        list.append(channel->def);
    return list;
}

QList<pEtiketDef_t> TagChannelItemModel::tags() const
{
    QList<pEtiketDef_t> list;
    list.reserve(m_tags->rows().size());
    // Table order; tags only in the tree are not listed.
    for (const TagSlot *slot : m_tags->rows())
        list.append(slot->def);
    return list;
}

QList<pAlarmItem_t> TagChannelItemModel::alarms() const
{
    QList<pAlarmItem_t> list;
    list.reserve(m_alarms->rowCount());
    // The definitions are rebuilt from the rows of the flat table, not from the class tree.
    for (int row = 0; row < m_alarms->rowCount(); ++row)
        list.append(ModelRows::alarmFromRow(m_alarms, row));
    return list;
}

bool TagChannelItemModel::updateTagData(int tagId, int column, const QVariant &value)
{
    // The id is the key of every index; it is not changed in place.
    if (column <= TagColId || column >= TagColumnCount)
        return false;
    TagSlot *inTable = m_tagById.value(tagId);
    if (!inTable)
        return false;
    // The name is reindexed before the field is set, because unindexTagName looks the slot up
    // under the old name still held in def.
    if (column == TagColName) {
        unindexTagName(inTable->def.tagname, inTable);
        indexTagName(value.toString(), inTable);
    }
    ModelRows::setTagField(inTable->def, column, value);
    m_tags->tagChanged(inTable, column);
    TagSlot *inTree = m_channelTagById.value(tagId);
    // The tree can hold a different slot for the id, left behind by removeFromTagModel and
    // followed by addToTagModel. It gets the same value, so both views agree.
    if (inTree && inTree != inTable)
        ModelRows::setTagField(inTree->def, column, value);
    if (inTree)
        m_channels->tagChanged(inTree, column);
    return true;
}

void TagChannelItemModel::indexTagName(const QString &name, TagSlot *slot)
{
    // The first slot with a name holds the index and later ones are only counted. Example: three
    // tags named P1 leave the first in m_tagByName and 2 in m_tagNameExtra.
    auto it = m_tagByName.find(name);
    if (it == m_tagByName.end())
        m_tagByName.insert(name, slot);
    else
        ++m_tagNameExtra[name];
}

void TagChannelItemModel::unindexTagName(const QString &name, TagSlot *slot)
{
    auto extra = m_tagNameExtra.find(name);
    if (extra == m_tagNameExtra.end()) {
        // Without duplicates, the entry is removed only when it is this slot.
        if (m_tagByName.value(name) == slot)
            m_tagByName.remove(name);
        return;
    }
    if (--*extra == 0)
        m_tagNameExtra.erase(extra);
    // Continuing the example: removing the first P1 lowers the count to 1 and hands the index to
    // the next P1 in table order, while removing another P1 only lowers the count.
    if (m_tagByName.value(name) != slot)
        return;
    // Another tag has the same name: the first of them in table order takes over.
    for (TagSlot *other : m_tags->rows()) {
        if (other != slot && other->def.tagname == name) {
            m_tagByName.insert(name, other);
            return;
        }
    }
    // When no other table row has the name, the entry is dropped.
    m_tagByName.remove(name);
}
