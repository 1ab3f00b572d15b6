/*
 * Gives a tree view a header context menu that toggles column visibility. Each right-click
 * rebuilds the menu from the current model, so the entries match its column count and header
 * texts. Ticking or unticking an entry shows or hides that column.
 */
#include "ui/alarms/columnmenutreeview.h"

#include <QHeaderView>
#include <QMenu>

ColumnMenuTreeView::ColumnMenuTreeView(QWidget *parent)
    : QTreeView(parent)
{
    header()->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(header(), &QHeaderView::customContextMenuRequested, this,
        [this](const QPoint &pos) { columnMenu()->popup(header()->mapToGlobal(pos)); });
}

QMenu *ColumnMenuTreeView::columnMenu()
{
    if (!m_menu)
        m_menu = new QMenu(this);
    // clear drops the previous actions and their toggled connections; with no model the menu stays
    // empty.
    m_menu->clear();
    QAbstractItemModel *m = model();
    const int columns = m ? m->columnCount() : 0;
    for (int c = 0; c < columns; ++c) {
        QAction *action
            = m_menu->addAction(m->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString());
        action->setCheckable(true);
        action->setChecked(!isColumnHidden(c));
        connect(action, &QAction::toggled, this, [this, c](bool on) { setColumnHidden(c, !on); });
    }
    return m_menu;
}
