/*
 * Checks the per-project server settings and the application-wide settings.
 * ServerSettings::filePath maps a project name to a file under the configuration home; load reads
 * that file or falls back to type-based defaults; save writes it and reports errors through an
 * optional string. The cases cover fresh defaults, a save-and-load round trip with the raw INI
 * keys and file permissions, separate files per project, hand-edited files, save failures,
 * language and chosen-file storage, listen-address parsing, and environment variables that act as
 * installation defaults. initTestCase must run first, because it points the configuration home at
 * a temporary directory.
 */
#include "core/settings/appsettings.h"
#include "core/settings/serversettings.h"

#include <QtTest>

// Every test runs against settings files under a temporary configuration
// home, never the user's own.
class tst_Settings : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void freshProjectDefaults_data();
    void freshProjectDefaults();
    void roundTrip();
    void projectsAreSeparate();
    void handEditedTagMonitorColumns();
    void saveRefusesNoProject();
    void saveReportsUnwritableFile();
    void languageAndChosenFile();
    void listenAddress_data();
    void listenAddress();
    void metricsInstallationDefault();
    void localOpsLoginInstallationDefault();

private:
    // Lives as long as the test object, so files saved by one test remain visible to later ones.
    QTemporaryDir m_home;
};

void tst_Settings::initTestCase()
{
    QVERIFY(m_home.isValid());
    // XDG_CONFIG_HOME decides where the settings files go on Linux. It is set before any path is
    // built, and the check stops the run if paths still point elsewhere.
    qputenv("XDG_CONFIG_HOME", m_home.path().toLocal8Bit());
    QVERIFY(ServerSettings::filePath(QStringLiteral("p")).startsWith(m_home.path()));
}

void tst_Settings::freshProjectDefaults_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("user");
    QTest::addColumn<int>("port");
    // Only Oracle changes the database user and port; SQLite shares the PostgreSQL values.
    QTest::newRow("sqlite") << int(DB_SQLITE) << QStringLiteral("postgres") << 5432;
    QTest::newRow("postgresql") << int(DB_PGSQL) << QStringLiteral("postgres") << 5432;
    QTest::newRow("oracle") << int(DB_ORACLE) << QStringLiteral("system") << 1521;
}

void tst_Settings::freshProjectDefaults()
{
    QFETCH(int, type);
    QFETCH(QString, user);
    QFETCH(int, port);
    // Each row uses its own project name, so no earlier save can feed into these defaults.
    const ServerSettings s
        = ServerSettings::load(QStringLiteral("fresh_%1").arg(type), DatabaseType(type));
    QCOMPARE(s.dbUserName, user);
    QCOMPARE(s.dbServerPort, port);
    QCOMPARE(s.serverAdr, QStringLiteral("localhost"));
    QCOMPARE(s.port, 3344);
    QVERIFY(s.isLoggingDisconnections);
    QCOMPARE(s.smtpPort, 465);
    QCOMPARE(s.smtpMailDelay, 300);
    QVERIFY(s.smtpCaFile.isEmpty());
    QCOMPARE(s.smtpTls, QStringLiteral("auto"));
    QCOMPARE(s.serverMode, QStringLiteral("PRIMARY"));
    QCOMPARE(s.primaryIp, QStringLiteral("127.0.0.1"));
    QCOMPARE(s.primaryPort, 51314);
    QCOMPARE(s.redundancyTimeout, 30);
    QCOMPARE(s.heartbeatMs, 5000);
    QVERIFY(s.listenAddress.isEmpty());
    QVERIFY(!s.securityWhitelisting);
    QVERIFY(s.driversRestartOnExit);
    QVERIFY(s.windowGeometry.isEmpty());
    // Ten tag monitor columns, all visible.
    QCOMPARE(s.tagMonitorVisibleColumns.size(), 10);
    QVERIFY(!s.tagMonitorVisibleColumns.values().contains(false));
    // The MQTT export is off; its topics would start with the project name.
    QVERIFY(s.mqttHost.isEmpty());
    QCOMPARE(s.mqttPort, 1883);
    QCOMPARE(s.mqttPrefix, QStringLiteral("fresh_%1").arg(type));
    QVERIFY(s.mqttUser.isEmpty() && s.mqttPassword.isEmpty() && s.mqttCaFile.isEmpty());
    QCOMPARE(s.mqttConnections, 1);
    // Reading creates no file.
    QVERIFY(!QFile::exists(ServerSettings::filePath(QStringLiteral("fresh_%1").arg(type))));
}

