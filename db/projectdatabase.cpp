// The facade itself: construction, the connection, the statements every
// caller uses, and the jobs made on first use.

#include "db/projectdatabase.h"

#include "db/connection/sqldialect.h"
#include "db/dblogging.h"
#include "db/project/columntables.h"
#include "db/projectdatabase_p.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <limits>

// Defines the lcDatabase logging category under "zd.db"; the warnings of
// queryCustomCommand(transno, sql) go there, so logging rules on "zd.db" show or hide them.
Q_LOGGING_CATEGORY(lcDatabase, "zd.db")

// ---- Private ----

ProjectDatabasePrivate::ProjectDatabasePrivate(
    ProjectDatabase *q, DatabaseType type, const QString &name)
    : q_ptr(q)
    , connection(type, name)
{
    // Makes this object the connection's reporter; queryCompleted, consoleMessage, criticalMessage
    // and answer below re-emit what they are given as the facade's signals.
    connection.setReporter(this);
}

ProjectDatabasePrivate::~ProjectDatabasePrivate() = default;

void ProjectDatabasePrivate::queryCompleted()
{
    Q_Q(ProjectDatabase);
    emit q->queryCompleted(q);
}

void ProjectDatabasePrivate::consoleMessage(const QString &text, DebugType type)
{
    emit q_func()->print_debug_message(text, type);
}

void ProjectDatabasePrivate::criticalMessage(const QString &title, const QString &text)
{
    emit q_func()->criticalMessage(title, text);
}

// responseForQuery goes out only for a transno above 0, so a call with the default -1 ends with
// queryCompleted alone; the value comes back unchanged so a single-value slot can return it
// directly.
double ProjectDatabasePrivate::answer(qint64 transno, double value)
{
    Q_Q(ProjectDatabase);
    if (transno > 0)
        emit q->responseForQuery(transno, value);
    emit q->queryCompleted(q);
    return value;
}

ProjectSchema &ProjectDatabasePrivate::schema()
{
    // Each job is made by its factory on the first call, under jobLock, and the same instance is
    // returned on every later call.
    return schemaJob.get(jobLock, [this] { return new ProjectSchema(connection); });
}

SchemaMigration &ProjectDatabasePrivate::migration()
{
    // The schema is fetched first, outside the migration's factory, and handed to the new
    // SchemaMigration; the same pattern gives the editor its tables, security its users and the
    // aggregator its schema.
    ProjectSchema &s = schema();
    return migrationJob.get(jobLock, [&] { return new SchemaMigration(connection, s); });
}

ProjectTables &ProjectDatabasePrivate::projectTables()
{
    return projectTablesJob.get(jobLock, [this] { return new ProjectTables(connection, q_ptr); });
}

ProjectEditor &ProjectDatabasePrivate::editor()
{
    ProjectTables &tables = projectTables();
    return editorJob.get(jobLock, [&] { return new ProjectEditor(connection, tables); });
}

UserTables &ProjectDatabasePrivate::users()
{
    return usersJob.get(jobLock, [this] { return new UserTables(connection, q_ptr); });
}

EditorModels &ProjectDatabasePrivate::editorModels()
{
    return editorModelsJob.get(jobLock, [this] { return new EditorModels(connection, q_ptr); });
}

SecurityTables &ProjectDatabasePrivate::security()
{
    UserTables &u = users();
    return securityJob.get(jobLock, [&] { return new SecurityTables(connection, u); });
}

AddressLists &ProjectDatabasePrivate::addressLists()
{
    return addressListsJob.get(jobLock, [this] { return new AddressLists(connection, q_ptr); });
}

LogWriter &ProjectDatabasePrivate::logWriter()
{
    return logWriterJob.get(jobLock, [this] { return new LogWriter(connection, q_ptr); });
}

LogTables &ProjectDatabasePrivate::logTables()
{
    return logTablesJob.get(jobLock, [this] { return new LogTables(connection); });
}

HistoryReader &ProjectDatabasePrivate::historyReader()
{
    return historyReaderJob.get(jobLock, [this] { return new HistoryReader(connection, history); });
}

PeriodReports &ProjectDatabasePrivate::periodReports()
{
    return periodReportsJob.get(jobLock, [this] { return new PeriodReports(connection, history); });
}

