#pragma once

// One worker of the pool: a ProjectDatabase of its own, created, connected
// and deleted in the worker's thread, that runs one job at a time. Every job
// ends with exactly one jobFinished; its answer (or the reason it has none)
// goes out before that. Lives in its thread; reached only by queued calls.

#include "core/records/logindata.h"
#include "core/records/logrecords.h"
#include "db/pool/databasejob.h"

#include <QByteArray>
#include <QList>
#include <QObject>

#include <memory>

class ProjectDatabase;

class DatabaseWorker : public QObject {
    Q_OBJECT
public:
    explicit DatabaseWorker(int index, QObject *parent = nullptr);
    ~DatabaseWorker() override;

    int index() const { return m_index; }

public slots:
    // Creates the database object in this thread and connects it; a failed
    // connection is tried again by the next job.
    void open(const LoginData &login);
    void run(const DatabaseJob &job);

signals:
    void jobFinished(int worker, quint64 jobId);
    void valueReady(qint64 transno, double value);
    void tagLogsReady(qint64 transno, const QList<TagLog> &logs);
    void trendReady(qint64 transno, const QByteArray &data);
    void queryListReady(qint64 transno, const QList<qorv::qRti::user::ReportQueryJsonData> &list);
    // The job has no answer: the database cannot be reached, the statement
    // failed, or the reader is missing. reason is for the client.
    void jobFailed(qint64 transno, int kind, const QString &reason);
    // A job whose success has no answer of its own (saving or removing a
    // query) was done.
    void jobDone(qint64 transno, int kind);
    // Goes with the answer that follows (a trend cut at the row limit).
    void jobNotice(qint64 transno, const QString &title, const QString &content);

private:
    bool ensureOpen();
    void runValue(const DatabaseJob &job);
    void runCustomQuery(const DatabaseJob &job);
    void runReader(const DatabaseJob &job);

    const int m_index;
    LoginData m_login;
    std::unique_ptr<ProjectDatabase> m_db; // owned by and used in this thread only
};
