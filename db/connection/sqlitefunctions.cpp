#include "db/connection/sqlitefunctions_p.h"

#include "db/connection/sqldialect.h"
#include "db/dblogging.h"

#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <sqlite3.h>

#include <vector>

namespace {

// to_timestamp(text, format): the log statements hand over local wall-clock
// text already in the stored form, so SQLite keeps the text as it is.
// to_timestamp(seconds): the same text for an epoch value.
void sqliteToTimestamp(sqlite3_context *ctx, int argc, sqlite3_value **argv)
{
    if (argc == 2) {
        sqlite3_result_value(ctx, argv[0]);
        return;
    }
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    const qint64 secs = qint64(sqlite3_value_double(argv[0]));
    const QByteArray text = QDateTime::fromSecsSinceEpoch(secs)
                                .toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"))
                                .toUtf8();
    sqlite3_result_text(ctx, text.constData(), text.size(), SQLITE_TRANSIENT);
}

// median(x): the middle value of the non-null inputs, the two middle ones
// interpolated half-way for an even count (lo + (hi - lo) / 2, the way
// PostgreSQL's percentile_cont(0.5) computes it, so that both backends store
// the same number); null without inputs.
struct MedianState {
    std::vector<double> *values;
};

void sqliteMedianStep(sqlite3_context *ctx, int, sqlite3_value **argv)
{
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL)
        return;
    auto *state = static_cast<MedianState *>(sqlite3_aggregate_context(ctx, sizeof(MedianState)));
    if (!state) {
        sqlite3_result_error_nomem(ctx);
        return;
    }
    if (!state->values)
        state->values = new std::vector<double>;
    state->values->push_back(sqlite3_value_double(argv[0]));
}

void sqliteMedianFinal(sqlite3_context *ctx)
{
    auto *state = static_cast<MedianState *>(sqlite3_aggregate_context(ctx, 0));
    if (!state || !state->values || state->values->empty()) {
        if (state)
            delete state->values;
        sqlite3_result_null(ctx);
        return;
    }
    std::vector<double> &v = *state->values;
    sqlite3_result_double(ctx, SqlDialect::medianOfValues(v.data(), v.size()));
    delete state->values;
    state->values = nullptr;
}

bool runSetup(QSqlDatabase &db, const QString &sql)
{
    QSqlQuery q(db);
    if (q.exec(sql))
        return true;
    qCWarning(lcDatabase).noquote() << q.lastError().text() << sql;
    return false;
}

} // namespace

namespace Internal {

bool prepareSqliteConnection(QSqlDatabase &db)
{
    // Several connections of the server write at once: WAL lets readers run
    // beside the writer, the busy time-out makes writers wait instead of failing.
    bool ok = runSetup(db, QStringLiteral("PRAGMA journal_mode=WAL"));
    const QString name = db.databaseName();
    const bool inMemory = name.isEmpty() || name == QLatin1String(":memory:");
    const QString logFile
        = inMemory ? QStringLiteral(":memory:") : SqlDialect::sqliteLogFilePath(name);
    ok = runSetup(db, QStringLiteral("ATTACH DATABASE %1 AS logs").arg(SqlDialect::quoted(logFile)))
        && ok;
    // A new log file hands the pages of deleted rows back to the file
    // system when asked (the retention does); the mode is fixed once the
    // file has its first page, so it goes before WAL (without effect on an
    // older file).
    ok = runSetup(db, QStringLiteral("PRAGMA logs.auto_vacuum=INCREMENTAL")) && ok;
    ok = runSetup(db, QStringLiteral("PRAGMA logs.journal_mode=WAL")) && ok;
    if (sqlite3 *handle = SqlDialect::sqliteHandle(db)) {
        for (int argc : {1, 2}) {
            sqlite3_create_function_v2(handle, "to_timestamp", argc,
                SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, &sqliteToTimestamp, nullptr, nullptr,
                nullptr);
        }
        sqlite3_create_function_v2(handle, "median", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
            nullptr, &sqliteMedianStep, &sqliteMedianFinal, nullptr);
    } else {
        qCWarning(lcDatabase) << "SQLite handle not available; to_timestamp missing";
        ok = false;
    }
    return ok;
}

} // namespace Internal
