#pragma once

// A tree view whose header has a context menu with one check box per
// column, to show or hide it.

#include <QTreeView>

class ColumnMenuTreeView : public QTreeView {
    Q_OBJECT
public:
    explicit ColumnMenuTreeView(QWidget *parent = nullptr);

    // The menu as it is shown for the header (one checkable action per column).
    QMenu *columnMenu();

private:
    QMenu *m_menu = nullptr;
};
