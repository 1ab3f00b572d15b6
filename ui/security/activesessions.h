#pragma once

// The open client sessions: the core's session model (address, user,
// session key, time of login).

#include <QWidget>

class QAbstractItemModel;
class QTreeView;

class ActiveSessions : public QWidget {
    Q_OBJECT
public:
    explicit ActiveSessions(QAbstractItemModel *sessions, QWidget *parent = nullptr);

    QTreeView *treeView() const { return m_tree; }

private:
    QTreeView *m_tree;
};
