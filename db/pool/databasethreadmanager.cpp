/*
 * Runs the query pool. init starts one thread and one DatabaseWorker per slot. Each request method
 * builds a DatabaseJob, and submit either dispatches it to a free slot or appends it to m_pending.
 * onJobFinished frees the slot and calls startWaiting to hand out waiting jobs. A slot is busy
 * while busyJob holds a job id, and ids start at 1, so 0 marks it free. Value, failure, done and
 * notice signals are forwarded only for transaction numbers above 0, while tag logs, trends and
 * query lists are forwarded as they come.
 */
#include "db/pool/databasethreadmanager.h"

#include "db/dblogging.h"
#include "db/pool/databaseworker.h"
#include "db/projectdatabase.h"

#include <QThread>

using qorv::qRti::user::ReportQueryJsonData;

// Registers the types that cross threads in queued calls and signals, under the names used there.
DatabaseThreadManager::DatabaseThreadManager(QObject *parent)
    : QObject(parent)
{
    qRegisterMetaType<pQueryValueRequest_t>("pQueryValueRequest_t");
    qRegisterMetaType<qorv::qRti::user::ReportQueryData>("ReportQueryData");
    qRegisterMetaType<ReportQueryJsonData>("ReportQueryJsonData");
    qRegisterMetaType<QList<qorv::qRti::user::ReportQueryData>>("QList<ReportQueryData>");
    qRegisterMetaType<QList<ReportQueryJsonData>>("QList<ReportQueryJsonData>");
    qRegisterMetaType<QList<TagLog>>("QList<TagLog>");
    qRegisterMetaType<LoginData>("LoginData");
    qRegisterMetaType<DatabaseJob>("DatabaseJob");
}

// Threads are stopped one after another, each waited for before it is deleted, so no worker thread
// outlives the manager.
DatabaseThreadManager::~DatabaseThreadManager()
{
    m_pending.clear();
    for (Slot &s : m_workers) {
        s.thread->quit();
        s.thread->wait();
        delete s.thread;
    }
}

bool DatabaseThreadManager::init(const LoginData &login, int workerCount)
{
    // A second call keeps the running pool and reports true without testing the login again.
    if (!m_workers.isEmpty())
        return true;
    bool tested = false;
    {
        // The test connection lives only in this block, so it is disconnected and destroyed before
        // any worker starts.
        ProjectDatabase test(login.dbType, QStringLiteral("querypooltest"));
        if (test.dbIsValid()) {
            test.setLoginInfo(login);
            tested = test.connectDataBase(false, false);
            test.disconnectDataBase();
        }
    }
    if (!tested)
        qCWarning(lcDatabase) << "query workers: the test connection failed; they try again "
                                 "at every request";
    // Sized first and filled in place: GCC 12 sees a false overflow in
    // QVector::append of this struct.
    m_workers.resize(workerCount);
    for (int i = 0; i < workerCount; ++i) {
        Slot &s = m_workers[i];
        s.thread = new QThread;
        s.thread->setObjectName(QStringLiteral("QueryWorker%1").arg(i));
        // Created without a parent so it can move to its thread; it is deleted when that thread
        // finishes.
        s.worker = new DatabaseWorker(i);
        s.worker->moveToThread(s.thread);
        connect(s.thread, &QThread::finished, s.worker, &QObject::deleteLater);
        // Worker and manager live in different threads, so these signals arrive queued and are
        // handled in the manager's thread.
        connect(s.worker, &DatabaseWorker::jobFinished, this, &DatabaseThreadManager::onJobFinished);
        connect(s.worker, &DatabaseWorker::valueReady, this, [this](qint64 trans, double v) {
            if (trans > 0)
                emit responseForTransaction(trans, v);
        });
        connect(s.worker, &DatabaseWorker::tagLogsReady, this,
            &DatabaseThreadManager::responseForTagLogs);
        connect(s.worker, &DatabaseWorker::trendReady, this,
            &DatabaseThreadManager::onTrendDataReady);
        connect(s.worker, &DatabaseWorker::queryListReady, this,
            &DatabaseThreadManager::responseGetQueryList);
        connect(s.worker, &DatabaseWorker::jobFailed, this,
            [this](qint64 trans, int kind, const QString &reason) {
                if (trans > 0)
                    emit requestFailed(trans, kind, reason);
            });
        connect(s.worker, &DatabaseWorker::jobDone, this, [this](qint64 trans, int kind) {
            if (trans > 0)
                emit requestDone(trans, kind);
        });
        connect(s.worker, &DatabaseWorker::jobNotice, this,
            [this](qint64 trans, const QString &title, const QString &content) {
                if (trans > 0)
                    emit requestNotice(trans, title, content);
            });
        s.thread->start(QThread::InheritPriority);
        // The connection is made in the worker's own thread.
        QMetaObject::invokeMethod(
            s.worker, [w = s.worker, login] { w->open(login); }, Qt::QueuedConnection);
    }
    // Requests that came before the pool existed.
    startWaiting();
    // The pool runs even when this is false.
    return tested;
}

int DatabaseThreadManager::busyCount() const
{
    int busy = 0;
    // Counts slots whose busyJob is non-zero.
    for (const Slot &s : m_workers)
        busy += s.busyJob != 0 ? 1 : 0;
    return busy;
}

