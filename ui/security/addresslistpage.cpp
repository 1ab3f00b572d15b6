/*
 * Base page for an address list. The subclass passes the database and two ProjectDatabase
 * member-function pointers. addAddress posts the insert with the typed address, and
 * deleteCurrentItem posts the remove with the current row's id, both to the database's thread. The
 * page never edits its model; the tree shows whatever model the subclass sets through
 * setListModel. The database is held in a QPointer, so calls are skipped once it is gone.
 */
#include "ui/security/addresslistpage.h"

#include "core/thread/threadcall.h"
#include "db/projectdatabase.h"
#include "ui/security/newwhitelistitemdialog.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>
#include <QTreeView>

AddressListPage::AddressListPage(ProjectDatabase *database, InsertSlot insert, RemoveSlot remove,
    const QString &treeName, QWidget *parent)
    : QWidget(parent)
    , m_database(database)
    , m_insert(insert)
    , m_remove(remove)
    , m_header(new QVBoxLayout)
    , m_tree(new QTreeView(this))
    , m_addButton(new QPushButton(tr("Add an IP address"), this))
    , m_menu(new QMenu(this))
{
    m_tree->setObjectName(treeName);
    m_tree->setRootIsDecorated(false);
    m_tree->setUniformRowHeights(true);
    m_tree->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tree->setContextMenuPolicy(Qt::CustomContextMenu);
    m_addButton->setObjectName(QStringLiteral("pushButton_addIp"));
    m_deleteAction = m_menu->addAction(tr("Delete Item"));

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_addButton);
    buttons->addStretch();
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(m_header);
    layout->addWidget(m_tree);
    layout->addLayout(buttons);

    connect(m_addButton, &QPushButton::clicked, this, &AddressListPage::addItem);
    connect(m_deleteAction, &QAction::triggered, this, &AddressListPage::deleteCurrentItem);
    // The menu pops up only when the click lands on a row.
    connect(m_tree, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        if (m_tree->indexAt(pos).isValid())
            m_menu->popup(m_tree->viewport()->mapToGlobal(pos));
    });
}

void AddressListPage::setListModel(QAbstractItemModel *model)
{
    m_tree->setModel(model);
}

int AddressListPage::currentId() const
{
    const QModelIndex current = m_tree->currentIndex();
    if (!current.isValid())
        return -1;
    bool ok = false;
    // The id is read from column 0 of the current row, whatever column is current. Text "12" gives
    // 12; text that is not an integer gives -1.
    const int id = current.sibling(current.row(), 0).data().toString().toInt(&ok);
    return ok ? id : -1;
}

void AddressListPage::addItem()
{
    NewWhitelistItemDialog dialog(this);
    if (dialog.exec() == QDialog::Accepted)
        addAddress(dialog.address());
}

void AddressListPage::addAddress(const QString &address)
{
    if (!m_database || address.isEmpty())
        return;
    // The QPointer is copied into the task and checked again there, because the database may be
    // deleted between posting and running.
    ThreadCall::post(m_database, [db = m_database, insert = m_insert, address] {
        if (db)
            (db->*insert)(address);
    });
}

void AddressListPage::deleteCurrentItem()
{
    const int id = currentId();
    // Does nothing without a database or without a parsable id.
    if (!m_database || id < 0)
        return;
    ThreadCall::post(m_database, [db = m_database, remove = m_remove, id] {
        if (db)
            (db->*remove)(id);
    });
}
