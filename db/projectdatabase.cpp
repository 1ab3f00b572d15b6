#include "db/projectdatabase.h"

#include "db/dblogging.h"
#include "db/projectdatabase_p.h"
#include "db/sqlquerymodel.h"

#include <QAtomicInt>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <cmath>
#include <limits>

Q_LOGGING_CATEGORY(lcDatabase, "zd.db")

// The scripts are compiled into this static library: register them once, or
// the linker may leave their initialiser out.
static void initScriptResources()
{
    static const bool registered = [] {
        Q_INIT_RESOURCE(scripts);
        return true;
    }();
    Q_UNUSED(registered)
}

namespace {
// Process-wide counters. m_uid and connectionCounter change only while
// instances connect and disconnect; the clone counter is atomic because
// clones are made from every database thread.
int m_uid = 0;
int connectionCounter = 0;
QAtomicInt cloneCounter;
bool compatibilityCheckRan = false;

QString nextCloneName()
{
    return QStringLiteral("connection%1").arg(cloneCounter.fetchAndAddOrdered(1) + 1);
}
} // namespace

ProjectDatabase::ProjectDatabase(DatabaseType type, const QString &name, QObject *parent)
    : QObject(parent)
    , d_ptr(new ProjectDatabasePrivate(type))
{
    Q_D(ProjectDatabase);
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
    initScriptResources();
    d->type = type;
    ++m_uid;
    d->connectionName = name + QStringLiteral("project_db%1").arg(m_uid);
    const QString driver = SqlDialect::driverName(type);
    if (!driver.isEmpty()) {
        QSqlDatabase db = QSqlDatabase::addDatabase(driver, d->connectionName);
        d->valid = db.isValid();
        if (!d->valid)
            qCWarning(lcDatabase).noquote() << "Database driver not available:" << driver;
    }
    buildColumnTables(type);
    // Made here, in the creating thread: views and the client service take
    // them before this object moves to its own thread.
    whitelistItemModel();
    blacklistItemModel();
}

ProjectDatabase::~ProjectDatabase()
{
    Q_D(ProjectDatabase);
    qDeleteAll(d->editorModels);
    d->editorModels.clear();
    closePoolDbs();
    if (QSqlDatabase::contains(d->connectionName)) {
        {
            QSqlDatabase db = d->db();
            if (db.isOpen()) {
                db.close();
                --connectionCounter;
            }
        }
        QSqlDatabase::removeDatabase(d->connectionName);
    }
}

void ProjectDatabase::setLoginInfo(const LoginData &login)
{
    Q_D(ProjectDatabase);
    d->login = login;
    if (QSqlDatabase::contains(d->connectionName)) {
        QSqlDatabase db = d->db();
        db.setDatabaseName(d->dialect.connectionDatabaseName(login));
        db.setUserName(d->dialect.connectionUserName(login));
        db.setPort(login.port);
        db.setHostName(login.host);
        db.setPassword(login.password);
    }
    initQueries();
    initLogQueries();
}

LoginData ProjectDatabase::loginData() const
{
    return d_func()->login;
}

void ProjectDatabase::setDataBaseName(const QString &name)
{
    d_func()->db().setDatabaseName(name);
}

void ProjectDatabase::setUserName(const QString &name)
{
    d_func()->db().setUserName(name);
}

void ProjectDatabase::setPassword(const QString &password)
{
    d_func()->db().setPassword(password);
}

bool ProjectDatabase::dbIsValid() const
{
    return d_func()->valid;
}

DatabaseType ProjectDatabase::getDbType() const
{
    return d_func()->type;
}

const SqlDialect &ProjectDatabase::dialect() const
{
    return d_func()->dialect;
}

QString ProjectDatabase::connectionName() const
{
    return d_func()->connectionName;
}

QSqlDatabase ProjectDatabase::database() const
{
    return d_func()->db();
}

bool ProjectDatabase::isOpened() const
{
    return d_func()->db().isOpen();
}

bool ProjectDatabase::checkIsOpen()
{
    Q_D(ProjectDatabase);
    QSqlDatabase db = d->db();
    if (db.isOpen())
        return true;
    if (!d->valid)
        return false;
    if (!SqlDialect::openConnection(db)) {
        qCWarning(lcDatabase).noquote() << db.lastError().text();
        return false;
    }
    ++connectionCounter;
    // A reopened connection needs the session set-up as much as the first one.
    sendSessionSetup();
    return true;
}

