#pragma once

// The project's lists as the server runs them, read from the project
// database's item models in the database's thread and handed to CoreApp as
// copies: the enabled channels (and the names of the disabled ones), the
// enabled tags of enabled channels, every alarm definition, the users and
// the login policy.

#include "core/records/records.h"
#include "core/settings/loginpolicy.h"

#include <QList>
#include <QStringList>

class IProjectStore;
class QAbstractItemModel;

struct ProjectLists {
    QList<pKanalDef_t> channels; // in the order of the channel model
    QStringList disabledChannels;
    QList<pEtiketDef_t> tags; // in the order of the tag model
    QList<pAlarmItem_t> alarms;
    QList<UserData_t> users;
    LoginPolicy::Stored loginPolicy;

    // In the store's thread (IProjectStore::context()).
    static ProjectLists read(IProjectStore &store);
    // Channel rows whose id is -1 are skipped; a row whose enabled column is
    // 0 gives only its name, to the disabled names.
    void readChannels(const QAbstractItemModel *model);
    // Rows whose id is -1 or that are disabled are skipped, and so are the
    // tags of disabled channels (readChannels first).
    void readTags(const QAbstractItemModel *model);
};