ReportTables &ProjectDatabasePrivate::reportTables()
{
    return reportTablesJob.get(jobLock, [this] { return new ReportTables(connection, history); });
}

ReportModels &ProjectDatabasePrivate::reportModels()
{
    return reportModelsJob.get(
        jobLock, [this] { return new ReportModels(connection, history, q_ptr); });
}

SingleValues &ProjectDatabasePrivate::singleValues()
{
    return singleValuesJob.get(jobLock, [this] { return new SingleValues(connection, history); });
}

SavedQueries &ProjectDatabasePrivate::savedQueries()
{
    return savedQueriesJob.get(jobLock, [this] { return new SavedQueries(connection, history); });
}

Aggregator &ProjectDatabasePrivate::aggregator()
{
    ProjectSchema &s = schema();
    return aggregatorJob.get(jobLock, [&] { return new Aggregator(connection, s, history); });
}

LogRetention &ProjectDatabasePrivate::retention()
{
    // Between two slices of a clean-up, the log writer of this thread takes
    // what reached it meanwhile and writes it: it waits a slice at most.
    return retentionJob.get(jobLock, [this] {
        // The callback runs between slices of a clean-up: it first delivers the queued slot calls
        // already posted to the facade, so log records handed over meanwhile reach the writer.
        return new LogRetention(connection, [this] {
            QCoreApplication::sendPostedEvents(q_ptr, QEvent::MetaCall);
            // The writer is flushed only when this thread already has one; peek does not make a
            // writer for a thread that only cleans up.
            if (LogWriter *writer = logWriterJob.peek())
                writer->flush();
        });
    });
}

// ---- Construction and login ----

ProjectDatabase::ProjectDatabase(DatabaseType type, const QString &name, QObject *parent)
    : QObject(parent)
    , d_ptr(new ProjectDatabasePrivate(this, type, name))
{
    // The record types and the list and login types below are registered in the constructor,
    // before any queued connection can carry them to another thread.
    Records::registerMetaTypes();
    // Types of the slots and signals that other threads reach through queued connections.
    qRegisterMetaType<SQL_TABLE_ID>("SQL_TABLE_ID");
    qRegisterMetaType<GroupInfo>("GroupInfo");
    qRegisterMetaType<RightInfo>("RightInfo");
    qRegisterMetaType<LoginData>("LoginData");
    // One list per update tick reaches the log writers.
    qRegisterMetaType<QVector<TagLog>>("QVector<TagLog>");
    qRegisterMetaType<FailedLogin>("FailedLogin");
    registerHistoryTypes();
    // The column tables depend on the database type, so they are built here from the constructor's
    // type.
    ColumnTables::build(type);
}

ProjectDatabase::~ProjectDatabase() = default;

void ProjectDatabase::setLoginInfo(const LoginData &login)
{
    Q_D(ProjectDatabase);
    d->connection.setLoginInfo(login);
    // The scripts name the login's user.
    if (ProjectSchema *schema = d->schemaJob.peek()) {
        schema->initQueries();
        schema->initLogQueries();
    }
}

LoginData ProjectDatabase::loginData() const
{
    return d_func()->connection.loginData();
}

void ProjectDatabase::setDataBaseName(const QString &name)
{
    d_func()->connection.setDatabaseName(name);
}

void ProjectDatabase::setUserName(const QString &name)
{
    d_func()->connection.setUserName(name);
}

void ProjectDatabase::setPassword(const QString &password)
{
    d_func()->connection.setPassword(password);
}

bool ProjectDatabase::dbIsValid() const
{
    return d_func()->connection.isValid();
}

DatabaseType ProjectDatabase::getDbType() const
{
    return d_func()->connection.type();
}

const SqlDialect &ProjectDatabase::dialect() const
{
    return d_func()->connection.dialect();
}

QString ProjectDatabase::connectionName() const
{
    return d_func()->connection.name();
}

QSqlDatabase ProjectDatabase::database() const
{
    return d_func()->connection.database();
}

bool ProjectDatabase::isOpened() const
{
    return d_func()->connection.isOpen();
}

bool ProjectDatabase::checkIsOpen()
{
    return d_func()->connection.checkIsOpen();
}

QString ProjectDatabase::lastError() const
{
    return d_func()->connection.lastError();
}

// ---- Connecting ----

