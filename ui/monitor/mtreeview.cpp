/*
 * Adds a column menu to a tree view's header. A right-click on the header builds the actions once,
 * one checkable action per model column, then syncs their check marks with the columns' hidden
 * state and shows the menu. Toggling an action hides or shows its column and reports the change
 * through columnShownChanged.
 */
#include "ui/monitor/mtreeview.h"

#include <QAction>
#include <QHeaderView>
#include <QMenu>

MTreeView::MTreeView(QWidget *parent)
    : QTreeView(parent)
{
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    header()->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(header(), &QHeaderView::customContextMenuRequested, this,
        &MTreeView::customHeaderMenuRequested);
}

void MTreeView::customHeaderMenuRequested(const QPoint &pos)
{
    if (!model())
        return;
    // Actions come from the model's column count at the first request only; columns added later
    // get no action.
    if (m_actions.isEmpty()) {
        for (int column = 0; column < model()->columnCount(); ++column) {
            auto *action = new QAction(
                model()->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString(), this);
            action->setCheckable(true);
            action->setData(column);
            connect(action, &QAction::toggled, this, &MTreeView::showHideColumns);
            m_actions.append(action);
        }
    }
    // Columns may have been hidden by other means since the last request.
    for (QAction *action : qAsConst(m_actions)) {
        // The blocker keeps this sync from emitting toggled, which would otherwise call
        // showHideColumns and report a change.
        const QSignalBlocker blocker(action);
        action->setChecked(!isColumnHidden(action->data().toInt()));
    }
    QMenu menu(this);
    menu.addActions(m_actions);
    menu.exec(header()->viewport()->mapToGlobal(pos));
}

void MTreeView::showHideColumns(bool st)
{
    // The column comes from the sending action's data, so a direct call with no sender does
    // nothing.
    auto *action = qobject_cast<QAction *>(sender());
    if (!action)
        return;
    const int column = action->data().toInt();
    setColumnHidden(column, !st);
    emit columnShownChanged(column, st);
}
