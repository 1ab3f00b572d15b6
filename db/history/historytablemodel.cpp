/*
 * Shows a held HistoryTable to views as a flat table. setTable swaps in a whole new copy inside a
 * model reset. The count and data methods read only that copy, and only the horizontal header text
 * can be changed afterwards.
 */
#include "db/history/historytablemodel.h"

void HistoryTableModel::setTable(const HistoryTable &table)
{
    beginResetModel();
    m_table = table;
    endResetModel();
}

int HistoryTableModel::rowCount(const QModelIndex &parent) const
{
    // The model is flat: a valid parent has no children, so tree views show no nesting.
    return parent.isValid() ? 0 : m_table.rows.size();
}

int HistoryTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_table.columns.size();
}

QVariant HistoryTableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole)
        || index.row() >= m_table.rows.size())
        return QVariant();
    const QVector<QVariant> &row = m_table.rows.at(index.row());
    // A row shorter than the column list gives an empty value for its missing cells instead of
    // reading past the row.
    return index.column() < row.size() ? row.at(index.column()) : QVariant();
}

QVariant HistoryTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && (role == Qt::DisplayRole || role == Qt::EditRole)
        && section >= 0 && section < m_table.columns.size())
        return m_table.columns.at(section);
    return QAbstractTableModel::headerData(section, orientation, role);
}

// The report engine names the columns it shows ("Time", "Tag", "Value").
bool HistoryTableModel::setHeaderData(
    int section, Qt::Orientation orientation, const QVariant &value, int role)
{
    if (orientation != Qt::Horizontal || section < 0 || section >= m_table.columns.size()
        || (role != Qt::DisplayRole && role != Qt::EditRole))
        return false;
    // Renaming a header changes only the held copy's column name; the rows and their positions
    // stay as they were.
    m_table.columns[section] = value.toString();
    emit headerDataChanged(orientation, section, section);
    return true;
}
