/*
 * Keeps the newest alarm log rows for the window's table, capped at a limit. Rows enter only
 * through append, either from the evaluator's records or as single logs. They are added at the
 * bottom, and trim then drops rows from the top until the cap holds, so row 0 is always the oldest
 * row shown. Each change goes through the matching begin/end notification so attached views stay
 * in step.
 */
#include "alarms/alarmhistorymodel.h"

#include "projectfiles/modelcolumns.h"

AlarmHistoryModel::AlarmHistoryModel(QObject *parent)
    : QAbstractTableModel(parent)
{
}

int AlarmHistoryModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int AlarmHistoryModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : AlarmLogColumnCount;
}

QVariant AlarmHistoryModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case AlarmLogColId:
        return tr("No");
    case AlarmLogColAlarmId:
        return tr("Alarm");
    case AlarmLogColValue:
        return tr("Value");
    case AlarmLogColState:
        return tr("State");
    case AlarmLogColTriggerTime:
        return tr("Trigger Time");
    case AlarmLogColAckTime:
        return tr("Ack Time");
    case AlarmLogColRecoveryTime:
        return tr("Recovery Time");
    default:
        return QVariant();
    }
}

QVariant AlarmHistoryModel::data(const QModelIndex &index, int role) const
{
    // Display and edit roles give the same raw value; formatting is left to the views.
    if (!index.isValid() || size_t(index.row()) >= m_rows.size()
        || (role != Qt::DisplayRole && role != Qt::EditRole))
        return QVariant();
    const AlarmLog &log = m_rows[size_t(index.row())];
    switch (index.column()) {
    case AlarmLogColId:
        return log.aalmId;
    case AlarmLogColAlarmId:
        return log.alarmId;
    case AlarmLogColValue:
        return log.dataVal;
    case AlarmLogColState:
        return log.actType;
    case AlarmLogColTriggerTime:
        return log.trigertime;
    case AlarmLogColAckTime:
        return log.acktime;
    case AlarmLogColRecoveryTime:
        return log.recovtime;
    default:
        return QVariant();
    }
}

AlarmLog AlarmHistoryModel::logAt(int row) const
{
    // Any row out of range, negative ones included, gives a default-constructed log.
    return row >= 0 && size_t(row) < m_rows.size() ? m_rows[size_t(row)] : AlarmLog();
}

void AlarmHistoryModel::setLimit(int rows)
{
    // A limit below 1 becomes 1, and a lowered limit drops the oldest rows at once.
    m_limit = qMax(1, rows);
    trim();
}

void AlarmHistoryModel::applyRecords(const QVector<AlarmRecord> &records)
{
    QVector<AlarmLog> logs;
    for (const AlarmRecord &r : records) {
        // Only transition records become history rows; every other record kind is ignored.
        if (r.kind == AlarmRecord::Transition)
            logs.append(r.log);
    }
    append(logs);
}

void AlarmHistoryModel::addAlarmLog(const AlarmLog &log)
{
    append({log});
}

void AlarmHistoryModel::append(const QVector<AlarmLog> &logs)
{
    if (logs.isEmpty())
        return;
    // Of a burst larger than the limit only the newest rows are shown.
    const int skip = qMax(0, logs.size() - m_limit);
    const int count = logs.size() - skip;
    const int first = int(m_rows.size());
    // Rows go in at the end first: with limit 10000, 9000 rows held and 3000 new ones, the model
    // briefly holds 12000 and trim then removes the oldest 2000.
    beginInsertRows(QModelIndex(), first, first + count - 1);
    for (int i = skip; i < logs.size(); ++i)
        m_rows.push_back(logs.at(i));
    endInsertRows();
    trim();
}

void AlarmHistoryModel::trim()
{
    const int excess = int(m_rows.size()) - m_limit;
    if (excess <= 0)
        return;
    beginRemoveRows(QModelIndex(), 0, excess - 1);
    m_rows.erase(m_rows.begin(), m_rows.begin() + excess);
    endRemoveRows();
}

void AlarmHistoryModel::clear()
{
    beginResetModel();
    m_rows.clear();
    endResetModel();
}
