#pragma once

// What every end-to-end test does with the real programs: runs zd-project
// and zd-client in the test's own environment, starts the server headless
// and reads the project's log database. Header only.

#include <QDir>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QtTest>

namespace E2e {

constexpr int WaitMs = 60000;

// TMPDIR (the segment keys) and XDG_CONFIG_HOME of the test's own, below root.
inline QProcessEnvironment environment(const QString &root)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TMPDIR"), QDir(root).filePath(QStringLiteral("tmp")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), QDir(root).filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
}

inline bool runTool(const QProcessEnvironment &env, const QStringList &args)
{
    QProcess tool;
    tool.setProcessEnvironment(env);
    tool.start(QStringLiteral(ZD_BIN_DIR "/zd-project"), args);
    if (!tool.waitForFinished(WaitMs) || tool.exitCode() != 0) {
        qWarning().noquote() << "zd-project" << args << tool.readAllStandardError();
        return false;
    }
    return true;
}

// Runs zd-client against the server; its exit code, -1 when it hung.
inline int runClient(
    const QProcessEnvironment &env, int port, const QStringList &args, QByteArray *output)
{
    QProcess client;
    client.setProcessEnvironment(env);
    client.setProcessChannelMode(QProcess::MergedChannels);
    client.start(QStringLiteral(ZD_BIN_DIR "/zd-client"),
        QStringList {"--port", QString::number(port)} + args);
    if (!client.waitForFinished(WaitMs)) {
        client.kill();
        client.waitForFinished(WaitMs);
        return -1;
    }
    *output = client.readAll();
    return client.exitStatus() == QProcess::NormalExit ? client.exitCode() : -1;
}

// A query on a SQLite log database; an invalid value when no row.
inline QVariant logValue(const QString &databaseFile, const QString &sql)
{
    const QString name = QStringLiteral("e2e-logs");
    QVariant result;
    {
        QSqlDatabase db = QSqlDatabase::contains(name)
            ? QSqlDatabase::database(name)
            : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(databaseFile);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
        if (!db.isOpen() && !db.open())
            return {};
        QSqlQuery q(db);
        if (q.exec(sql) && q.next())
            result = q.value(0);
        else if (q.lastError().isValid())
            qWarning().noquote() << sql << q.lastError().text();
    }
    return result;
}

} // namespace E2e
