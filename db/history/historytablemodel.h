#pragma once

// A report table held as a copy (HistoryTable): what the report engine
// shows and exports. Filled by the project database in the thread the model
// lives in; it keeps no query or connection, so it stays valid after the
// connection closes.

#include "db/history/historytypes.h"

#include <QAbstractTableModel>

class HistoryTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;

    void setTable(const HistoryTable &table);
    const HistoryTable &table() const { return m_table; }
    void clear() { setTable(HistoryTable()); }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(
        int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    bool setHeaderData(int section, Qt::Orientation orientation, const QVariant &value,
        int role = Qt::EditRole) override;

private:
    HistoryTable m_table;
};
