#include "db/aggregation/aggregator.h"

#include "db/aggregation/agrpass_p.h"
#include "db/connection/dbconnection.h"
#include "db/connection/sqldialect.h"
#include "db/dblogging.h"
#include "db/history/historysettings.h"
#include "db/schema/projectschema.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

using namespace AgrStatements;
using namespace Internal;

namespace {
// Session lock of a pass on PostgreSQL: two servers on one database must not
// compute the same periods at once.
constexpr qint64 kAgrLockKey = 0x7a64616772; // "zdagr"
} // namespace

Aggregator::Aggregator(
    DbConnection &connection, ProjectSchema &schema, const HistorySettings &settings)
    : m_connection(connection)
    , m_schema(schema)
    , m_settings(settings)
    , m_accessPath(connection)
{
}

bool Aggregator::updateAgrTables(qint64 start)
{
    if (start <= 0 || !m_connection.checkIsOpen())
        return false;
    // Databases made before the pass state existed get its table now.
    if (!m_schema.createTable_agrState())
        return false;
    QSqlDatabase db = m_connection.database();
    QSqlError error;
    const QString lock = m_connection.dialect().tryLockStatement(kAgrLockKey);
    if (!lock.isEmpty() && !scalarSql(db, lock, {}, &error).toBool()) {
        qCInfo(lcDatabase) << "Aggregation pass skipped: another one runs on this database";
        return false;
    }
    // Under the pass's lock: one server of a pair builds, the other waits.
    m_accessPath.upgrade();
    for (const QString &sql : m_connection.dialect().aggregationPassStart())
        m_connection.executeQuery(sql);
    AgrPass pass(db, m_connection.dialect(), m_settings.calendar, m_memoryBudget);
    const bool ok = pass.run(start);
    const QString unlock = m_connection.dialect().unlockStatement(kAgrLockKey);
    if (!unlock.isEmpty())
        m_connection.executeQuery(unlock);
    for (const QString &sql : m_connection.dialect().aggregationPassEnd())
        m_connection.executeQuery(sql);
#ifdef __GLIBC__
    // The pass held the values of an hour of every tag (up to the memory
    // budget) for the medians. glibc keeps freed blocks in the thread's
    // arena; handing them back keeps the server's memory at its working
    // size between passes instead of at the largest hour it aggregated.
    if (pass.heldValues())
        malloc_trim(0);
#endif
    if (!ok) {
        qCWarning(lcDatabase).noquote() << QStringLiteral("Aggregation pass up to %1 failed: %2")
                                               .arg(start)
                                               .arg(pass.lastError().text());
        // A dead connection is opened again by the next pass.
        if (pass.lastError().type() == QSqlError::ConnectionError)
            m_connection.close();
    }
    return ok;
}

bool Aggregator::regenerateAgrTables(qint64 from, qint64 to)
{
    if (from >= to || !m_connection.checkIsOpen())
        return false;
    AgrPass pass(
        m_connection.database(), m_connection.dialect(), m_settings.calendar, m_memoryBudget);
    if (pass.regenerate(from, to))
        return true;
    qCWarning(lcDatabase).noquote()
        << "Regeneration of the aggregates failed:" << pass.lastError().text();
    return false;
}

qint64 Aggregator::completeUntil(DbConnection &connection)
{
    if (!connection.checkIsOpen() || !connection.hasRelation(QStringLiteral("tag_log_agrstate")))
        return -1;
    QSqlError error;
    const QVariant v
        = scalarSql(connection.database(), selectState(connection.dialect()), {}, &error);
    return v.isValid() ? v.toLongLong() : -1;
}
