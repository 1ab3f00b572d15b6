/*
 * A single DefaultDatabase holds at most one test connection: setLoginInfo removes the previous
 * one and registers a new name for the given login, testConnection opens it and leaves it open,
 * and lastError reads its driver's error.
 */
#include "db/connection/defaultdatabase.h"

#include "db/connection/sqldialect.h"
#include "db/dblogging.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlError>

DefaultDatabase *DefaultDatabase::instance()
{
    // Parented to the application so that it goes before the SQL drivers do.
    static DefaultDatabase *self = nullptr;
    // Without an application object the instance has no parent and lasts until the process ends;
    // with one, the destroyed hook clears the pointer, so a later call creates a fresh object.
    if (!self) {
        self = new DefaultDatabase;
        if (QCoreApplication::instance()) {
            self->setParent(QCoreApplication::instance());
            QObject::connect(self, &QObject::destroyed, [] { self = nullptr; });
        }
    }
    return self;
}

DefaultDatabase::~DefaultDatabase()
{
    closeConnection();
}

void DefaultDatabase::closeConnection()
{
    if (m_connectionName.isEmpty())
        return;
    {
        QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_connectionName);
    m_connectionName.clear();
}

bool DefaultDatabase::setLoginInfo(const LoginData &login)
{
    closeConnection();
    m_login = login;
    // The previous connection has already been removed, so each login gets a name built from the
    // current time in milliseconds. After a driver failure the name stays set, and testConnection
    // then fails on the invalid connection.
    m_connectionName = QStringLiteral("project_db%1").arg(QDateTime::currentMSecsSinceEpoch());
    QSqlDatabase db
        = QSqlDatabase::addDatabase(SqlDialect::driverName(login.dbType), m_connectionName);
    if (!db.isValid()) {
        qCWarning(lcDatabase) << "Database driver error for type" << int(login.dbType);
        return false;
    }
    const QString name = SqlDialect(login.dbType).loginTestDatabaseName(login);
    // SQLite gets a null name, so no database name is set for it.
    if (!name.isNull())
        db.setDatabaseName(name);
    db.setPort(login.port);
    db.setHostName(login.host);
    db.setUserName(login.userName);
    db.setPassword(login.password);
    return true;
}

bool DefaultDatabase::testConnection()
{
    if (m_connectionName.isEmpty())
        return false;
    QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
    if (db.isOpen())
        return true;
    return db.isValid() && db.open();
}

QString DefaultDatabase::lastError() const
{
    if (m_connectionName.isEmpty())
        return QString();
    return QSqlDatabase::database(m_connectionName, false).lastError().text();
}