bool ProjectDatabase::connectDataBase(bool, bool runCompatibilityCheck)
{
    Q_D(ProjectDatabase);
    // connectDataBase and connectOnlyDataBase differ in the argument to open and in what follows
    // the session set-up: only this one may prepare the database through the migration and read
    // the recent-window days.
    if (!d->connection.open(true))
        return false;
    d->connection.sendSessionSetup();
    if (runCompatibilityCheck)
        d->migration().prepareDatabase();
    // The days read here are kept on the connection, and recentDbMaxdays() reports them until the
    // next connect.
    d->connection.setRecentDbMaxdays(d->connection.readRecentDbMaxdays());
    return true;
}

bool ProjectDatabase::connectOnlyDataBase()
{
    Q_D(ProjectDatabase);
    if (!d->connection.open(false))
        return false;
    d->connection.sendSessionSetup();
    return true;
}

void ProjectDatabase::disconnectDataBase()
{
    Q_D(ProjectDatabase);
    // The log writer finishes before the connection is removed; peek keeps a disconnect from
    // making a writer or models that were never used.
    if (LogWriter *writer = d->logWriterJob.peek())
        writer->finish();
    // Models hold queries of this connection; they must let go first.
    if (EditorModels *models = d->editorModelsJob.peek())
        models->clear();
    d->connection.remove();
}

bool ProjectDatabase::testConnection()
{
    return d_func()->connection.testConnection();
}

QString ProjectDatabase::tzOffsetText(DatabaseType type, const QDateTime &localNow)
{
    // Static: a temporary SqlDialect of the given type computes the text, so no open connection is
    // needed.
    return SqlDialect(type).tzOffsetText(localNow);
}

QString ProjectDatabase::getTzOffset() const
{
    return d_func()->connection.tzOffset();
}

int ProjectDatabase::recentDbMaxdays() const
{
    return d_func()->connection.recentDbMaxdays();
}

// ---- Statements ----

void ProjectDatabase::logQueryError(const QSqlQuery &query)
{
    DbConnection::logQueryError(query);
}

bool ProjectDatabase::executeQuery(const QString &sql)
{
    return d_func()->connection.executeQuery(sql);
}

QVariant ProjectDatabase::queryCustomCommand(const QString &sql)
{
    return d_func()->connection.queryValue(sql);
}

void ProjectDatabase::queryCustomCommand(qint64 transno, const QString &sql)
{
    Q_D(ProjectDatabase);
    if (!d->connection.checkIsOpen())
        return;
    double value = std::numeric_limits<double>::quiet_NaN();
    {
        // The query lives in its own block, so it is destroyed before the signals below go out.
        QSqlQuery query(d->connection.database());
        // Only the first column of the first row is read, so a forward-only cursor is enough.
        query.setForwardOnly(true);
        if (!query.exec(sql)) {
            qCWarning(lcDatabase).noquote() << query.lastError().text();
            qCWarning(lcDatabase).noquote() << sql;
        } else if (query.next()) {
            bool ok = false;
            const double v = query.value(0).toDouble(&ok);
            if (ok)
                value = v;
        }
    }
    // Unlike answer(), this emits responseForQuery for every transno, including 0 and negative
    // ones, and then queryCompleted.
    emit responseForQuery(transno, value);
    emit queryCompleted(this);
}

QList<QVariant> ProjectDatabase::queryCustomCommandForColumn(const QString &sql, int column)
{
    return d_func()->connection.queryColumn(sql, column);
}

bool ProjectDatabase::runSqlOnDB(QSqlDatabase &db, const QString &sql)
{
    return DbConnection::runSqlOnDB(db, sql);
}

bool ProjectDatabase::threadedSql(QSqlDatabase &db, const QString &sql)
{
    return d_func()->connection.threadedSql(db, sql);
}

void ProjectDatabase::debugQuery(const QString &sql, const QString &name)
{
    DbConnection::debugQuery(sql, name);
}

// ---- Connection pool ----

void ProjectDatabase::createDBPool()
{
    // The pool is made and closed through the connection; poolSize() reports its current size.
    d_func()->connection.createPool();
}

void ProjectDatabase::closePoolDbs()
{
    d_func()->connection.closePool();
}

int ProjectDatabase::poolSize() const
{
    return d_func()->connection.poolSize();
}
