/*
 * Runs a whole plant from real processes for one test. The constructor makes the temporary root
 * and picks a single-instance port. startSimulator launches zd-modbus-sim and reads the port it
 * reports, createDemoProject builds a project against that port through zd-project, and
 * startServer launches the headless server. Every child gets environment(), so segment keys,
 * settings and the instance port stay inside the root. The order matters: the project needs
 * simPort and the server needs the project. Server output gathers in out and err only when collect
 * runs, which waitForOutput and stopServer do.
 */
#pragma once

// Real processes for the whole-server tests: a temporary root with its own
// TMPDIR (segment keys), XDG_CONFIG_HOME and single-instance port, the demo
// project pointed at a zd-modbus-sim of this run, and the server started
// headless with its standard output and error kept apart.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

namespace PlantFixture {

// Upper bound in milliseconds for every wait on a child process or on a polled condition.
constexpr int WaitMs = 60000;

// Asks the kernel for an unused local port by listening on port 0. The probe closes when it leaves
// scope, so nothing holds the port afterwards and another process may take it before a child binds
// it. Gives 0 when listening fails.
inline quint16 freePort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

class Plant {
public:
    // Creates tmp and config below the root before any child starts, because environment() points
    // TMPDIR and XDG_CONFIG_HOME there.
    Plant()
    {
        QDir().mkpath(path(QStringLiteral("tmp")));
        QDir().mkpath(path(QStringLiteral("config")));
        instancePort = freePort();
    }
    // Any child still running is killed, not terminated, so a failed test leaves no server or
    // simulator behind; the wait after each kill reaps it.
    ~Plant()
    {
        for (QProcess *p : {&server, &sim}) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(WaitMs);
            }
        }
    }

    QString path(const QString &name) const { return root.filePath(name); }
    QString projectDir() const { return path(QStringLiteral("project")); }
    // Lies below the config directory that environment() hands to children as XDG_CONFIG_HOME.
    QString settingsDir() const { return path(QStringLiteral("config/Quorvane/ScadaServer")); }

    // Starts from this process's environment and overrides the values that isolate a run.
    // QT_LOGGING_RULES and NOTIFY_SOCKET are removed, so children do not inherit the runner's
    // logging filters or its service-manager notify socket.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TMPDIR"), path(QStringLiteral("tmp")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("config")));
        env.insert(QStringLiteral("ZD_INSTANCE_PORT"), QString::number(instancePort));
        env.remove(QStringLiteral("QT_LOGGING_RULES"));
        env.remove(QStringLiteral("NOTIFY_SOCKET"));
        return env;
    }

    // Fails both on a timeout and on a non-zero exit; in either case standard error is printed to
    // explain why.
    bool runTool(const QStringList &args) const
    {
        QProcess tool;
        tool.setProcessEnvironment(environment());
        tool.start(QStringLiteral(ZD_BIN_DIR "/zd-project"), args);
        if (!tool.waitForFinished(WaitMs) || tool.exitCode() != 0) {
            qWarning().noquote() << "zd-project" << args << tool.readAllStandardError();
            return false;
        }
        return true;
    }

    // zd-modbus-sim with the values scripts/run.sh gives the demo.
    bool startSimulator(int port = 0)
    {
        // With port 0 the simulator picks its own port, and the real one is parsed from its
        // "listening on ... port N" line. Merged channels put that line on the one stream read
        // here, whichever channel prints it.
        sim.setProcessEnvironment(environment());
        sim.setProcessChannelMode(QProcess::MergedChannels);
        sim.start(QStringLiteral(ZD_BIN_DIR "/zd-modbus-sim"),
            {"--port", QString::number(port), "--set", "40001=Float32:12.5", "--set",
                "40003=UInt32:1500"});
        const QRegularExpression listening(QStringLiteral("listening on \\S+ port (\\d+)"));
        QByteArray output;
        QRegularExpressionMatch match;
        (void)QTest::qWaitFor(
            [&] {
                // Output is accumulated across polls because the line may arrive in pieces.
                // Polling also stops when the simulator exits, so a crash does not cost the whole
                // WaitMs.
                output += sim.readAll();
                match = listening.match(QString::fromLocal8Bit(output));
                return match.hasMatch() || sim.state() == QProcess::NotRunning;
            },
            WaitMs);
        // simPort stays 0 when nothing matched, for example after an early exit or a timeout, and
        // that 0 is the failure result.
        simPort = match.hasMatch() ? match.captured(1).toInt() : 0;
        return simPort > 0;
    }

    // The demo project of scripts/run.sh, its channel on this run's simulator.
    bool createDemoProject(const QString &name = QStringLiteral("demo"))
    {
        // Kept for logDatabasePath, which names the log file after the project.
        projectName = name;
        QFile demo(QStringLiteral(ZD_SOURCE_DIR "/demo/demo-project.xml"));
        QFile copy(path(QStringLiteral("demo.xml")));
        if (!demo.open(QIODevice::ReadOnly) || !copy.open(QIODevice::WriteOnly))
            return false;
        QByteArray xml = demo.readAll();
        // Points the demo channel at this run's simulator. Only this exact text is replaced, so
        // the port is changed only where the file holds it written this way.
        xml.replace("<ServerPORT>15020</ServerPORT>",
            "<ServerPORT>" + QByteArray::number(simPort) + "</ServerPORT>");
        copy.write(xml);
        copy.close();
        // Chosen here and written into the project settings below, so tests connect clients to it;
        // the web listener gets a separate fresh port.
        clientPort = freePort();
        // As scripts/run.sh makes it: with the demo page in the project
        // archive that clients download.
        return runTool({"create", projectDir(), "--name", name})
            && runTool({"import", projectDir(), copy.fileName()})
            && QDir().mkpath(projectDir() + QStringLiteral("/pages"))
            && QFile::copy(QStringLiteral(ZD_SOURCE_DIR "/demo/pages/plant.sca"),
                projectDir() + QStringLiteral("/pages/plant.sca"))
            && runTool({"pack", projectDir()})
            && runTool(
                {"settings", projectDir(), QStringLiteral("Connection/Port=%1").arg(clientPort),
                    QStringLiteral("Web/Listen=127.0.0.1:%1").arg(freePort())});
    }

    // extra adds to or overrides environment(). out and err are cleared, so waitForOutput matches
    // only this start's output. Separate channels keep standard error out of out, which is the
    // buffer that gets searched.
    bool startServer(const QProcessEnvironment &extra = {})
    {
        QProcessEnvironment env = environment();
        for (const QString &key : extra.keys())
            env.insert(key, extra.value(key));
        out.clear();
        err.clear();
        server.setProcessEnvironment(env);
        server.setProcessChannelMode(QProcess::SeparateChannels);
        server.start(QStringLiteral(ZD_BIN_DIR "/zuziriderazu"),
            {"-headless", "-dir", projectDir(), "-start"});
        // True only once the ready text appears; false if the process never starts, or if it ends
        // or times out first.
        if (!server.waitForStarted(WaitMs))
            return false;
        return waitForOutput("Scada Server is running");
    }

    // Polls collect() until the text is in everything gathered so far or the server has ended. The
    // result is checked again after the wait, so a server that exits without printing the text
    // gives false.
    bool waitForOutput(const QByteArray &text, int timeoutMs = WaitMs)
    {
        (void)QTest::qWaitFor(
            [&] {
                collect();
                return out.contains(text) || server.state() == QProcess::NotRunning;
            },
            timeoutMs);
        return out.contains(text);
    }

    // Takes whatever the server has buffered. Nothing gathers output on its own, so a caller that
    // needs current out or err calls this first.
    void collect()
    {
        out += server.readAllStandardOutput();
        err += server.readAllStandardError();
    }

    // Sends the signals one after the other (as Ctrl+C and a supervisor
    // may) and waits for the end; false when it did not end by itself.
    bool stopServer(const QList<int> &termination = {SIGTERM})
    {
        // The signals go straight to the pid with no pause between them, so in a list such as
        // {SIGINT, SIGTERM} the second reaches the server while it may still be handling the
        // first.
        for (int sig : termination)
            ::kill(pid_t(server.processId()), sig);
        const bool ended = server.waitForFinished(WaitMs);
        // Picks up what the server wrote while shutting down.
        collect();
        return ended;
    }

    // The ModbusLink processes of this run's project: their command line
    // names an ini file of the project's tmp directory. Parent pid too,
    // so that a driver left behind by a killed server can be told apart.
    struct Driver {
        qint64 pid = 0;
        qint64 parent = 0;
    };
    // Scans every numeric /proc entry for processes whose first argument ends in ModbusLink and
    // whose second, once cleaned, starts with the project's tmp folder. A process that ends during
    // the scan is skipped when its files fail to open.
    QList<Driver> drivers() const
    {
        QList<Driver> found;
        const QString iniDir = QDir::cleanPath(QDir(projectDir()).filePath(QStringLiteral("tmp")));
        const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
        for (const QString &pid : pids) {
            bool numeric = false;
            pid.toLongLong(&numeric);
            if (!numeric)
                continue;
            QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
            if (!cmdline.open(QIODevice::ReadOnly))
                continue;
            const QList<QByteArray> args = cmdline.readAll().split('\0');
            if (args.size() < 2 || !args.at(0).endsWith("ModbusLink")
                || !QDir::cleanPath(QString::fromLocal8Bit(args.at(1))).startsWith(iniDir))
                continue;
            QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
            if (!stat.open(QIODevice::ReadOnly))
                continue;
            const QByteArray text = stat.readAll();
            // The command name in stat sits in parentheses and may contain spaces, so splitting
            // starts two characters after the last ')'. Field 0 is then the state and field 1 the
            // parent pid; for example, "42 (ModbusLink) S 17 ..." gives S and 17.
            const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
            // A zombie has not gone yet but runs no more.
            if (fields.value(0) == "Z")
                continue;
            // value() gives an empty array for a missing field, so a short stat line yields parent
            // 0 rather than an out-of-range read.
            found.append({pid.toLongLong(), fields.value(1).toLongLong()});
        }
        return found;
    }

    QString logDatabasePath() const
    {
        // The log database sits in the project folder as <projectName>_logs.db, so
        // createDemoProject must have set projectName first.
        return QDir(projectDir()).filePath(projectName + QStringLiteral("_logs.db"));
    }

    // The rows of a query on the log database, each a list of its columns.
    QList<QVariantList> logRows(const QString &sql) const
    {
        QList<QVariantList> rows;
        // The connection name includes this object's address, so two Plant objects in one process
        // do not share a connection.
        const QString name = QStringLiteral("plant-logs-%1").arg(quintptr(this));
        {
            QSqlDatabase db = QSqlDatabase::contains(name)
                ? QSqlDatabase::database(name)
                : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(logDatabasePath());
            db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000"));
            // When the file cannot be opened the result is the same empty list that a query with
            // no rows gives.
            if (!db.isOpen() && !db.open())
                return rows;
            QSqlQuery q(db);
            // A failed query only warns; the loop below then yields no rows.
            if (!q.exec(sql))
                qWarning().noquote() << sql << q.lastError().text();
            while (q.next()) {
                QVariantList row;
                for (int i = 0; i < q.record().count(); ++i)
                    row << q.value(i);
                rows << row;
            }
            db.close();
        }
        // The database handle's scope ends first, so no QSqlDatabase still uses the connection
        // when it is removed. Each call builds a fresh connection and so sees the file as it is
        // now.
        QSqlDatabase::removeDatabase(name);
        return rows;
    }

    QVariant logValue(const QString &sql) const
    {
        const QList<QVariantList> rows = logRows(sql);
        return rows.isEmpty() ? QVariant() : rows.first().value(0);
    }

    // Deleted with its whole tree when the Plant is destroyed.
    QTemporaryDir root;
    QProcess sim;
    QProcess server;
    // Server standard output and error read since the last startServer, kept apart.
    QByteArray out;
    QByteArray err;
    QString projectName;
    int instancePort = 0;
    int simPort = 0;
    int clientPort = 0;
};

} // namespace PlantFixture
