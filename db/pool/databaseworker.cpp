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
    QMutexLocker locker(&connectionSetUpLock());
    m_db->disconnectDataBase();
    m_db.reset();
}

void DatabaseWorker::open(const LoginData &login)
{
    m_login = login;
    QMutexLocker locker(&connectionSetUpLock());
    m_db = std::make_unique<ProjectDatabase>(
        login.dbType, QStringLiteral("queryworker%1_").arg(m_index));
    // Answers of the readers, matched against the job being run.
    connect(m_db.get(), &ProjectDatabase::responseForQuery, this, [this](qint64 trans, double v) {
        if (!m_current || m_current->kind != DatabaseJob::Value || trans != m_current->transno)
            return;
        m_answered = true;
        emit valueReady(trans, v);
    });
    if (!m_db->dbIsValid())
        return;
    m_db->setLoginInfo(login);
    if (!m_db->connectDataBase(false, false))
        qCWarning(lcDatabase) << "query worker" << m_index << "cannot connect:" << m_db->lastError();
}

bool DatabaseWorker::ensureOpen()
{
    if (!m_db || !m_db->dbIsValid())
        return false;
    if (m_db->isOpened() && m_db->checkIsOpen())
        return true;
    QMutexLocker locker(&connectionSetUpLock());
    return m_db->connectDataBase(false, false);
}

void DatabaseWorker::run(const DatabaseJob &job)
{
    m_current = &job;
    m_answered = false;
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
    m_current = nullptr;
    emit jobFinished(m_index, job.id);
}

void DatabaseWorker::runValue(const DatabaseJob &job)
{
    bool invoked;
    if (job.text == QLatin1String("getDifferencesBetween")) {
        invoked = QMetaObject::invokeMethod(m_db.get(), "getDifferencesBetween",
            Qt::DirectConnection, Q_ARG(qint64, job.request.startTime),
            Q_ARG(qint64, job.request.endTime), Q_ARG(int, job.request.reportTag),
            Q_ARG(qint64, job.transno));
    } else {
        invoked = QMetaObject::invokeMethod(m_db.get(), job.text.toLatin1().constData(),
            Qt::DirectConnection, Q_ARG(pQueryValueRequest_t, job.request),
            Q_ARG(qint64, job.transno));
    }
    if (!invoked) {
        qCWarning(lcDatabase) << "query worker: no reader" << job.text;
        emit jobFailed(job.transno, job.kind, tr("This server cannot compute %1").arg(job.text));
    } else if (!m_answered && job.transno > 0) {
        emit jobFailed(job.transno, job.kind, tr("The value could not be read"));
    }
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
    double value = std::numeric_limits<double>::quiet_NaN();
    if (query.next()) {
        bool ok = false;
        const double v = query.value(0).toDouble(&ok);
        if (ok && !query.value(0).isNull())
            value = v;
    }
    emit valueReady(job.transno, value);
}

void DatabaseWorker::runReader(const DatabaseJob &job)
{
    using qorv::qRti::user::ReportQueryJsonData;
    bool invoked = false;
    switch (job.kind) {
    case DatabaseJob::SaveQuery:
        invoked = QMetaObject::invokeMethod(m_db.get(), "insertReportQuery", Qt::DirectConnection,
            Q_ARG(ReportQueryJsonData, job.query), Q_ARG(int, job.user));
        break;
    case DatabaseJob::RemoveQuery:
        invoked = QMetaObject::invokeMethod(m_db.get(), "removeReportQuery", Qt::DirectConnection,
            Q_ARG(QString, job.name), Q_ARG(int, job.user));
        break;
    case DatabaseJob::Trend:
        invoked = QMetaObject::invokeMethod(m_db.get(), "getTrendData", Qt::DirectConnection,
            Q_ARG(ReportQueryJsonData, job.query), Q_ARG(qint64, job.transno));
        break;
    case DatabaseJob::QueryList:
        invoked = QMetaObject::invokeMethod(m_db.get(), "getQueryList", Qt::DirectConnection,
            Q_ARG(qint64, job.transno), Q_ARG(int, job.user));
        break;
    default:
        break;
    }
    if (!invoked) {
        qCWarning(lcDatabase) << "query worker: no reader for job kind" << job.kind;
        emit jobFailed(job.transno, job.kind, tr("This server cannot answer this request"));
    } else if (job.kind == DatabaseJob::SaveQuery || job.kind == DatabaseJob::RemoveQuery) {
        emit jobDone(job.transno, job.kind);
    }
}
