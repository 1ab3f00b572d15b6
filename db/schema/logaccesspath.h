#pragma once

// The log's access path by tag and time (SqlDialect::tagTimeIndexStatements)
// on a log made by an older version: the missing indexes are built, the
// time-leading indexes they replace are dropped, and the aggregate tables get
// their (tag, time) index, without stopping the server for long and saying
// on the console what happens. PostgreSQL builds concurrently, table by
// table (every monthly child, the old ones too), while the log is written;
// SQLite builds in one statement, and the log writer's records wait in its
// queue meanwhile. An interrupted build is taken up again at the next call.
// History queries are right all along, only slower before the index exists.
//
// Thread: the connection's (the aggregation database, before its passes).

#include <QString>
#include <QStringList>

class DbConnection;

class LogAccessPath {
public:
    explicit LogAccessPath(DbConnection &connection);
    LogAccessPath(const LogAccessPath &) = delete;
    LogAccessPath &operator=(const LogAccessPath &) = delete;

    // Builds what is missing; true when everything is in place. After the
    // first success it costs nothing.
    bool upgrade();
    bool isUpToDate() const { return m_upToDate; }

    // The index of a raw log table or child.
    static QString indexName(const QString &table);

private:
    struct Target {
        QString table;
        QString index;
        QStringList replaced; // time-leading indexes the new one takes over from
        bool aggregate = false;
    };

    QList<Target> targets(bool *ok);
    bool exists(const QString &index);
    bool build(const Target &target, int number, int count);
    bool buildSqlite(const QString &sql, const QString &table);
    qint64 estimatedRows(const QString &table);

    DbConnection &m_connection;
    bool m_upToDate = false;
};