void tst_Settings::roundTrip()
{
    // defaults builds the values in memory without reading any file.
    ServerSettings s = ServerSettings::defaults(DB_PGSQL);
    // The geometry includes a zero byte, so the round trip shows binary data survives whole.
    s.windowGeometry = QByteArray("\x01\x02\x00\x03", 4);
    s.serverAdr = QStringLiteral("db.plant");
    s.dbPassword = QStringLiteral("s3cret");
    s.port = 4455;
    s.isLoggingDisconnections = false;
    s.smtpHost = QStringLiteral("mail.plant");
    s.smtpMailDelay = 60;
    s.smtpCaFile = QStringLiteral("/etc/plant/mail-ca.pem");
    s.smtpTls = QStringLiteral("starttls");
    s.tagMonitorVisibleColumns[4] = false;
    s.serverMode = QStringLiteral("BACKUP");
    s.heartbeatMs = 2000;
    s.redundancyCaFile = QStringLiteral("primary-ca.pem");
    s.listenAddress = QStringLiteral("127.0.0.3");
    s.securityWhitelisting = true;
    s.driversRestartOnExit = false;
    s.mqttHost = QStringLiteral("broker.plant");
    s.mqttPort = 8883;
    s.mqttPrefix = QStringLiteral("site/plant");
    s.mqttPassword = QStringLiteral("mq");
    s.mqttCaFile = QStringLiteral("/etc/ca.crt");
    s.mqttConnections = 6;
    QString error;
    QVERIFY2(s.save(QStringLiteral("roundtrip"), DB_PGSQL, QStringLiteral("roundtrip"), &error),
        qPrintable(error));

    const ServerSettings r = ServerSettings::load(QStringLiteral("roundtrip"), DB_PGSQL);
    // Passwords inside: readable by the owner only.
    QCOMPARE(QFileInfo(ServerSettings::filePath(QStringLiteral("roundtrip"))).permissions()
            & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
        QFileDevice::Permissions());
    // Every field changed above must come back unchanged through the file.
    QCOMPARE(r.windowGeometry, s.windowGeometry);
    QCOMPARE(r.serverAdr, s.serverAdr);
    QCOMPARE(r.dbPassword, s.dbPassword);
    QCOMPARE(r.port, 4455);
    QVERIFY(!r.isLoggingDisconnections);
    QCOMPARE(r.smtpHost, s.smtpHost);
    QCOMPARE(r.smtpMailDelay, 60);
    QCOMPARE(r.smtpCaFile, s.smtpCaFile);
    QCOMPARE(r.smtpTls, s.smtpTls);
    QCOMPARE(r.tagMonitorVisibleColumns.value(4), false);
    QCOMPARE(r.tagMonitorVisibleColumns.value(5), true);
    QVERIFY(r.isBackup());
    QCOMPARE(r.heartbeatMs, 2000);
    QCOMPARE(r.redundancyCaFile, QStringLiteral("primary-ca.pem"));
    QCOMPARE(r.listenAddress, QStringLiteral("127.0.0.3"));
    QVERIFY(r.securityWhitelisting);
    QVERIFY(!r.driversRestartOnExit);
    QCOMPARE(r.mqttHost, s.mqttHost);
    QCOMPARE(r.mqttPort, 8883);
    QCOMPARE(r.mqttPrefix, s.mqttPrefix);
    QCOMPARE(r.mqttPassword, s.mqttPassword);
    QCOMPARE(r.mqttCaFile, s.mqttCaFile);
    QCOMPARE(r.mqttConnections, 6);

    // Groups are stored as plain keys; type and name are written for
    // information only.
    QSettings raw(ServerSettings::filePath(QStringLiteral("roundtrip")), QSettings::IniFormat);
    QCOMPARE(raw.value(QStringLiteral("Login/ServerAdr")).toString(), QStringLiteral("db.plant"));
    // DB_PGSQL is written as 1, the same value ProjectConfig reads as DB_TYPE for PostgreSQL.
    QCOMPARE(raw.value(QStringLiteral("Login/DBType")).toString(), QStringLiteral("1"));
    QCOMPARE(raw.value(QStringLiteral("Login/DbName")).toString(), QStringLiteral("roundtrip"));
    QCOMPARE(raw.value(QStringLiteral("Connection/Port")).toInt(), 4455);
    QCOMPARE(raw.value(QStringLiteral("Connection/ListenAddress")).toString(),
        QStringLiteral("127.0.0.3"));
    QCOMPARE(raw.value(QStringLiteral("REDUNDANCY/HeartbeatMs")).toInt(), 2000);
    QCOMPARE(raw.value(QStringLiteral("REDUNDANCY/CaFile")).toString(),
        QStringLiteral("primary-ca.pem"));
    QCOMPARE(
        raw.value(QStringLiteral("MqttExport/Host")).toString(), QStringLiteral("broker.plant"));
}

