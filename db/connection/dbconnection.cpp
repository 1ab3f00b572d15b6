/*
 * Implements DbConnection over a named QtSql connection that the constructor registers and that
 * DbConnectionPrivate::db() looks up by name on every use, so no QSqlDatabase handle is held
 * between calls. Opening always goes through SqlDialect::openConnection: checkIsOpen reopens and
 * then sends the dialect's session statements, while open leaves that to the caller. Failed
 * statements are logged to lcDatabase, queryValue and queryColumn report a completion to the
 * optional DbReporter, and bound statements keep the driver's error text for lastStatementError.
 * Extra connections are clones under names from the atomic counter, and closePool runs before the
 * main connection is removed, both in remove() and in the destructor.
 */
#include "db/connection/dbconnection.h"

#include "db/connection/dbreporter.h"
#include "db/connection/sqldialect.h"
#include "db/dblogging.h"

#include <QAtomicInt>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

namespace {
// Process-wide counters. m_uid and connectionCounter change only while
// connections open and close; the clone counter is atomic because clones
// are made from every database thread.
int m_uid = 0;
// Counts connections opened by open() or checkIsOpen() and not yet closed by close(); being in an
// anonymous namespace, it is read only by this file's debug lines.
int connectionCounter = 0;
QAtomicInt cloneCounter;

// fetchAndAddOrdered returns the value before the increment, so the first clone is "connection1",
// the next "connection2", and two threads never get the same name.
QString nextCloneName()
{
    return QStringLiteral("connection%1").arg(cloneCounter.fetchAndAddOrdered(1) + 1);
}
} // namespace

// The login is kept here as well as on the QSqlDatabase, because sendSessionSetup and loginData
// read it back after the connection has been configured.
class DbConnectionPrivate {
public:
    explicit DbConnectionPrivate(DatabaseType type)
        : type(type)
        , dialect(type)
    {
    }

    // The false argument looks the connection up without trying to open it; opening is left to
    // open(), checkIsOpen() and testConnection().
    QSqlDatabase db() const { return QSqlDatabase::database(connectionName, false); }

    DatabaseType type;
    SqlDialect dialect;
    QString connectionName;
    bool valid = false;
    LoginData login;
    int recentDbMaxdays = 0;
    QList<QString> poolConnectionNames;
    // Driver error of the last failed bound statement.
    QString lastStatementError;
    DbReporter *reporter = nullptr;
};

// m_uid is incremented before the name is built, so the first object made with name "x" is
// registered as "xproject_db1". With an empty driver name nothing is registered and valid stays
// false, so open and checkIsOpen refuse.
DbConnection::DbConnection(DatabaseType type, const QString &name)
    : d(new DbConnectionPrivate(type))
{
    ++m_uid;
    d->connectionName = name + QStringLiteral("project_db%1").arg(m_uid);
    const QString driver = SqlDialect::driverName(type);
    if (!driver.isEmpty()) {
        QSqlDatabase db = QSqlDatabase::addDatabase(driver, d->connectionName);
        d->valid = db.isValid();
        if (!d->valid)
            qCWarning(lcDatabase).noquote() << "Database driver not available:" << driver;
    }
}

// The clones go first; the contains check skips a type that registered no connection and an object
// whose connection remove() has already taken away.
DbConnection::~DbConnection()
{
    closePool();
    if (QSqlDatabase::contains(d->connectionName)) {
        close();
        QSqlDatabase::removeDatabase(d->connectionName);
    }
}

void DbConnection::setReporter(DbReporter *reporter)
{
    d->reporter = reporter;
}

void DbConnection::reportCompleted()
{
    if (d->reporter)
        d->reporter->queryCompleted();
}

void DbConnection::reportConsole(const QString &text, DebugType type)
{
    if (d->reporter)
        d->reporter->consoleMessage(text, type);
}

void DbConnection::reportCritical(const QString &title, const QString &text)
{
    if (d->reporter)
        d->reporter->criticalMessage(title, text);
}

DatabaseType DbConnection::type() const
{
    return d->type;
}

const SqlDialect &DbConnection::dialect() const
{
    return d->dialect;
}

QString DbConnection::name() const
{
    return d->connectionName;
}

bool DbConnection::isValid() const
{
    return d->valid;
}

QSqlDatabase DbConnection::database() const
{
    return d->db();
}

