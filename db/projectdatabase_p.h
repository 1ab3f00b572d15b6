#pragma once

#include "db/aggregation/aggregator.h"
#include "db/aggregation/logretention.h"
#include "db/connection/dbconnection.h"
#include "db/connection/dbreporter.h"
#include "db/history/historyreader.h"
#include "db/history/historysettings.h"
#include "db/history/periodreports.h"
#include "db/history/reportmodels.h"
#include "db/history/reporttables.h"
#include "db/history/savedqueries.h"
#include "db/history/singlevalues.h"
#include "db/logs/logtables.h"
#include "db/logs/logwriter.h"
#include "db/project/editormodels.h"
#include "db/project/projecteditor.h"
#include "db/project/projecttables.h"
#include "db/project/usertables.h"
#include "db/projectdatabase.h"
#include "db/schema/projectschema.h"
#include "db/schema/schemamigration.h"
#include "db/security/addresslists.h"
#include "db/security/securitytables.h"

#include <QMutex>

#include <atomic>

namespace Internal {

// A job made on first use and kept until its owner goes. Made under the
// owner's lock, so that the few accessors other threads may call (the log
// counters, the address-list models) never see half a job; afterwards a
// look-up costs one atomic load.
template<typename Job> class LazyJob {
public:
    LazyJob() = default;
    LazyJob(const LazyJob &) = delete;
    LazyJob &operator=(const LazyJob &) = delete;
    ~LazyJob() { delete m_job.load(std::memory_order_acquire); }

    template<typename Make> Job &get(QMutex &lock, Make make)
    {
        if (Job *job = m_job.load(std::memory_order_acquire))
            return *job;
        QMutexLocker locker(&lock);
        Job *job = m_job.load(std::memory_order_relaxed);
        if (!job) {
            job = make();
            m_job.store(job, std::memory_order_release);
        }
        return *job;
    }
    // The job if it was made; null otherwise.
    Job *peek() const { return m_job.load(std::memory_order_acquire); }

private:
    std::atomic<Job *> m_job {nullptr};
};

} // namespace Internal

// Data of one ProjectDatabase: its connection, the history settings its
// readers share, and its jobs. Lives and is used in the owner's thread.
// The connection is declared first, so that every job (and every query a
// job's model holds) is gone before the connection is removed.
class ProjectDatabasePrivate : public DbReporter {
public:
    ProjectDatabasePrivate(ProjectDatabase *q, DatabaseType type, const QString &name);
    ~ProjectDatabasePrivate() override;

    // DbReporter: the facade's signals.
    void queryCompleted() override;
    void consoleMessage(const QString &text, DebugType type) override;
    void criticalMessage(const QString &title, const QString &text) override;

    ProjectSchema &schema();
    SchemaMigration &migration();
    ProjectTables &projectTables();
    ProjectEditor &editor();
    UserTables &users();
    EditorModels &editorModels();
    SecurityTables &security();
    AddressLists &addressLists();
    LogWriter &logWriter();
    LogTables &logTables();
    HistoryReader &historyReader();
    PeriodReports &periodReports();
    ReportTables &reportTables();
    ReportModels &reportModels();
    SingleValues &singleValues();
    SavedQueries &savedQueries();
    Aggregator &aggregator();
    LogRetention &retention();

    // A single value's answer: responseForQuery when transno is above 0,
    // then queryCompleted.
    double answer(qint64 transno, double value);

    ProjectDatabase *q_ptr;
    DbConnection connection;
    HistorySettings history;
    QMutex jobLock;
    Internal::LazyJob<ProjectSchema> schemaJob;
    Internal::LazyJob<SchemaMigration> migrationJob;
    Internal::LazyJob<ProjectTables> projectTablesJob;
    Internal::LazyJob<ProjectEditor> editorJob;
    Internal::LazyJob<UserTables> usersJob;
    Internal::LazyJob<EditorModels> editorModelsJob;
    Internal::LazyJob<SecurityTables> securityJob;
    Internal::LazyJob<AddressLists> addressListsJob;
    Internal::LazyJob<LogWriter> logWriterJob;
    Internal::LazyJob<LogTables> logTablesJob;
    Internal::LazyJob<HistoryReader> historyReaderJob;
    Internal::LazyJob<PeriodReports> periodReportsJob;
    Internal::LazyJob<ReportTables> reportTablesJob;
    Internal::LazyJob<ReportModels> reportModelsJob;
    Internal::LazyJob<SingleValues> singleValuesJob;
    Internal::LazyJob<SavedQueries> savedQueriesJob;
    Internal::LazyJob<Aggregator> aggregatorJob;
    Internal::LazyJob<LogRetention> retentionJob;
    // Records handed over by postTagDataList/postLctDataList that this
    // thread has not taken yet (it may be busy with a clean-up slice).
    std::atomic<qint64> posted {0};

    Q_DECLARE_PUBLIC(ProjectDatabase)
};