void ProjectDatabase::sendSessionSetup()
{
    Q_D(ProjectDatabase);
    const QString offset = d->dialect.sessionTzOffset(QDateTime::currentDateTime());
    for (const QString &sql : d->dialect.sessionSetup(d->login, offset))
        executeQuery(sql);
}

void ProjectDatabase::closeConnection()
{
    QSqlDatabase db = d_func()->db();
    if (db.isOpen()) {
        db.close();
        --connectionCounter;
    }
}

QString ProjectDatabase::lastError() const
{
    return d_func()->db().lastError().text();
}

bool ProjectDatabase::connectDataBase(bool, bool runCompatibilityCheck)
{
    Q_D(ProjectDatabase);
    if (!d->valid)
        return false;
    QSqlDatabase db = d->db();
    if (!db.isOpen()) {
        if (!SqlDialect::openConnection(db)) {
            qCWarning(lcDatabase).noquote() << db.lastError().text();
            // The password is not written to the log.
            qCWarning(lcDatabase).noquote()
                << QStringLiteral("User:%1, Pwd:%2")
                       .arg(db.userName(),
                           db.password().isEmpty() ? QString() : QStringLiteral("***"));
            return false;
        }
        ++connectionCounter;
        qCDebug(lcDatabase) << " DB Con Count: " << connectionCounter;
    }

    sendSessionSetup();

    if (runCompatibilityCheck) {
        // A database without any project table is new: give it the whole
        // schema, stored code included, rather than what migration would add.
        if (!checkIfRelationExists(QStringLiteral("channels"))
            && !checkIfRelationExists(QStringLiteral("kanal_list"))) {
            qCInfo(lcDatabase) << "Empty database: creating the schema";
            createTables();
            checkLogTables();
            createFunctions();
            createTrigger();
        } else if (!compatibilityCheckDone()) {
            if (!isDbVersionUptoDate()) {
                qCInfo(lcDatabase) << ">compatibilityCheck";
                compatibilityCheck();
                qCInfo(lcDatabase) << "<compatibilityCheck";
                compatibilityCheckRan = true;
                fixTagIdSequence();
                incrementDBVersion();
            } else {
                qCInfo(lcDatabase) << "# compatibilityCheck NOT needed";
            }
        }
    }

    d->recentDbMaxdays = getRecentDbMaxdays();
    return true;
}

bool ProjectDatabase::connectOnlyDataBase()
{
    Q_D(ProjectDatabase);
    if (!d->valid)
        return false;
    QSqlDatabase db = d->db();
    if (!db.isOpen()) {
        if (!SqlDialect::openConnection(db)) {
            qCWarning(lcDatabase).noquote() << db.lastError().text();
            return false;
        }
        ++connectionCounter;
        qCDebug(lcDatabase) << " DB Con Count: " << connectionCounter;
    }
    sendSessionSetup();
    return true;
}

void ProjectDatabase::disconnectDataBase()
{
    Q_D(ProjectDatabase);
    finishLogQueue();
    // Models hold queries of this connection; they must let go first.
    for (SqlQueryModel *model : qAsConst(d->editorModels))
        model->clear();
    closePoolDbs();
    if (!QSqlDatabase::contains(d->connectionName))
        return;
    {
        QSqlDatabase db = d->db();
        if (db.isOpen()) {
            db.close();
            --connectionCounter;
        }
    }
    QSqlDatabase::removeDatabase(d->connectionName);
    d->valid = false;
    qCDebug(lcDatabase) << " DB Con Count: " << connectionCounter;
}

bool ProjectDatabase::testConnection()
{
    Q_D(ProjectDatabase);
    if (!d->valid)
        return false;
    QSqlDatabase db = d->db();
    const bool wasOpen = db.isOpen();
    const bool ok = wasOpen || SqlDialect::openConnection(db);
    if (ok && !wasOpen)
        db.close();
    return ok;
}

QString ProjectDatabase::tzOffsetText(DatabaseType type, const QDateTime &localNow)
{
    return SqlDialect(type).tzOffsetText(localNow);
}

QString ProjectDatabase::getTzOffset() const
{
    return d_func()->dialect.tzOffsetText(QDateTime::currentDateTime());
}

bool ProjectDatabase::compatibilityCheckDone()
{
    return compatibilityCheckRan;
}

void ProjectDatabase::setCompatibilityCheckDone(bool done)
{
    compatibilityCheckRan = done;
}

int ProjectDatabase::recentDbMaxdays() const
{
    return d_func()->recentDbMaxdays;
}

void ProjectDatabase::logQueryError(const QSqlQuery &query)
{
    qCWarning(lcDatabase).noquote() << "Error with the sql: " << query.lastError().text();
    qCWarning(lcDatabase).noquote() << "sql: " << query.lastQuery();
}

