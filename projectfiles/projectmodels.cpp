/*
 * Two Qt views over tag and channel records that TagChannelItemModel owns: a two-level channel
 * tree and a flat tag table. Each TagSlot caches its own place in both (tableRow, treeRow,
 * channel) and each ChannelEntry its row, so an index is made from a record without a search.
 * Every insert and removal updates those caches between its begin and end notifications, and
 * removals renumber the rows after the gap. Cell values and edits go through ModelRows; tag edits
 * are first offered to the owner's updateTagData.
 */
#include "projectfiles/projectmodels_p.h"

#include "projectfiles/modelcolumns.h"
#include "projectfiles/modelrows.h"
#include "projectfiles/tagchannelitemmodel.h"

namespace ProjectModels {

namespace {

// DisplayRole counts as an edit role too, so views that write with it still reach setData.
bool isEditRole(int role)
{
    return role == Qt::EditRole || role == Qt::DisplayRole;
}

// Both models use these flags, so column 0 is read-only in channel rows, tag rows and the table
// alike.
Qt::ItemFlags cellFlags(const QModelIndex &index)
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    // The id is the key of every lookup; it is not edited in place.
    if (index.column() != 0)
        flags |= Qt::ItemIsEditable;
    return flags;
}

// Row numbers after a removal at "from".
template<typename T, typename Set> void renumber(QVector<T *> &rows, int from, Set set)
{
    // Each element from "from" on gets its position as its cached row; e.g. removing row 1 of [A,
    // B, C] leaves [A, C] and C's cached row becomes 1. Rows before "from" keep their values.
    for (int row = from; row < rows.size(); ++row)
        set(rows[row], row);
}

} // namespace

// ---- Channel tree ---------------------------------------------------------

ChannelTreeModel::ChannelTreeModel(TagChannelItemModel *owner)
    : QAbstractItemModel(owner)
    , m_owner(owner)
{
}

// Frees the channel entries only; the tag slots they list are not deleted here.
ChannelTreeModel::~ChannelTreeModel()
{
    qDeleteAll(m_channels);
}

QModelIndex ChannelTreeModel::index(int row, int column, const QModelIndex &parent) const
{
    if (row < 0 || column < 0)
        return {};
    // Channel rows have a null internal pointer; tag rows carry their ChannelEntry, which is how
    // parent(), data() and setData tell the two apart.
    if (!parent.isValid()) {
        if (row >= m_channels.size() || column >= ChColumnCount)
            return {};
        return createIndex(row, column, nullptr);
    }
    // Only the column-0 cell of a channel row has children; a parent that is a tag row (non-null
    // pointer) or another column has none.
    if (parent.internalPointer() || parent.column() != 0 || parent.row() >= m_channels.size())
        return {};
    ChannelEntry *entry = m_channels.at(parent.row());
    if (row >= entry->tags.size() || column >= TagColumnCount)
        return {};
    return createIndex(row, column, entry);
}

QModelIndex ChannelTreeModel::parent(const QModelIndex &child) const
{
    if (!child.isValid())
        return {};
    // A tag index's pointer is its channel entry, whose cached row gives the parent index; a
    // channel row has no pointer and so the invisible root as parent.
    const auto *entry = static_cast<const ChannelEntry *>(child.internalPointer());
    return entry ? createIndex(entry->row, 0, nullptr) : QModelIndex();
}

int ChannelTreeModel::rowCount(const QModelIndex &parent) const
{
    if (!parent.isValid())
        return m_channels.size();
    if (parent.internalPointer() || parent.column() != 0)
        return 0;
    // value() yields null for a row out of range, so a stale parent reports no children instead of
    // reading past the list.
    return m_channels.value(parent.row()) ? m_channels.at(parent.row())->tags.size() : 0;
}

int ChannelTreeModel::columnCount(const QModelIndex &parent) const
{
    if (!parent.isValid())
        return ChColumnCount;
    return !parent.internalPointer() && parent.column() == 0 ? TagColumnCount : 0;
}