// Without a registered connection the login is only stored. The dialect picks what is set: for
// Oracle the TNS name becomes the database name and dbName the user name.
void DbConnection::setLoginInfo(const LoginData &login)
{
    d->login = login;
    if (QSqlDatabase::contains(d->connectionName)) {
        QSqlDatabase db = d->db();
        db.setDatabaseName(d->dialect.connectionDatabaseName(login));
        db.setUserName(d->dialect.connectionUserName(login));
        db.setPort(login.port);
        db.setHostName(login.host);
        db.setPassword(login.password);
    }
}

LoginData DbConnection::loginData() const
{
    return d->login;
}

// These three setters go straight to the registered connection and leave the stored login
// unchanged, so a later setLoginInfo overwrites them.
void DbConnection::setDatabaseName(const QString &name)
{
    d->db().setDatabaseName(name);
}

void DbConnection::setUserName(const QString &name)
{
    d->db().setUserName(name);
}

void DbConnection::setPassword(const QString &password)
{
    d->db().setPassword(password);
}

bool DbConnection::isOpen() const
{
    return d->db().isOpen();
}

// An open connection is accepted before validity is checked. Each session statement goes through
// executeQuery, so a failing one is logged but does not make the result false.
bool DbConnection::checkIsOpen()
{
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

// Unlike checkIsOpen, the validity check comes first and no session statements are sent.
bool DbConnection::open(bool logUser)
{
    if (!d->valid)
        return false;
    QSqlDatabase db = d->db();
    if (db.isOpen())
        return true;
    if (!SqlDialect::openConnection(db)) {
        qCWarning(lcDatabase).noquote() << db.lastError().text();
        // The password is not written to the log.
        if (logUser)
            qCWarning(lcDatabase).noquote()
                << QStringLiteral("User:%1, Pwd:%2")
                       .arg(db.userName(),
                           db.password().isEmpty() ? QString() : QStringLiteral("***"));
        return false;
    }
    ++connectionCounter;
    // The counter is raised only on a successful open, matching the single decrement in close().
    qCDebug(lcDatabase) << " DB Con Count: " << connectionCounter;
    return true;
}

// The offset is worked out from the local time at the moment of the call; checkIsOpen sends it at
// each reopen, so a reopened session gets the offset in force then.
void DbConnection::sendSessionSetup()
{
    const QString offset = d->dialect.sessionTzOffset(QDateTime::currentDateTime());
    for (const QString &sql : d->dialect.sessionSetup(d->login, offset))
        executeQuery(sql);
}

// The counter drops only when the connection really was open, so a repeated close() leaves it
// unchanged.
void DbConnection::close()
{
    QSqlDatabase db = d->db();
    if (db.isOpen()) {
        db.close();
        --connectionCounter;
    }
}

// valid is cleared so that open and checkIsOpen return false from now on.
void DbConnection::remove()
{
    closePool();
    if (!QSqlDatabase::contains(d->connectionName))
        return;
    close();
    QSqlDatabase::removeDatabase(d->connectionName);
    d->valid = false;
    qCDebug(lcDatabase) << " DB Con Count: " << connectionCounter;
}

// Neither the connection counter nor the session set-up is touched; the connection is left as it
// was found.
bool DbConnection::testConnection()
{
    if (!d->valid)
        return false;
    QSqlDatabase db = d->db();
    const bool wasOpen = db.isOpen();
    const bool ok = wasOpen || SqlDialect::openConnection(db);
    if (ok && !wasOpen)
        db.close();
    return ok;
}

QString DbConnection::tzOffset() const
{
    return d->dialect.tzOffsetText(QDateTime::currentDateTime());
}

QString DbConnection::lastError() const
{
    return d->db().lastError().text();
}

int DbConnection::recentDbMaxdays() const
{
    return d->recentDbMaxdays;
}

void DbConnection::setRecentDbMaxdays(int days)
{
    d->recentDbMaxdays = days;
}

// When the statement fails or returns no row, queryValue gives an invalid QVariant and toInt()
// turns it into 0.
int DbConnection::readRecentDbMaxdays()
{
    return queryValue(QStringLiteral("SELECT recentdb_maxdays FROM project_stats")).toInt();
}

void DbConnection::logQueryError(const QSqlQuery &query)
{
    qCWarning(lcDatabase).noquote() << "Error with the sql: " << query.lastError().text();
    qCWarning(lcDatabase).noquote() << "sql: " << query.lastQuery();
}

// Nothing is opened here; on a closed connection the exec fails and is logged.
bool DbConnection::executeQuery(const QString &sql)
{
    QSqlDatabase db = d->db();
    return runSqlOnDB(db, sql);
}

// The query lives in its own block, so it is finished and destroyed before the owner is told. A
// completion is reported even after a failed exec, but not when the connection cannot be opened.
QVariant DbConnection::queryValue(const QString &sql)
{
    if (!checkIsOpen())
        return QVariant();
    QVariant result;
    {
        QSqlQuery query(d->db());
        query.setForwardOnly(true);
        if (!query.exec(sql)) {
            qCWarning(lcDatabase).noquote() << query.lastError().text();
            qCWarning(lcDatabase).noquote() << sql;
        } else if (query.next()) {
            result = query.value(0);
        }
    }
    reportCompleted();
    return result;
}

// A column number beyond the result gives invalid QVariants, one per row; a failed exec gives an
// empty list.
QList<QVariant> DbConnection::queryColumn(const QString &sql, int column)
{
    QList<QVariant> values;
    if (!checkIsOpen())
        return values;
    {
        QSqlQuery query(d->db());
        query.setForwardOnly(true);
        if (!query.exec(sql)) {
            qCWarning(lcDatabase).noquote() << query.lastError().text();
            qCWarning(lcDatabase).noquote() << sql;
        } else {
            while (query.next())
                values.append(query.value(column));
        }
    }
    reportCompleted();
    return values;
}

// Unlike queryValue, this does not open the connection first; any row returned by the probe means
// the relation exists.
bool DbConnection::hasRelation(const QString &name)
{
    QSqlQuery query(d->db());
    query.setForwardOnly(true);
    if (!query.exec(d->dialect.relationProbe(name))) {
        logQueryError(query);
        return false;
    }
    return query.next();
}

bool DbConnection::runSqlOnDB(QSqlDatabase &db, const QString &sql)
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (query.exec(sql))
        return true;
    qCWarning(lcDatabase).noquote() << query.lastError().text();
    qCWarning(lcDatabase).noquote() << sql;
    return false;
}

