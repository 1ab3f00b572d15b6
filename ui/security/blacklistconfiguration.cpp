#include "ui/security/blacklistconfiguration.h"

#include "db/projectdatabase.h"
#include "db/security/addresslistmodels.h"

#include <QLabel>
#include <QStandardItemModel>
#include <QVBoxLayout>

BlacklistConfiguration::BlacklistConfiguration(ProjectDatabase *database, QWidget *parent)
    : AddressListPage(database, "insertBlacklistItem", "removeBlacklistItem",
        QStringLiteral("treeView_blackListedConnections"), parent)
    , m_list(new BlacklistItemModel(this))
{
    headerLayout()->addWidget(new QLabel(tr("Blacklisted IP Addresses"), this));
    if (database)
        m_list->follow(database->blacklistItemModel());
    setListModel(m_list->model());
}
