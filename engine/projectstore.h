#pragma once

// What the server core needs of the project database. The database layer
// implements it and hands it to CoreApp::setProjectStore(); until then the
// server has no database and will not start.
//
// Apart from open(), every function runs in the thread of context(): the
// engine calls them through ThreadCall::then and continues with the answer,
// so that the main thread never waits for a database (context() null: a
// store without a thread of its own, answered at once).

#include "core/records/logindata.h"
#include "core/records/logrecords.h"
#include "core/records/records.h"
#include "core/settings/loginpolicy.h"

#include <QHash>
#include <QList>
#include <QSet>

class QAbstractItemModel;
class QObject;

class IProjectStore {
public:
    virtual ~IProjectStore() = default;

    // Opens the main project database, the log database and the three
    // workers, each in its own thread. May ask the operator for login data;
    // the login actually used is written back into "login". False when the
    // server cannot run. Main thread; waits for the databases, as nothing
    // can run without them.
    virtual bool open(LoginData &login) = 0;

    // The object in whose thread the functions below run.
    virtual QObject *context() const { return nullptr; }

    // Project version stored in the main database; -1 when unreadable.
    virtual qint64 projectVersion() = 0;
    // The login policy rows of the project (appsettings).
    virtual LoginPolicy::Stored loginPolicy() { return LoginPolicy::Stored(); }
    virtual void clearModifiedFlags() = 0;
    // Channels whose row or whose tags carry the modified flag.
    virtual QSet<int> modifiedChannelIds() = 0;
    virtual QHash<int, TagLog> latestTagValues() = 0;
    // Reads the project model again; false when it cannot be read.
    virtual bool reloadProjectModel() = 0;

    // Channel tree (22 columns), tag table (31 columns) and alarm
    // definition tree (class rows with the alarms as children).
    virtual QAbstractItemModel *channelModel() = 0;
    virtual QAbstractItemModel *tagModel() = 0;
    virtual QAbstractItemModel *alarmDefinitionModel() = 0;
    virtual QList<UserData_t> users() = 0;
};