// The clone copies the connection's parameters under a fresh name. Its handle must be gone before
// removeDatabase, hence the inner block. A clone that cannot be opened is logged, and ok stays
// true.
bool DbConnection::threadedSql(QSqlDatabase &db, const QString &sql)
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

// The name goes into the file name unchanged, and an existing file of that name in the home
// directory is overwritten.
void DbConnection::debugQuery(const QString &sql, const QString &name)
{
    QFile file(QDir::home().filePath(QStringLiteral("DebugQuery_%1.txt").arg(name)));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        qCWarning(lcDatabase).noquote() << "Cannot write" << file.fileName();
        return;
    }
    file.write(sql.toUtf8());
}

// A success leaves the previous lastStatementError in place; only failures overwrite it.
bool DbConnection::execBound(QSqlQuery &query)
{
    if (query.exec())
        return true;
    d->lastStatementError = query.lastError().text();
    logQueryError(query);
    return false;
}

// Values are bound in list order to the positional placeholders of sql; a prepare failure is
// recorded the same way as an exec failure.
bool DbConnection::prepareAndExec(QSqlQuery &query, const QString &sql, const QVariantList &values)
{
    if (!query.prepare(sql)) {
        d->lastStatementError = query.lastError().text();
        logQueryError(query);
        return false;
    }
    for (const QVariant &v : values)
        query.addBindValue(v);
    return execBound(query);
}

QString DbConnection::lastStatementError() const
{
    return d->lastStatementError;
}

void DbConnection::setLastStatementError(const QString &error)
{
    d->lastStatementError = error;
}

// Ten clones are tried; a clone that fails to open is removed at once, so poolSize() ends up
// anywhere from 0 to 10. A second call appends to the names already kept.
void DbConnection::createPool()
{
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

// Each handle is released in the inner block before its name is removed.
void DbConnection::closePool()
{
    for (const QString &name : qAsConst(d->poolConnectionNames)) {
        {
            QSqlDatabase db = QSqlDatabase::database(name, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
    }
    d->poolConnectionNames.clear();
}

int DbConnection::poolSize() const
{
    return d->poolConnectionNames.size();
}