void tst_Settings::projectsAreSeparate()
{
    ServerSettings a = ServerSettings::defaults(DB_PGSQL);
    a.serverAdr = QStringLiteral("alpha-db");
    a.port = 5001;
    a.primaryIp = QStringLiteral("10.0.0.1");
    QVERIFY(a.save(QStringLiteral("alpha"), DB_PGSQL, QStringLiteral("alpha")));
    ServerSettings b = ServerSettings::defaults(DB_ORACLE);
    b.serverAdr = QStringLiteral("beta-db");
    b.port = 5002;
    // Two projects with different database types are saved side by side.
    QVERIFY(b.save(QStringLiteral("beta"), DB_ORACLE, QStringLiteral("beta")));

    QVERIFY(ServerSettings::filePath(QStringLiteral("alpha"))
        != ServerSettings::filePath(QStringLiteral("beta")));
    // A name from a hand-edited file stays inside the settings directory.
    const QString dir = QFileInfo(ServerSettings::filePath(QStringLiteral("alpha"))).absolutePath();
    // Names with parent steps, backslashes or a leading dot all resolve into the same directory as
    // a plain name.
    for (const QString &name :
        {QStringLiteral("../../evil"), QStringLiteral("..\\x"), QStringLiteral(".hidden")})
        QCOMPARE(QFileInfo(ServerSettings::filePath(name)).absolutePath(), dir);

    const ServerSettings ra = ServerSettings::load(QStringLiteral("alpha"), DB_PGSQL);
    const ServerSettings rb = ServerSettings::load(QStringLiteral("beta"), DB_ORACLE);
    QCOMPARE(ra.serverAdr, QStringLiteral("alpha-db"));
    QCOMPARE(ra.port, 5001);
    QCOMPARE(ra.primaryIp, QStringLiteral("10.0.0.1"));
    QCOMPARE(rb.serverAdr, QStringLiteral("beta-db"));
    QCOMPARE(rb.port, 5002);
    // beta never set primaryIp, so it keeps the default, and its Oracle user and port survive the
    // save.
    QCOMPARE(rb.primaryIp, QStringLiteral("127.0.0.1"));
    QCOMPARE(rb.dbUserName, QStringLiteral("system"));
    QCOMPARE(rb.dbServerPort, 1521);
}

void tst_Settings::handEditedTagMonitorColumns()
{
    const QString path = ServerSettings::filePath(QStringLiteral("edited"));
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Written by hand as a QSettings array naming only columns 2 and 5; the load must hide just
    // those and keep the other eight visible.
    file.write("[TagMonitor.VisibleColumns]\n3\\2=false\n6\\5=false\nsize=10\n");
    file.close();

    const ServerSettings s = ServerSettings::load(QStringLiteral("edited"), DB_SQLITE);
    for (int i = 0; i < 10; ++i)
        QCOMPARE(s.tagMonitorVisibleColumns.value(i), i != 2 && i != 5);
}

void tst_Settings::saveRefusesNoProject()
{
    QString error;
    // A save with an empty project name fails and fills the error text.
    QVERIFY(!ServerSettings().save(QString(), DB_SQLITE, QString(), &error));
    QVERIFY(!error.isEmpty());
}

void tst_Settings::saveReportsUnwritableFile()
{
    // A directory where the file should be: unwritable even for root.
    const QString path = ServerSettings::filePath(QStringLiteral("readonly"));
    // A directory is created at the settings file's own path, so opening it for writing fails
    // whatever the permissions, and the error names that path.
    QVERIFY(QDir().mkpath(path));
    QString error;
    QVERIFY(!ServerSettings().save(QStringLiteral("readonly"), DB_SQLITE, QString(), &error));
    QVERIFY(error.contains(path));
}

void tst_Settings::languageAndChosenFile()
{
    // The language is en until one is saved.
    QCOMPARE(AppSettings::language(), QStringLiteral("en"));
    QVERIFY(AppSettings::setLanguage(QStringLiteral("tr")));
    QCOMPARE(AppSettings::language(), QStringLiteral("tr"));
    // setLanguage writes Other/Language to a locale settings file under the configuration home,
    // separate from any project's file.
    QSettings raw(
        m_home.filePath(QStringLiteral("QUORVANE/LocaleSettings.ini")), QSettings::IniFormat);
    QCOMPARE(raw.value(QStringLiteral("Other/Language")).toString(), QStringLiteral("tr"));

    // No file is chosen at first.
    QVERIFY(AppSettings::chosenConfFile().isEmpty());
    QVERIFY(AppSettings::setChosenConfFile(QStringLiteral("/srv/x/QuorvaneScada.ini")));
    QCOMPARE(AppSettings::chosenConfFile(), QStringLiteral("/srv/x/QuorvaneScada.ini"));
    QVERIFY(AppSettings::setChosenConfFile(QString())); // a cancelled dialog clears it
    QVERIFY(AppSettings::chosenConfFile().isEmpty());
}

