#pragma once

// Conversion between the runtime records and the rows of the project item
// models. Building a row also sets its presentation (icons, tooltip,
// background), so every model that shows a record shows it the same way.

#include "core/records/records.h"

#include <QList>
#include <QModelIndex>

class QAbstractItemModel;
class QBrush;
class QIcon;
class QStandardItem;
struct AlarmLog;

namespace ModelRows {

// Exact value of a cell whose display text is rounded (format 'g', 6 digits).
constexpr int ExactValueRole = Qt::UserRole + 1;

QList<QStandardItem *> channelRow(const pKanalDef_t &channel);
QList<QStandardItem *> tagRow(const pEtiketDef_t &tag);
QList<QStandardItem *> alarmRow(const pAlarmItem_t &alarm);
QList<QStandardItem *> alarmLogRow(const AlarmLog &log);
QList<QStandardItem *> userRow(const UserData_t &user);

// One cell of a record, for models that keep the records themselves: the
// same value, for the same role, as the cell of the rows above. Invalid for
// a role or column the row does not set.
QVariant channelCell(const pKanalDef_t &channel, int column, int role);
QVariant tagCell(const pEtiketDef_t &tag, int column, int role);
// Stores a cell's new value into the record; false for an unknown column.
bool setChannelField(pKanalDef_t &channel, int column, const QVariant &value);
bool setTagField(pEtiketDef_t &tag, int column, const QVariant &value);

// Reading a row back into a record. Works on any model with the column
// layout of modelcolumns.h; missing or malformed cells give 0 or empty text.
pKanalDef_t channelFromRow(
    const QAbstractItemModel *model, int row, const QModelIndex &parent = QModelIndex());
pEtiketDef_t tagFromRow(
    const QAbstractItemModel *model, int row, const QModelIndex &parent = QModelIndex());
pAlarmItem_t alarmFromRow(
    const QAbstractItemModel *model, int row, const QModelIndex &parent = QModelIndex());
UserData_t userFromRow(
    const QAbstractItemModel *model, int row, const QModelIndex &parent = QModelIndex());
// Every alarm of an alarm definition tree: the children of each class row,
// of every class, in model order.
QList<pAlarmItem_t> alarmsFromClassTree(const QAbstractItemModel *tree);

// "{ 3,7 }", the subscriber text of the alarm models.
QString alarmSubscribersText(const QList<int> &ids);
// Display text of a number with a fraction: format 'g', 6 significant digits.
QString numberText(double value);

// Icon of a channel by protocol type, of a tag by its enabled state and of
// an alarm class row; null when the editor's images are not linked in.
QIcon channelIcon(int protocolType);
QIcon tagIcon(bool enabled);
QIcon folderIcon();
// Background of an enabled / disabled row.
QBrush enabledBrush(bool enabled);

} // namespace ModelRows