bool ProjectDatabase::executeQuery(const QString &sql)
{
    QSqlQuery query(d_func()->db());
    query.setForwardOnly(true);
    if (query.exec(sql))
        return true;
    qCWarning(lcDatabase).noquote() << query.lastError().text();
    qCWarning(lcDatabase).noquote() << sql;
    return false;
}

QVariant ProjectDatabase::queryCustomCommand(const QString &sql)
{
    if (!checkIsOpen())
        return QVariant();
    QVariant result;
    {
        QSqlQuery query(d_func()->db());
        query.setForwardOnly(true);
        if (!query.exec(sql)) {
            qCWarning(lcDatabase).noquote() << query.lastError().text();
            qCWarning(lcDatabase).noquote() << sql;
        } else if (query.next()) {
            result = query.value(0);
        }
    }
    emit queryCompleted(this);
    return result;
}

void ProjectDatabase::queryCustomCommand(qint64 transno, const QString &sql)
{
    if (!checkIsOpen())
        return;
    double value = std::numeric_limits<double>::quiet_NaN();
    {
        QSqlQuery query(d_func()->db());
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
    emit responseForQuery(transno, value);
    emit queryCompleted(this);
}

QList<QVariant> ProjectDatabase::queryCustomCommandForColumn(const QString &sql, int column)
{
    QList<QVariant> values;
    if (!checkIsOpen())
        return values;
    {
        QSqlQuery query(d_func()->db());
        query.setForwardOnly(true);
        if (!query.exec(sql)) {
            qCWarning(lcDatabase).noquote() << query.lastError().text();
            qCWarning(lcDatabase).noquote() << sql;
        } else {
            while (query.next())
                values.append(query.value(column));
        }
    }
    emit queryCompleted(this);
    return values;
}

bool ProjectDatabase::runSqlOnDB(QSqlDatabase &db, const QString &sql)
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (query.exec(sql))
        return true;
    qCWarning(lcDatabase).noquote() << query.lastError().text();
    qCWarning(lcDatabase).noquote() << sql;
    return false;
}

bool ProjectDatabase::threadedSql(QSqlDatabase &db, const QString &sql)
{
    const QString name = nextCloneName();
    bool ok = true;
    {
        QSqlDatabase clone = QSqlDatabase::cloneDatabase(db, name);
        if (!SqlDialect::openConnection(clone)) {
            qCWarning(lcDatabase).noquote()
                << "Cannot open connection" << name << clone.lastError().text();
        } else {
            ok = runSqlOnDB(clone, sql);
            clone.close();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

void ProjectDatabase::debugQuery(const QString &sql, const QString &name)
{
    QFile file(QDir::home().filePath(QStringLiteral("DebugQuery_%1.txt").arg(name)));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        qCWarning(lcDatabase).noquote() << "Cannot write" << file.fileName();
        return;
    }
    file.write(sql.toUtf8());
}

void ProjectDatabase::createDBPool()
{
    Q_D(ProjectDatabase);
    QSqlDatabase db = d->db();
    for (int i = 0; i < 10; ++i) {
        const QString name = nextCloneName();
        bool opened = false;
        {
            QSqlDatabase clone = QSqlDatabase::cloneDatabase(db, name);
            opened = SqlDialect::openConnection(clone);
            if (!opened)
                qCWarning(lcDatabase).noquote() << clone.lastError().text();
        }
        if (opened)
            d->poolConnectionNames.append(name);
        else
            QSqlDatabase::removeDatabase(name);
    }
}

void ProjectDatabase::closePoolDbs()
{
    Q_D(ProjectDatabase);
    for (const QString &name : qAsConst(d->poolConnectionNames)) {
        {
            QSqlDatabase db = QSqlDatabase::database(name, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
    }
    d->poolConnectionNames.clear();
}

int ProjectDatabase::poolSize() const
{
    return d_func()->poolConnectionNames.size();
}

bool ProjectDatabase::execBound(QSqlQuery &query)
{
    if (query.exec())
        return true;
    d_func()->lastStatementError = query.lastError().text();
    logQueryError(query);
    return false;
}

bool ProjectDatabase::prepareAndExec(
    QSqlQuery &query, const QString &sql, const QVariantList &values)
{
    if (!query.prepare(sql)) {
        d_func()->lastStatementError = query.lastError().text();
        logQueryError(query);
        return false;
    }
    for (const QVariant &v : values)
        query.addBindValue(v);
    return execBound(query);
}
