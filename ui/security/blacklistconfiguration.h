#pragma once

// The blacklist page: addresses whose clients are refused at every message.

#include "ui/security/addresslistpage.h"

class BlacklistItemModel;

class BlacklistConfiguration : public AddressListPage {
    Q_OBJECT
public:
    explicit BlacklistConfiguration(ProjectDatabase *database, QWidget *parent = nullptr);

    BlacklistItemModel *listModel() const { return m_list; }

private:
    BlacklistItemModel *m_list;
};