void tst_Settings::listenAddress_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    // Host and port must both be present. IPv6 hosts need brackets, which are stripped;
    // surrounding spaces are trimmed; the port must lie in 1 to 65535.
    QTest::newRow("IPv4") << "127.0.0.1:9477" << true << "127.0.0.1" << 9477;
    QTest::newRow("IPv6 in brackets") << "[::1]:9477" << true << "::1" << 9477;
    QTest::newRow("name, spaces around") << " localhost:80 " << true << "localhost" << 80;
    QTest::newRow("empty") << "" << false << "" << 0;
    QTest::newRow("no port") << "127.0.0.1" << false << "" << 0;
    QTest::newRow("no host") << ":9477" << false << "" << 0;
    QTest::newRow("port 0") << "127.0.0.1:0" << false << "" << 0;
    QTest::newRow("port too big") << "127.0.0.1:65536" << false << "" << 0;
    QTest::newRow("IPv6 without brackets") << "::1:9477" << false << "" << 0;
    QTest::newRow("bracket not closed") << "[::1:9477" << false << "" << 0;
}

void tst_Settings::listenAddress()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(QString, host);
    QFETCH(int, port);
    QString parsedHost;
    int parsedPort = 0;
    QCOMPARE(ServerSettings::parseListenAddress(text, &parsedHost, &parsedPort), valid);
    // Outputs are compared only for valid text.
    if (valid) {
        QCOMPARE(parsedHost, host);
        QCOMPARE(parsedPort, port);
    }
}

// The unit's ZD_METRICS_LISTEN turns the metrics on for a project that has
// no value of its own; a value set in the project, empty too, wins.
void tst_Settings::metricsInstallationDefault()
{
    const QString name = QStringLiteral("metricsdefault");
    // Set before the first load, while this project has no file yet.
    qputenv("ZD_METRICS_LISTEN", "127.0.0.1:9477");
    ServerSettings s = ServerSettings::load(name, DB_SQLITE);
    QCOMPARE(s.metricsListen, QStringLiteral("127.0.0.1:9477"));
    // What zd-project create saves before anyone set the key.
    ServerSettings fresh = ServerSettings::defaults(DB_SQLITE);
    // Saving untouched defaults leaves metricsListenSet false, so after reload the environment
    // still supplies the address.
    QVERIFY(fresh.save(name, DB_SQLITE, name));
    QCOMPARE(ServerSettings::load(name, DB_SQLITE).metricsListen, QStringLiteral("127.0.0.1:9477"));
    // Switched off in the project.
    s.metricsListen.clear();
    // An empty value with the flag set records an explicit off, which outlives the environment
    // value.
    s.metricsListenSet = true;
    QVERIFY(s.save(name, DB_SQLITE, name));
    s = ServerSettings::load(name, DB_SQLITE);
    QVERIFY(s.metricsListen.isEmpty());
    QVERIFY(s.metricsListenSet);
    // Unset here so later loads see no installation default; a project with no file then has
    // metrics off.
    qunsetenv("ZD_METRICS_LISTEN");
    QVERIFY(ServerSettings::load(QStringLiteral("other"), DB_SQLITE).metricsListen.isEmpty());
}

// The Debian unit's ZD_LOCALOPS_LOGIN=false switches the password-less
// local login off for a project that has no value of its own; a value set
// in the project wins, and the environment's is never saved.
void tst_Settings::localOpsLoginInstallationDefault()
{
    const QString name = QStringLiteral("localopsdefault");
    // Without the environment variable, the local login is on.
    QVERIFY(ServerSettings::load(name, DB_SQLITE).localOpsLogin);
    qputenv("ZD_LOCALOPS_LOGIN", "false");
    ServerSettings s = ServerSettings::load(name, DB_SQLITE);
    QVERIFY(!s.localOpsLogin);
    // The save happens while the environment says false; once it is unset, the reload is true
    // again, so the environment's value was not written to the file.
    QVERIFY(s.save(name, DB_SQLITE, name));
    qunsetenv("ZD_LOCALOPS_LOGIN");
    QVERIFY(ServerSettings::load(name, DB_SQLITE).localOpsLogin);

    qputenv("ZD_LOCALOPS_LOGIN", "false");
    // An explicit true with the Set flag wins over the environment's false.
    s.localOpsLogin = true;
    s.localOpsLoginSet = true;
    QVERIFY(s.save(name, DB_SQLITE, name));
    QVERIFY(ServerSettings::load(name, DB_SQLITE).localOpsLogin);
    // Unset so later tests start without it.
    qunsetenv("ZD_LOCALOPS_LOGIN");
}

QTEST_GUILESS_MAIN(tst_Settings)
#include "tst_settings.moc"
