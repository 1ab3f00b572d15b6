/*
 * Runs database jobs for one pool worker on a ProjectDatabase that the worker creates in its own
 * thread in open, reconnects when needed in ensureOpen, and deletes in its destructor. run sends
 * each job to runValue, runCustomQuery or runReader by its kind. It emits jobFinished after
 * whatever answer or jobFailed those emit, even when the database cannot be reached. Opening,
 * reconnecting and disconnecting all hold one process-wide mutex, so only one worker at a time
 * sets up or tears down a connection.
 */
#include "db/pool/databaseworker.h"

#include "db/dblogging.h"
#include "db/projectdatabase.h"

#include <QMutex>
#include <QSqlError>
#include <QSqlQuery>

#include <cmath>
#include <limits>

namespace {

// ProjectDatabase keeps process-wide counters (connection names, open
// connections) without a lock; the workers open and close one at a time.
QMutex &connectionSetUpLock()
{
    // A function-local static, so the mutex is built on first use and every worker of the process
    // shares it.
    static QMutex lock;
    return lock;
}

} // namespace

DatabaseWorker::DatabaseWorker(int index, QObject *parent)
    : QObject(parent)
    , m_index(index)
{
}

// Runs in the worker's thread (deleted there when the thread finishes).
DatabaseWorker::~DatabaseWorker()
{
    if (!m_db)
        return;
    // Taken before disconnecting, so that closing this connection cannot overlap another worker
    // opening or closing one.
    QMutexLocker locker(&connectionSetUpLock());
    m_db->disconnectDataBase();
    m_db.reset();
}

void DatabaseWorker::open(const LoginData &login)
{
    m_login = login;
    QMutexLocker locker(&connectionSetUpLock());
    // The second argument differs per worker: index 2 gives "queryworker2_".
    m_db = std::make_unique<ProjectDatabase>(
        login.dbType, QStringLiteral("queryworker%1_").arg(m_index));
    // m_db is kept even when invalid; ensureOpen then fails every job without trying to connect.
    if (!m_db->dbIsValid())
        return;
    m_db->setLoginInfo(login);
    // A failed connection is only logged; ensureOpen tries again when the next job arrives.
    if (!m_db->connectDataBase(false, false))
        qCWarning(lcDatabase) << "query worker" << m_index << "cannot connect:" << m_db->lastError();
}

bool DatabaseWorker::ensureOpen()
{
    // False when open has not run yet or its database object is invalid.
    if (!m_db || !m_db->dbIsValid())
        return false;
    // Both checks must pass to skip reconnecting; otherwise the connection is made again under the
    // set-up lock.
    if (m_db->isOpened() && m_db->checkIsOpen())
        return true;
    QMutexLocker locker(&connectionSetUpLock());
    return m_db->connectDataBase(false, false);
}

void DatabaseWorker::run(const DatabaseJob &job)
{
    if (!ensureOpen()) {
        emit jobFailed(job.transno, job.kind, tr("The history database cannot be reached"));
    } else {
        switch (job.kind) {
        case DatabaseJob::Value:
            runValue(job);
            break;
        case DatabaseJob::CustomQuery:
            runCustomQuery(job);
            break;
        default:
            runReader(job);
            break;
        }
    }
    // Emitted on every path and always last, after the answer or jobFailed for the same job.
    emit jobFinished(m_index, job.id);
}

void DatabaseWorker::runValue(const DatabaseJob &job)
{
    // Called without a transaction number (no signal of the reader's own);
    // the value goes out once, here.
    const pQueryValueRequest_t &r = job.request;
    // The name in job.text picks one ProjectDatabase computation; each call passes -1 as its last
    // argument.
    double value;
    if (job.text == QLatin1String("getDifferencesBetween"))
        value = m_db->getDifferencesBetween(r.startTime, r.endTime, r.reportTag, -1);
    else if (job.text == QLatin1String("getTagLastChangeTime"))
        value = m_db->getTagLastChangeTime(r, -1);
    else if (job.text == QLatin1String("getPreviousAverages"))
        value = m_db->getPreviousAverages(r, -1);
    else if (job.text == QLatin1String("getPreviousDifferences"))
        value = m_db->getPreviousDifferences(r, -1);
    else if (job.text == QLatin1String("getAveragesWithinCurrent"))
        value = m_db->getAveragesWithinCurrent(r, -1);
    else if (job.text == QLatin1String("getDifferencesWithinCurrent"))
        value = m_db->getDifferencesWithinCurrent(r, -1);
    else {
        // An unknown name gets jobFailed and no value.
        emit jobFailed(job.transno, job.kind, tr("This server cannot compute %1").arg(job.text));
        return;
    }
    emit valueReady(job.transno, value);
}

void DatabaseWorker::runCustomQuery(const DatabaseJob &job)
{
    // Run here rather than through ProjectDatabase::queryCustomCommand, which
    // answers a failed statement like an empty one.
    QSqlQuery query(m_db->database());
    query.setForwardOnly(true);
    if (!query.exec(job.text)) {
        qCWarning(lcDatabase).noquote() << "Error with the sql: " << query.lastError().text();
        qCWarning(lcDatabase).noquote() << job.text;
        emit jobFailed(job.transno, job.kind, tr("The value query failed"));
        return;
    }
    // NaN stands for no value: a result with zero rows, a null first column, or one that does not
    // convert to a number all send NaN rather than 0.
    double value = std::numeric_limits<double>::quiet_NaN();
    if (query.next()) {
        bool ok = false;
        const double v = query.value(0).toDouble(&ok);
        // A null column is not taken as a value even if it converts.
        if (ok && !query.value(0).isNull())
            value = v;
    }
    emit valueReady(job.transno, value);
}

void DatabaseWorker::runReader(const DatabaseJob &job)
{
    switch (job.kind) {
    case DatabaseJob::SaveQuery:
        if (m_db->insertReportQuery(job.query, job.user))
            emit jobDone(job.transno, job.kind);
        else
            emit jobFailed(job.transno, job.kind, tr("The query could not be saved"));
        return;
    case DatabaseJob::RemoveQuery:
        if (m_db->removeReportQuery(job.name, job.user))
            emit jobDone(job.transno, job.kind);
        else
            emit jobFailed(job.transno, job.kind, tr("The query could not be removed"));
        return;
    case DatabaseJob::Trend: {
        // The reader's own result, so that a failed statement is not sent as
        // an empty trend.
        TagLogResult result;
        // readTrendData fills result with the outcome, the rows and the row limit; nothing is sent
        // unless result.ok().
        const QByteArray data = m_db->readTrendData(job.query, &result);
        if (!result.ok()) {
            qCWarning(lcDatabase).noquote() << "trend" << job.transno << "failed:" << result.error;
            emit jobFailed(job.transno, job.kind, tr("The trend could not be read"));
            return;
        }
        // A truncated trend is still sent, preceded by a notice that names the row limit.
        if (result.truncated)
            emit jobNotice(job.transno, tr("Trend Truncated"),
                tr("The trend has more than %1 values; only the first %1 are sent")
                    .arg(result.rowLimit));
        // The row logs go out before the packed data, both under the same transno.
        emit tagLogsReady(job.transno, result.rows);
        emit trendReady(job.transno, data);
        return;
    }
    case DatabaseJob::QueryList:
        emit queryListReady(job.transno, m_db->getQueryList_(job.user));
        return;
    // Any other kind gets jobFailed.
    default:
        emit jobFailed(job.transno, job.kind, tr("This server cannot answer this request"));
        return;
    }
}
