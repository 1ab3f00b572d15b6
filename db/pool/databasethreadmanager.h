#pragma once

// The pool of query workers for trends, reports, single values and saved
// queries. Each request goes to a free worker or waits, in arrival order,
// until one is free; answers come back through the signals below with the
// caller's transaction number. A worker that cannot reach the database
// answers requestFailed and is free again: the pool never stalls, and a
// waiting request is never dropped while the pool lives.
//
// Lives in the thread that creates it (the main thread); its lists are
// touched only there. Other threads call the request operations queued
// (QMetaObject::invokeMethod). Each worker has its own thread and
// connection.

#include "core/records/logindata.h"
#include "core/records/logrecords.h"
#include "db/pool/databasejob.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QQueue>
#include <QVector>

class DatabaseWorker;
class QThread;

class DatabaseThreadManager : public QObject {
    Q_OBJECT
public:
    static constexpr int DefaultWorkerCount = 5;

    explicit DatabaseThreadManager(QObject *parent = nullptr);
    // Ends every worker thread; each worker closes its connection and is
    // deleted in its own thread. Waiting requests are dropped.
    ~DatabaseThreadManager() override;

    // Tests the login, then starts the workers (also when the test failed:
    // they connect again at their next job and answer requestFailed until
    // the database is there). The test result.
    bool init(const LoginData &login, int workerCount = DefaultWorkerCount);
    bool isInitialised() const { return !m_workers.isEmpty(); }
    int workerCount() const { return m_workers.size(); }
    int busyCount() const;
    int pendingCount() const { return m_pending.size(); }

    // The single-value readers a client may name.
    static bool isValueMethod(const QString &method);

public slots:
    // method: getTagLastChangeTime, getPreviousAverages, getPreviousDifferences,
    // getAveragesWithinCurrent, getDifferencesWithinCurrent (called as
    // method(request, transno)) or getDifferencesBetween (start, end, tag,
    // transno). Only transaction numbers above 0 are answered.
    void requestValue(const QString &method, const pQueryValueRequest_t &request, qint64 transno);
    void requestCustomQuery(qint64 transno, const QString &sql);
    void requestSaveQuery(const qorv::qRti::user::ReportQueryJsonData &query, int user,
        qint64 transno = -1);
    void requestRemoveQuery(const QString &name, int user, qint64 transno = -1);
    void requestTrend(const qorv::qRti::user::ReportQueryJsonData &query, qint64 transno);
    void requestQueryList(qint64 transno, int user);

signals:
    void responseForTransaction(qint64 transno, double value);
    void responseForTagLogs(qint64 transno, const QList<TagLog> &logs);
    void onTrendDataReady(qint64 transno, const QByteArray &data);
    void responseGetQueryList(
        qint64 transno, const QList<qorv::qRti::user::ReportQueryJsonData> &list);
    // A request without an answer; reason is for the client. Not emitted
    // for transaction numbers of 0 or below.
    void requestFailed(qint64 transno, int kind, const QString &reason);
    // A save or remove request was done (they have no answer of their own).
    void requestDone(qint64 transno, int kind);
    // A notice that goes with the answer of transno (sent before it).
    void requestNotice(qint64 transno, const QString &title, const QString &content);

private:
    void submit(DatabaseJob job);
    void dispatch(int worker, const DatabaseJob &job);
    void onJobFinished(int worker, quint64 jobId);
    // Saved-query jobs run one at a time, in arrival order: a list asked for
    // after a save sees the saved query.
    static bool isSavedQueryJob(const DatabaseJob &job);
    bool canStart(const DatabaseJob &job) const;
    int freeWorker() const;
    void startWaiting();

    struct Slot {
        DatabaseWorker *worker = nullptr;
        QThread *thread = nullptr;
        quint64 busyJob = 0; // 0: free
        bool savedQueryJob = false;
    };
    QVector<Slot> m_workers;
    QQueue<DatabaseJob> m_pending;
    quint64 m_nextJobId = 1;
};
