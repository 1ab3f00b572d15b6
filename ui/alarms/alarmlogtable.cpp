/*
 * Wraps the alarm log in its own AlarmLogFilterModel and keeps every column as wide as its
 * contents. Widths are recomputed when a source model is set and whenever the filter reports
 * changed data, such as after a new project.
 */
#include "ui/alarms/alarmlogtable.h"

#include "ui/alarms/alarmlogfiltermodel.h"

#include <QTimer>

AlarmLogTable::AlarmLogTable(QWidget *parent)
    : QTreeView(parent)
    , m_filter(new AlarmLogFilterModel(this))
{
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The view's model stays this one filter for its whole life; setSourceModel only swaps the log
    // behind it.
    QTreeView::setModel(m_filter);
    connect(m_filter, &QAbstractItemModel::dataChanged, this, &AlarmLogTable::onModelChanged);
}

void AlarmLogTable::setSourceModel(QAbstractItemModel *model)
{
    m_filter->setSourceModel(model);
    arrangeColumnWidths();
}

void AlarmLogTable::arrangeColumnWidths()
{
    const int columns = m_filter->columnCount();
    for (int c = 0; c < columns; ++c)
        resizeColumnToContents(c);
}

void AlarmLogTable::onModelChanged(const QModelIndex &, const QModelIndex &, const QVector<int> &)
{
    arrangeColumnWidths();
}