QVariant ChannelTreeModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return {};
    // Relies on the index coming from index(), which already checked the row against the channel's
    // tag list.
    if (const auto *entry = static_cast<const ChannelEntry *>(index.internalPointer()))
        return ModelRows::tagCell(entry->tags.at(index.row())->def, index.column(), role);
    return ModelRows::channelCell(m_channels.at(index.row())->def, index.column(), role);
}

bool ChannelTreeModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!isEditRole(role) || !(flags(index) & Qt::ItemIsEditable))
        return false;
    if (const auto *entry = static_cast<const ChannelEntry *>(index.internalPointer())) {
        const TagSlot *slot = entry->tags.at(index.row());
        // Only the slot that the owner maps to this tag id may be edited; any other slot with the
        // same id is refused.
        if (m_owner->m_channelTagById.value(slot->def.tag_id) != slot)
            return false;
        // A tag outside the table changes in the tree alone.
        if (m_owner->updateTagData(slot->def.tag_id, index.column(), value))
            return true;
        // When the owner does not take the edit, the tree writes the field into the record itself
        // and refreshes only its own cells; the table gets no notice.
        if (!ModelRows::setTagField(const_cast<TagSlot *>(slot)->def, index.column(), value))
            return false;
        tagChanged(slot, index.column());
        return true;
    }
    ChannelEntry *entry = m_channels.at(index.row());
    if (!ModelRows::setChannelField(entry->def, index.column(), value))
        return false;
    // Colours, icon and tooltip follow the row's values.
    emit dataChanged(this->index(index.row(), 0), this->index(index.row(), ChColumnCount - 1));
    return true;
}

Qt::ItemFlags ChannelTreeModel::flags(const QModelIndex &index) const
{
    return cellFlags(index);
}

QModelIndex ChannelTreeModel::channelIndex(const ChannelEntry *entry, int column) const
{
    if (!entry || column < 0 || column >= ChColumnCount)
        return {};
    // The entry's cached row is taken as its position; appendChannel, removeChannel and renumber
    // keep it current.
    return createIndex(entry->row, column, nullptr);
}

QModelIndex ChannelTreeModel::tagIndex(const TagSlot *slot, int column) const
{
    if (!slot || !slot->channel || column < 0 || column >= TagColumnCount)
        return {};
    return createIndex(slot->treeRow, column, slot->channel);
}

void ChannelTreeModel::appendChannel(ChannelEntry *entry)
{
    const int row = m_channels.size();
    // The new channel goes at the end; its cached row is set before endInsertRows so views asking
    // during the notification find it.
    beginInsertRows(QModelIndex(), row, row);
    entry->row = row;
    m_channels.append(entry);
    endInsertRows();
}

void ChannelTreeModel::removeChannel(ChannelEntry *entry)
{
    const int row = entry->row;
    beginRemoveRows(QModelIndex(), row, row);
    // The channel's tags are detached before the entry is deleted, so no slot keeps a pointer to
    // freed memory; the slots themselves stay with the owner.
    for (TagSlot *slot : qAsConst(entry->tags)) {
        slot->channel = nullptr;
        slot->treeRow = -1;
    }
    m_channels.removeAt(row);
    renumber(m_channels, row, [](ChannelEntry *e, int r) { e->row = r; });
    endRemoveRows();
    // Deleted only after endRemoveRows, so views are done with the row before the entry goes.
    delete entry;
}

void ChannelTreeModel::appendTag(ChannelEntry *entry, TagSlot *slot)
{
    const int row = entry->tags.size();
    beginInsertRows(channelIndex(entry, 0), row, row);
    slot->channel = entry;
    slot->treeRow = row;
    entry->tags.append(slot);
    endInsertRows();
}

