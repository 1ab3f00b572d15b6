#pragma once

// What the server core needs of the project database. The database layer
// implements it and hands it to CoreApp::setProjectStore(); until then the
// server has no database and will not start.

#include "core/records/logindata.h"
#include "core/records/logrecords.h"
#include "core/records/records.h"

#include <QHash>
#include <QList>

class QAbstractItemModel;

class IProjectStore {
public:
    virtual ~IProjectStore() = default;

    // Opens the main project database, the log database and the three
    // workers, each in its own thread, and wires them to the producers of
    // log records; also starts the alarm evaluator and the report manager.
    // May ask the operator for login data; the login actually used is
    // written back into "login". False when the server cannot run.
    virtual bool open(LoginData &login) = 0;

    // Project version stored in the main database; -1 when unreadable.
    virtual qint64 projectVersion() = 0;
    virtual void clearModifiedFlags() = 0;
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
