#pragma once

#include "db/history/historycalendar.h"
#include "db/history/tagstatsaccumulator.h"
#include "db/logwriterqueue_p.h"
#include "db/projectdatabase.h"
#include "db/sqldialect.h"

#include <QHash>
#include <QSqlDatabase>

class SqlQueryModel;

// Data of one ProjectDatabase; lives and is used in the owner's thread.
class ProjectDatabasePrivate {
public:
    explicit ProjectDatabasePrivate(DatabaseType type)
        : dialect(type)
    {
    }

    SqlDialect dialect;
    DatabaseType type;
    QString connectionName;
    bool valid = false;
    LoginData login;
    QStringList projectStatements;
    QStringList logStatements;
    int recentDbMaxdays = 0;
    QList<QString> poolConnectionNames;
    QHash<int, SqlQueryModel *> editorModels;
    TagChannelItemModel *tagChannelModel = nullptr;
    UserModel *userModel = nullptr;
    LogWriterQueue logQueue;
    // Driver error of the last failed bound statement.
    QString lastStatementError;
    WhitelistItemModel *whitelistModel = nullptr;
    BlacklistItemModel *blacklistModel = nullptr;
    // Aggregation and history queries: the zone of local periods and the
    // memory of a pass's hourly medians.
    HistoryCalendar calendar;
    qint64 agrMemoryBudget = TagStatsAccumulator::DefaultMemoryBudget;
    // History readers: their row limit and the report models.
    int historyRowLimit = HistoryLimits::DefaultRowLimit;
    QHash<int, HistoryTableModel *> reportModels;

    QSqlDatabase db() const { return QSqlDatabase::database(connectionName, false); }
};
