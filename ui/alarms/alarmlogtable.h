#pragma once

// The alarm history view: the alarm log through its AlarmLogFilterModel,
// read-only, columns sized to their contents.

#include <QTreeView>

class AlarmLogFilterModel;

class AlarmLogTable : public QTreeView {
    Q_OBJECT
public:
    explicit AlarmLogTable(QWidget *parent = nullptr);

    AlarmLogFilterModel *filterModel() const { return m_filter; }
    // The alarm log the view shows through its filter model.
    void setSourceModel(QAbstractItemModel *model);

public slots:
    void arrangeColumnWidths();
    void onModelChanged(
        const QModelIndex &topLeft, const QModelIndex &bottomRight, const QVector<int> &roles);

private:
    AlarmLogFilterModel *m_filter;
};
