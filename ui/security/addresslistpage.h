#pragma once

// What the whitelist and blacklist pages share: a tree of (id, address)
// rows from a copy of the database's list, a button that adds an address
// through NewWhitelistItemDialog and a context menu that deletes the
// current row. Changes go to the database object by name, in its thread;
// the list shown changes when the database's copy does.

#include <QPointer>
#include <QWidget>

class ProjectDatabase;
class QAbstractItemModel;
class QAction;
class QMenu;
class QPushButton;
class QTreeView;
class QVBoxLayout;

class AddressListPage : public QWidget {
    Q_OBJECT
public:
    QTreeView *treeView() const { return m_tree; }
    QPushButton *addButton() const { return m_addButton; }
    QMenu *contextMenu() const { return m_menu; }
    QAction *deleteAction() const { return m_deleteAction; }
    // Id in column 0 of the current row; -1 without a current row.
    int currentId() const;

public slots:
    // Opens the dialog; an accepted address goes to addAddress.
    void addItem();
    void addAddress(const QString &address);
    void deleteCurrentItem();

protected:
    // The database's slots that add and remove an entry of this list; they
    // run in the database's thread.
    using InsertSlot = QVariant (ProjectDatabase::*)(const QString &address);
    using RemoveSlot = bool (ProjectDatabase::*)(int id);
    AddressListPage(ProjectDatabase *database, InsertSlot insert, RemoveSlot remove,
        const QString &treeName, QWidget *parent);
    // Above the tree: the page's own controls.
    QVBoxLayout *headerLayout() const { return m_header; }
    void setListModel(QAbstractItemModel *model);

private:
    QPointer<ProjectDatabase> m_database;
    InsertSlot m_insert;
    RemoveSlot m_remove;
    QVBoxLayout *m_header;
    QTreeView *m_tree;
    QPushButton *m_addButton;
    QMenu *m_menu;
    QAction *m_deleteAction;
};
