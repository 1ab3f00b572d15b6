#pragma once

// The registered alarms: the definition tree (class rows, alarm rows of 20
// columns), with the headers of its first 14 columns.

#include <QTreeView>

class DefinedAlarmsTable : public QTreeView {
    Q_OBJECT
public:
    explicit DefinedAlarmsTable(QWidget *parent = nullptr);

    // A standard item model gets its horizontal header labels first.
    void setModel(QAbstractItemModel *model) override;
};
