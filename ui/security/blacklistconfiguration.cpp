/*
 * The blacklist variant of AddressListPage. It binds the blacklist insert and remove slots and
 * shows a local BlacklistItemModel. That model follows the database's own model, which is fetched
 * in the database's thread.
 */
#include "ui/security/blacklistconfiguration.h"

#include "core/thread/threadcall.h"
#include "db/projectdatabase.h"
#include "db/security/addresslistmodels.h"

#include <QLabel>
#include <QStandardItemModel>
#include <QVBoxLayout>

BlacklistConfiguration::BlacklistConfiguration(ProjectDatabase *database, QWidget *parent)
    : AddressListPage(database, &ProjectDatabase::insertBlacklistItem,
        &ProjectDatabase::removeBlacklistItem, QStringLiteral("treeView_blackListedConnections"),
        parent)
    , m_list(new BlacklistItemModel(this))
{
    headerLayout()->addWidget(new QLabel(tr("Blacklisted IP Addresses"), this));
    // The database's model is made and used in its thread.
    if (database)
        ThreadCall::call(
            database, [database] { return database->blacklistItemModel(); }, this,
            [this](const BlacklistItemModel *source) { m_list->follow(source); });
    // Set at once, so the tree has a model before the source arrives from the database's thread.
    setListModel(m_list->model());
}