void ChannelTreeModel::removeTag(TagSlot *slot)
{
    ChannelEntry *entry = slot->channel;
    // A slot that is not in the tree is ignored, so a second call does nothing.
    if (!entry)
        return;
    const int row = slot->treeRow;
    beginRemoveRows(channelIndex(entry, 0), row, row);
    entry->tags.removeAt(row);
    renumber(entry->tags, row, [](TagSlot *s, int r) { s->treeRow = r; });
    // With these reset, tagIndex gives an invalid index for this slot from now on.
    slot->channel = nullptr;
    slot->treeRow = -1;
    endRemoveRows();
}

void ChannelTreeModel::tagChanged(const TagSlot *slot, int column)
{
    const QModelIndex cell = tagIndex(slot, column);
    // A slot outside the tree gives an invalid index and so no signal.
    if (!cell.isValid())
        return;
    emit dataChanged(cell, cell);
    // The name's icon shows the enabled state.
    if (column == TagColEnabled) {
        const QModelIndex name = tagIndex(slot, TagColName);
        emit dataChanged(name, name);
    }
}

void ChannelTreeModel::clearTags()
{
    // One reset for all channels; each slot is detached so tagIndex yields nothing for it, and
    // squeeze releases the lists' memory.
    beginResetModel();
    for (ChannelEntry *entry : qAsConst(m_channels)) {
        for (TagSlot *slot : qAsConst(entry->tags)) {
            slot->channel = nullptr;
            slot->treeRow = -1;
        }
        entry->tags.clear();
        entry->tags.squeeze();
    }
    endResetModel();
}

void ChannelTreeModel::clear()
{
    // Detaching the tags first means no slot points into an entry freed below; the second reset
    // announces the empty channel list.
    clearTags();
    beginResetModel();
    qDeleteAll(m_channels);
    m_channels.clear();
    endResetModel();
}

// ---- Tag table ------------------------------------------------------------

TagTableModel::TagTableModel(TagChannelItemModel *owner)
    : QAbstractTableModel(owner)
    , m_owner(owner)
{
}

int TagTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_rows.size();
}

int TagTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : TagColumnCount;
}

QVariant TagTableModel::data(const QModelIndex &index, int role) const
{
    // Rejects invalid indexes and those out of range or of another model.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid))
        return {};
    return ModelRows::tagCell(m_rows.at(index.row())->def, index.column(), role);
}

bool TagTableModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!isEditRole(role) || !(flags(index) & Qt::ItemIsEditable))
        return false;
    // The table never writes a field itself; whether the edit succeeds and which views hear of it
    // is up to the owner.
    return m_owner->updateTagData(m_rows.at(index.row())->def.tag_id, index.column(), value);
}

Qt::ItemFlags TagTableModel::flags(const QModelIndex &index) const
{
    return cellFlags(index);
}

void TagTableModel::append(TagSlot *slot)
{
    const int row = m_rows.size();
    beginInsertRows(QModelIndex(), row, row);
    slot->tableRow = row;
    m_rows.append(slot);
    endInsertRows();
}

void TagTableModel::remove(TagSlot *slot)
{
    const int row = slot->tableRow;
    // A slot not in the table has tableRow -1 and is left alone.
    if (row < 0)
        return;
    beginRemoveRows(QModelIndex(), row, row);
    m_rows.removeAt(row);
    renumber(m_rows, row, [](TagSlot *s, int r) { s->tableRow = r; });
    slot->tableRow = -1;
    endRemoveRows();
}

void TagTableModel::tagChanged(const TagSlot *slot, int column)
{
    // Slots not shown in the table get no signal.
    if (slot->tableRow < 0)
        return;
    const QModelIndex cell = index(slot->tableRow, column);
    emit dataChanged(cell, cell);
    if (column == TagColEnabled) {
        const QModelIndex name = index(slot->tableRow, TagColName);
        emit dataChanged(name, name);
    }
}

void TagTableModel::clear()
{
    beginResetModel();
    // Cached rows go back to -1 so remove() and tagChanged() ignore these slots afterwards.
    for (TagSlot *slot : qAsConst(m_rows))
        slot->tableRow = -1;
    m_rows.clear();
    m_rows.squeeze();
    endResetModel();
}

} // namespace ProjectModels
