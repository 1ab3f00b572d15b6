#pragma once

// The in-memory copy of a project's channels, tags and alarms, as item models
// for views, lookups by id or name and the alarm evaluator. Column layouts in
// modelcolumns.h; cells are presented by ModelRows.
//
// A large project has tens of thousands of tags, so the channel tree and the
// tag table keep each tag once, as its record, and present the cells on
// demand: their items are model indexes, not item objects. Alarms, the alarm
// log and the alarms of a user stay standard items.
//
// Not thread-safe: use it from the thread it lives in (the project database
// fills it, then the core and the views read it).

#include "core/records/records.h"
#include "projectfiles/modelcolumns.h"

#include <QHash>
#include <QModelIndex>
#include <QObject>
#include <QSet>
#include <QVector>

class QAbstractItemModel;
class QStandardItem;
class QStandardItemModel;
struct AlarmLog;

namespace ProjectModels {
struct TagSlot;
struct ChannelEntry;
class ChannelTreeModel;
class TagTableModel;
} // namespace ProjectModels

class TagChannelItemModel : public QObject {
    Q_OBJECT
public:
    explicit TagChannelItemModel(QObject *parent = nullptr);
    ~TagChannelItemModel() override;

    // Adding. The add functions return false, and change nothing, for a
    // record whose id is already loaded.
    bool addChannel(pKanalDef_t channel);
    // Child row under the tag's channel (whose name becomes the tag's
    // KanalName), then the tag table. A tag whose channel is not loaded goes
    // into the tag table only; the result is then false.
    bool addTag(pEtiketDef_t &tag);
    bool addToTagModel(const pEtiketDef_t &tag);
    // Into the definition tree (and the alarm table), or into the
    // alarms-of-user tree when toUserModel is set.
    bool addAlarm(pAlarmItem_t alarm, bool toUserModel = false);
    QStandardItem *addAlarmClass(const QString &alarmClass, bool toUserModel = false);
    bool addToAlarmModel(const pAlarmItem_t &alarm);
    bool addUserAlarm(int alarmId);
    void addAlarmLog(const AlarmLog &log);

    // Removing and clearing. The remove functions return false for an id
    // that is not loaded.
    bool removeChannel(int channelId); // with its tags
    bool removeTag(int tagId);
    bool removeFromTagModel(int tagId);
    bool removeAlarm(int alarmId);
    bool removeFromAlarmModel(int alarmId);
    bool removeAlarmClass(const QString &alarmClass); // with its alarms
    bool removeUserAlarm(int alarmId);
    void clear();
    void clearTags();
    void clearAlarms();
    void clearAlarmLogs();
    void clearAlarmsOfUser();

    // The alarm log keeps the newest rows only, so a long-running server
    // does not grow without bound; the full history is in the database.
    void setAlarmLogLimit(int rows);
    int alarmLogLimit() const;

    // Channel rows with their tags as children of the column-0 cell, and
    // the flat tag table. Both are editable through setData, which works
    // like updateTagData.
    QAbstractItemModel *getChModel() const;
    QAbstractItemModel *getTagModel() const;
    QStandardItemModel *getAlarmModel() const;
    QStandardItemModel *getAlarmClassModel() const;
    QStandardItemModel *getAlarmLogModel() const;
    QStandardItemModel *getAlarmsOfUserModel() const;

    // Cells of getChModel() and getTagModel(); invalid when the id or the
    // column is not there.
    QModelIndex getChannelModelItem(int channelId, int column) const;
    QModelIndex getChannelModelItemTag(int tagId, int column) const;
    QModelIndex getTagModelItem(int tagId, int column) const;
    QModelIndex getTagModelItemFromName(const QString &name, int column) const;
    // Items of the alarm models; null when the id or the column is not there.
    QStandardItem *getAlarmClassModelItem(int alarmId, int column) const;
    // Alarm row by its position in the definition tree.
    QStandardItem *getClassModelItemAlarm(int classRow, int alarmRow, int column = 0) const;
    QStandardItem *getAlarmModelItem(int alarmId, int column) const;

    // Cell texts; "None" when the id is not loaded.
    QString getChannelFieldValueWithId(int channelId, ChIndex column) const;
    QString getChannelInfoOfTagId(int tagId, ChIndex column) const;
    QString getChannelNameWithID(int channelId) const;
    QString getChannelNameContainingTag(int tagId) const;
    QString getTagFieldValueWithID(int tagId, TagIndex column) const;
    QString getTagNameWithID(int tagId) const;
    QString getAlarmNameWithId(int alarmId) const;
    QString getAlarmDescWithId(int alarmId) const;

    // Ids; -1 when not found.
    int getChannelIDWithName(const QString &name) const;
    QList<int> getChannelIDsWithName(
        const QString &name, Qt::MatchFlags flags = Qt::MatchExactly) const;
    int getTagIDWithName(const QString &name) const;
    int getAlarmIDWithName(const QString &name) const;
    int getTagIDWithIndex(int row) const;
    int getTagIndexWithID(int tagId) const;

    int getTotalTagCount() const;
    // Alarm rows of the definition tree of that class; all of them for "".
    int getTotalAlarmCount(const QString &alarmClass = QString()) const;

    // Records read back from the rows.
    QList<pKanalDef_t> channels() const;
    QList<pEtiketDef_t> tags() const;
    QList<pAlarmItem_t> alarms() const;

    // Sets the display value of a tag cell in the tag table and in the
    // channel tree. False for an unknown tag or column.
    bool updateTagData(int tagId, int column, const QVariant &value);

private:
    friend class ProjectModels::ChannelTreeModel;
    friend class ProjectModels::TagTableModel;
    using TagSlot = ProjectModels::TagSlot;

    void indexTagName(const QString &name, TagSlot *slot);
    void unindexTagName(const QString &name, TagSlot *slot);
    void appendToTable(TagSlot *slot);
    TagSlot *newSlot(const pEtiketDef_t &tag);
    void releaseIfUnused(TagSlot *slot);
    void shareTexts(pEtiketDef_t &tag);
    static void removeRowOf(QStandardItem *item);

    ProjectModels::ChannelTreeModel *m_channels;
    ProjectModels::TagTableModel *m_tags;
    QStandardItemModel *m_alarmClasses;
    QStandardItemModel *m_alarms;
    QStandardItemModel *m_alarmLog;
    QStandardItemModel *m_userAlarms;

    // Tags by id in the channel tree and in the tag table; usually the same
    // slot, which is freed when it is in neither. By name: the first tag of
    // that name in the table.
    QHash<int, ProjectModels::ChannelEntry *> m_channelById;
    QHash<int, TagSlot *> m_channelTagById;
    QHash<int, TagSlot *> m_tagById;
    QHash<QString, TagSlot *> m_tagByName;
    // Names held by more than one tag: how many beyond the indexed one.
    QHash<QString, int> m_tagNameExtra;
    QHash<int, QStandardItem *> m_alarmById;
    QHash<int, QStandardItem *> m_alarmTableById;
    QHash<int, QStandardItem *> m_userAlarmById;
    // Texts that many tags repeat (units, equipment, locations ...) are
    // kept once and shared.
    QSet<QString> m_sharedTexts;
    int m_alarmLogLimit = 10000;
    int m_tagsSinceEvents = 0;
};
