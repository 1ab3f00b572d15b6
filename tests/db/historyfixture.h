#pragma once

// Helpers of the aggregation and history tests: a connected database with a
// history time zone, tag records, and instants given as local text.

#include "db/projectdatabase.h"

#include <QDateTime>
#include <QTimeZone>
#include <QVector>

#include <memory>

namespace HistoryFixture {

inline std::unique_ptr<ProjectDatabase> openDb(const LoginData &login, const QTimeZone &zone)
{
    auto db = std::make_unique<ProjectDatabase>(login.dbType, QStringLiteral("history"));
    db->setLoginInfo(login);
    if (!db->connectDataBase(false, true))
        qWarning() << "connect failed:" << db->lastError();
    db->setHistoryTimeZone(zone);
    return db;
}

// An instant given as "yyyy-MM-dd hh:mm:ss" wall-clock text of the zone.
inline qint64 at(const QTimeZone &zone, const QString &text)
{
    const QDateTime local = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    return QDateTime(local.date(), local.time(), zone).toMSecsSinceEpoch();
}

inline TagLog tagLog(int tagId, double value, qint64 logtime)
{
    TagLog t;
    t.tagId = tagId;
    t.value = value;
    t.logtime = logtime;
    return t;
}

// Through the log writer, as the server stores them.
inline bool write(ProjectDatabase &db, const QVector<TagLog> &rows)
{
    db.logTagDataList(rows);
    return db.flushLogs();
}

} // namespace HistoryFixture
