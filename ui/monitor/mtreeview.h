#pragma once

// A tree view whose header has a menu of its columns, each with a check mark
// that shows or hides it.

#include <QTreeView>

class QAction;

class MTreeView : public QTreeView {
    Q_OBJECT
public:
    explicit MTreeView(QWidget *parent = nullptr);

    // The header menu's actions, one per column of the model at the first
    // request (empty before it); their check marks follow the columns.
    QList<QAction *> columnActions() const { return m_actions; }

public slots:
    void customHeaderMenuRequested(const QPoint &pos);
    void showHideColumns(bool st);

signals:
    // A column was shown or hidden through the header menu.
    void columnShownChanged(int column, bool shown);

private:
    QList<QAction *> m_actions;
};
