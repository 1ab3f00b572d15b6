#pragma once

// The channel tree and the tag table of TagChannelItemModel. Both present
// records that TagChannelItemModel owns; they own only their row order.

#include "core/records/records.h"

#include <QAbstractItemModel>
#include <QVector>

class TagChannelItemModel;

namespace ProjectModels {

struct ChannelEntry;

// One tag, shown in the tag table, in the channel tree or in both.
struct TagSlot {
    pEtiketDef_t def;
    int tableRow = -1;
    int treeRow = -1;
    ChannelEntry *channel = nullptr;
};

struct ChannelEntry {
    pKanalDef_t def;
    int row = -1;
    QVector<TagSlot *> tags;
};

// Channel rows (22 columns); the tags of a channel are child rows (31
// columns) of its column-0 cell. Child indexes carry their channel entry.
class ChannelTreeModel : public QAbstractItemModel {
public:
    explicit ChannelTreeModel(TagChannelItemModel *owner);
    ~ChannelTreeModel() override;

    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    const QVector<ChannelEntry *> &channels() const { return m_channels; }
    QModelIndex channelIndex(const ChannelEntry *entry, int column) const;
    QModelIndex tagIndex(const TagSlot *slot, int column) const;

    void appendChannel(ChannelEntry *entry);
    // Deletes the entry; its tags leave the tree but are not deleted.
    void removeChannel(ChannelEntry *entry);
    void appendTag(ChannelEntry *entry, TagSlot *slot);
    void removeTag(TagSlot *slot);
    void tagChanged(const TagSlot *slot, int column);
    // Every channel loses its tags.
    void clearTags();
    // Deletes every channel entry.
    void clear();

private:
    TagChannelItemModel *m_owner;
    QVector<ChannelEntry *> m_channels;
};

class TagTableModel : public QAbstractTableModel {
public:
    explicit TagTableModel(TagChannelItemModel *owner);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    const QVector<TagSlot *> &rows() const { return m_rows; }
    void append(TagSlot *slot);
    void remove(TagSlot *slot);
    void tagChanged(const TagSlot *slot, int column);
    void clear();

private:
    TagChannelItemModel *m_owner;
    QVector<TagSlot *> m_rows;
};

} // namespace ProjectModels
