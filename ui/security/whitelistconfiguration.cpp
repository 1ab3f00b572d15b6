/*
 * Builds the whitelist page on AddressListPage, which is given the database's whitelist insert and
 * remove members. It adds a filtering checkbox seeded from the current server settings and an
 * "Update Item" menu action. It also asks the database thread for its whitelist model, which the
 * page's own model follows once the answer reaches the GUI thread. A click on the checkbox goes to
 * setWhitelisting.
 */
#include "ui/security/whitelistconfiguration.h"

#include "core/settings/serversettings.h"
#include "core/thread/threadcall.h"
#include "db/projectdatabase.h"
#include "db/security/addresslistmodels.h"
#include "ui/security/securitylogging.h"

#include <QCheckBox>
#include <QMenu>
#include <QStandardItemModel>
#include <QVBoxLayout>

Q_LOGGING_CATEGORY(lcSecurityViews, "zd.ui.security")

WhiteListConfiguration::WhiteListConfiguration(
    ProjectDatabase *database, const ProjectConfig &project, QWidget *parent)
    : AddressListPage(database, &ProjectDatabase::insertWhitelistItem,
        &ProjectDatabase::removeWhitelistItem, QStringLiteral("treeView_whiteListedConnections"),
        parent)
    , m_project(project)
    , m_list(new WhitelistItemModel(this))
    , m_filter(new QCheckBox(tr("Enable Whilte List Filtering. This will allow connections only "
                                "from the specified IP adresses"),
          this))
{
    m_filter->setObjectName(QStringLiteral("checkBox_whitelisting"));
    m_filter->setChecked(ServerSettings::current().securityWhitelisting);
    headerLayout()->addWidget(m_filter);
    m_updateAction = contextMenu()->addAction(tr("Update Item"));
    // The database's model is made and used in its thread.
    if (database)
        ThreadCall::call(
            database, [database] { return database->whitelistItemModel(); }, this,
            [this](const WhitelistItemModel *source) { m_list->follow(source); });
    // The view gets the page's model at once, so it shows the page's list before the database
    // thread's answer reaches follow(); with a null database no answer is requested.
    setListModel(m_list->model());

    connect(m_filter, &QCheckBox::clicked, this, &WhiteListConfiguration::setWhitelisting);
    connect(m_updateAction, &QAction::triggered, this, &WhiteListConfiguration::updateCurrentItem);
}

void WhiteListConfiguration::setWhitelisting(bool on)
{
    // Also ticks the box when the slot is called directly rather than by a click, so box and
    // setting agree.
    m_filter->setChecked(on);
    ServerSettings settings = ServerSettings::current();
    settings.securityWhitelisting = on;
    // setCurrent comes before the save, so the switch takes effect even when saving fails; the
    // failure is only logged.
    ServerSettings::setCurrent(settings);
    QString error;
    if (!settings.save(m_project.projectName, m_project.dbType, m_project.databaseName, &error))
        qCWarning(lcSecurityViews).noquote()
            << "The whitelist switch takes effect but is not saved:" << error;
}
