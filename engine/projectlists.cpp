/*
 * Turns the store's item models into the lists CoreApp runs. Alarms come from the class tree.
 * Channels are split into enabled records and disabled names, and tags are then filtered against
 * those names. The users and the login policy are added last. In read, readChannels must run
 * before readTags, because readTags checks disabledChannels.
 */
#include "engine/projectlists.h"

#include "engine/projectstore.h"
#include "projectfiles/modelcolumns.h"
#include "projectfiles/modelrows.h"

#include <QAbstractItemModel>

namespace {

// The id of a row; false for a placeholder row (-1) or one without an id.
bool hasId(const QAbstractItemModel *model, int row)
{
    bool ok = false;
    // Column 0 holds the id. A cell that does not convert fails toInt and is skipped, as the -1
    // placeholder is.
    const int id = model->index(row, 0).data().toInt(&ok);
    return ok && id != -1;
}

bool isEnabled(const QAbstractItemModel *model, int row, int column)
{
    // A cell that does not convert reads as 0, so its row counts as disabled.
    return model->index(row, column).data().toInt() != 0;
}

} // namespace

ProjectLists ProjectLists::read(IProjectStore &store)
{
    ProjectLists lists;
    lists.alarms = ModelRows::alarmsFromClassTree(store.alarmDefinitionModel());
    lists.readChannels(store.channelModel());
    lists.readTags(store.tagModel());
    lists.users = store.users();
    lists.loginPolicy = store.loginPolicy();
    return lists;
}

void ProjectLists::readChannels(const QAbstractItemModel *model)
{
    channels.clear();
    disabledChannels.clear();
    // A null model leaves both lists empty after the clear.
    const int rows = model ? model->rowCount() : 0;
    for (int r = 0; r < rows; ++r) {
        if (!hasId(model, r))
            continue;
        const pKanalDef_t channel = ModelRows::channelFromRow(model, r);
        if (!isEnabled(model, r, ChColEnabled))
            disabledChannels.append(channel.kanal_name);
        else
            channels.append(channel);
    }
}

void ProjectLists::readTags(const QAbstractItemModel *model)
{
    tags.clear();
    const int rows = model ? model->rowCount() : 0;
    for (int r = 0; r < rows; ++r) {
        if (!hasId(model, r) || !isEnabled(model, r, TagColEnabled))
            continue;
        const pEtiketDef_t tag = ModelRows::tagFromRow(model, r);
        // Matched by name only: a tag whose channel has no accepted row at all is not in the
        // disabled names and is kept.
        if (disabledChannels.contains(tag.KanalName))
            continue;
        tags.append(tag);
    }
}
