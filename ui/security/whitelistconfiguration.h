#pragma once

// The whitelist page: the filtering switch (machine-local server setting
// "SECURITY/security_whitelisting", saved on every click) above the list.

#include "core/app/projectconfig.h"
#include "ui/security/addresslistpage.h"

class QCheckBox;
class WhitelistItemModel;

class WhiteListConfiguration : public AddressListPage {
    Q_OBJECT
public:
    // project names the settings file the switch is saved to.
    WhiteListConfiguration(
        ProjectDatabase *database, const ProjectConfig &project, QWidget *parent = nullptr);

    WhitelistItemModel *listModel() const { return m_list; }
    QCheckBox *filterBox() const { return m_filter; }
    QAction *updateAction() const { return m_updateAction; }

public slots:
    void setWhitelisting(bool on);
    // Offered in the menu; editing an entry is done by delete and add.
    void updateCurrentItem() { }

private:
    ProjectConfig m_project;
    WhitelistItemModel *m_list;
    QCheckBox *m_filter;
    QAction *m_updateAction;
};
