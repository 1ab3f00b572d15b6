// The report viewer launch: the configured program starts detached in the
// project folder with the folder on its command line; the database password
// travels in its environment, never on its command line.

#include "reports/reportviewerlauncher.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

class tst_ReportViewer : public QObject {
    Q_OBJECT
private slots:
    void notConfigured();
    void passwordNeverOnTheCommandLine_data();
    void passwordNeverOnTheCommandLine();
    void missingProgram();
};

// A program path made only of spaces counts as not configured.
void tst_ReportViewer::notConfigured()
{
    LoginData login;
    const auto launch = ReportViewerLauncher::prepare(QStringLiteral("  "), QStringLiteral("/tmp"),
        QStringLiteral("plant"), login);
    QCOMPARE(ReportViewerLauncher::start(launch), ReportViewerLauncher::NotConfigured);
}

void tst_ReportViewer::passwordNeverOnTheCommandLine_data()
{
    QTest::addColumn<int>("type");
    QTest::newRow("postgresql") << int(DB_PGSQL);
    QTest::newRow("sqlite") << int(DB_SQLITE);
}

void tst_ReportViewer::passwordNeverOnTheCommandLine()
{
    QFETCH(int, type);
    QTemporaryDir dir;
    // The folder name contains a space, so the test also shows that the path reaches the program
    // as one argument.
    const QString project = dir.filePath(QStringLiteral("plant dir"));
    QVERIFY(QDir().mkpath(project));
    const QString out = dir.filePath(QStringLiteral("seen.txt"));
    // The viewer: writes what it was given, then leaves.
    const QString viewer = dir.filePath(QStringLiteral("viewer.sh"));
    QFile script(viewer);
    QVERIFY(script.open(QIODevice::WriteOnly));
    // The script writes its working directory, each argument on its own line, and PGPASSWORD into
    // a temporary file, then renames it, so the output file appears only once it is complete.
    script.write(QStringLiteral("#!/bin/sh\n{ pwd; for a in \"$@\"; do echo \"arg:$a\"; done; "
                                "echo \"env:$PGPASSWORD\"; } > '%1.tmp'\nmv '%1.tmp' '%1'\n")
                     .arg(out)
                     .toUtf8());
    script.close();
    // The owner needs the execute bit for the script to start.
    script.setPermissions(script.permissions() | QFile::ExeOwner);

    LoginData login;
    login.dbType = DatabaseType(type);
    login.host = QStringLiteral("db.local");
    login.userName = QStringLiteral("scada");
    login.password = QStringLiteral("S3cret-pw");
    login.dbName = project + QStringLiteral("/plant.db");
    login.port = 5433;
    const auto launch
        = ReportViewerLauncher::prepare(viewer, project, QStringLiteral("plant"), login);
    // The password is checked against the prepared arguments even before anything starts.
    QVERIFY(!launch.arguments.join(QLatin1Char(' ')).contains(login.password));
    // The first two arguments are -dir and the project folder.
    QCOMPARE(launch.arguments.mid(0, 2), (QStringList {QStringLiteral("-dir"), project}));
    int error = 0;
    QCOMPARE(ReportViewerLauncher::start(launch, &error), ReportViewerLauncher::Started);
    // The program runs detached, so the test polls for its output file for up to ten seconds.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(out), 10000);
    QFile seen(out);
    QVERIFY(seen.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(seen.readAll()).split(QLatin1Char('\n'));
    // The first line is pwd, which shows that the working directory is the project folder.
    QCOMPARE(lines.value(0), project);
    QVERIFY(lines.contains(QStringLiteral("arg:") + project));
    // PostgreSQL gets the user and port on the command line and the password only through
    // PGPASSWORD; SQLite gets the database file path instead.
    if (type == DB_PGSQL) {
        QVERIFY(lines.contains(QStringLiteral("arg:-user")));
        QVERIFY(lines.contains(QStringLiteral("arg:5433")));
        QVERIFY(lines.contains(QStringLiteral("env:S3cret-pw")));
    } else {
        QVERIFY(lines.contains(QStringLiteral("arg:") + login.dbName));
    }
    // Whatever the backend, no argument line may contain the password.
    for (const QString &l : lines) {
        if (l.startsWith(QLatin1String("arg:")))
            QVERIFY(!l.contains(login.password));
    }
}

void tst_ReportViewer::missingProgram()
{
    LoginData login;
    const auto launch = ReportViewerLauncher::prepare(
        QStringLiteral("/nonexistent/ReportDesk"), QStringLiteral("/tmp"), QStringLiteral("p"), login);
    int error = -1;
    // A missing program fails at start, and the error is reported as QProcess::FailedToStart.
    QCOMPARE(ReportViewerLauncher::start(launch, &error), ReportViewerLauncher::FailedToStart);
    QCOMPARE(error, int(QProcess::FailedToStart));
}

QTEST_GUILESS_MAIN(tst_ReportViewer)
#include "tst_reportviewer.moc"