bool DatabaseThreadManager::isValueMethod(const QString &method)
{
    static const QStringList methods {QStringLiteral("getTagLastChangeTime"),
        QStringLiteral("getPreviousAverages"), QStringLiteral("getPreviousDifferences"),
        QStringLiteral("getAveragesWithinCurrent"), QStringLiteral("getDifferencesWithinCurrent"),
        QStringLiteral("getDifferencesBetween")};
    return methods.contains(method);
}

void DatabaseThreadManager::requestValue(
    const QString &method, const pQueryValueRequest_t &request, qint64 transno)
{
    // An unknown method name is dropped with no answer and no requestFailed.
    if (!isValueMethod(method))
        return;
    DatabaseJob job;
    job.kind = DatabaseJob::Value;
    job.text = method;
    job.request = request;
    job.transno = transno;
    submit(std::move(job));
}

void DatabaseThreadManager::requestCustomQuery(qint64 transno, const QString &sql)
{
    DatabaseJob job;
    job.kind = DatabaseJob::CustomQuery;
    job.transno = transno;
    job.text = sql;
    submit(std::move(job));
}

void DatabaseThreadManager::requestSaveQuery(
    const ReportQueryJsonData &query, int user, qint64 transno)
{
    DatabaseJob job;
    job.kind = DatabaseJob::SaveQuery;
    job.query = query;
    job.user = user;
    job.transno = transno;
    submit(std::move(job));
}

void DatabaseThreadManager::requestRemoveQuery(const QString &name, int user, qint64 transno)
{
    DatabaseJob job;
    job.kind = DatabaseJob::RemoveQuery;
    job.name = name;
    job.user = user;
    job.transno = transno;
    submit(std::move(job));
}

void DatabaseThreadManager::requestTrend(const ReportQueryJsonData &query, qint64 transno)
{
    DatabaseJob job;
    job.kind = DatabaseJob::Trend;
    job.query = query;
    job.transno = transno;
    submit(std::move(job));
}

void DatabaseThreadManager::requestQueryList(qint64 transno, int user)
{
    DatabaseJob job;
    job.kind = DatabaseJob::QueryList;
    job.transno = transno;
    job.user = user;
    submit(std::move(job));
}

bool DatabaseThreadManager::isSavedQueryJob(const DatabaseJob &job)
{
    return job.kind == DatabaseJob::SaveQuery || job.kind == DatabaseJob::RemoveQuery
        || job.kind == DatabaseJob::QueryList;
}

bool DatabaseThreadManager::canStart(const DatabaseJob &job) const
{
    // Only saved-query jobs are held back, and only while some slot runs another saved-query job.
    if (!isSavedQueryJob(job))
        return true;
    for (const Slot &s : m_workers) {
        if (s.busyJob != 0 && s.savedQueryJob)
            return false;
    }
    return true;
}

int DatabaseThreadManager::freeWorker() const
{
    // The lowest-index free slot, or -1 when every slot is busy.
    for (int i = 0; i < m_workers.size(); ++i) {
        if (m_workers.at(i).busyJob == 0)
            return i;
    }
    return -1;
}

void DatabaseThreadManager::submit(DatabaseJob job)
{
    // A job that already has an id keeps it; a new one takes the next number, so 0 never names a
    // job.
    if (job.id == 0)
        job.id = m_nextJobId++;
    const int worker = freeWorker();
    // Behind a waiting job of the same order, a job waits too.
    bool sameOrderWaiting = false;
    // For example, with a save waiting, a list request queues behind it even when a worker is
    // free, so it cannot run before the save.
    for (const DatabaseJob &w : qAsConst(m_pending))
        sameOrderWaiting = sameOrderWaiting || (isSavedQueryJob(w) && isSavedQueryJob(job));
    if (worker >= 0 && canStart(job) && !sameOrderWaiting) {
        dispatch(worker, job);
        return;
    }
    m_pending.enqueue(std::move(job));
}

void DatabaseThreadManager::dispatch(int worker, const DatabaseJob &job)
{
    // The slot is marked busy before the job is queued to the worker, so the next submit in this
    // thread sees it taken.
    Slot &s = m_workers[worker];
    s.busyJob = job.id;
    s.savedQueryJob = isSavedQueryJob(job);
    // The job is copied into the lambda, which runs in the worker's thread.
    QMetaObject::invokeMethod(
        s.worker, [w = s.worker, job] { w->run(job); }, Qt::QueuedConnection);
}

// The waiting jobs in arrival order, each as soon as a worker is free and
// its order allows.
void DatabaseThreadManager::startWaiting()
{
    // Scans m_pending front to back. A dispatched job is removed and the index stays; a held-back
    // saved-query job is skipped, so later ordinary jobs may pass it. Stops as soon as no slot is
    // free.
    for (int i = 0; i < m_pending.size();) {
        const int worker = freeWorker();
        if (worker < 0)
            return;
        if (canStart(m_pending.at(i))) {
            dispatch(worker, m_pending.takeAt(i));
            continue;
        }
        ++i;
    }
}

void DatabaseThreadManager::onJobFinished(int worker, quint64 jobId)
{
    // A worker index outside the pool is ignored.
    if (worker < 0 || worker >= m_workers.size())
        return;
    Slot &s = m_workers[worker];
    // Only the completion of the job the worker holds frees it.
    if (s.busyJob != jobId)
        return;
    // Freeing the slot may start a waiting job at once, possibly on this same slot.
    s.busyJob = 0;
    s.savedQueryJob = false;
    startWaiting();
}
