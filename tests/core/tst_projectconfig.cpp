/*
 * Checks ProjectConfig in two steps. locate turns command-line arguments, an install root and a
 * previously chosen file into the configuration path, default directory, auto-start flag and an
 * optional watchdog id. read then loads an INI file, fills unset keys with defaults and derives
 * the project and database names. The locate cases are table-driven with one fixed install root.
 * The read cases first write INI files into a temporary directory, then check the derived values
 * and that reading writes nothing back.
 */
#include "core/app/projectconfig.h"

#include <QtTest>

class tst_ProjectConfig : public QObject {
    Q_OBJECT
private slots:
    void locate_data();
    void locate();
    void readKeysAndDefaults();
    void readMissingFile();
    void sqliteNameFollowsDefaultDir();
};

void tst_ProjectConfig::locate_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("defaultDir");
    QTest::addColumn<bool>("autoStart");
    QTest::addColumn<int>("watchdogId");

    // The default directory is the install root plus project/, ending in a separator; the default
    // file sits inside it.
    const QString def = QStringLiteral("/opt/zd/project/");
    const QString defFile = def + QStringLiteral("QuorvaneScada.ini");
    // With no arguments, a chosen file replaces the default one. -headless alone keeps it, but any
    // other argument, -start included, drops it and falls back to the default file.
    QTest::newRow("no arguments") << QStringList() << QString() << defFile << def << false << -1;
    QTest::newRow("no arguments, chosen file")
        << QStringList() << QStringLiteral("/srv/a/x.ini") << QStringLiteral("/srv/a/x.ini") << def
        << false << -1;
    QTest::newRow("headless alone keeps the chosen file")
        << QStringList {QStringLiteral("-headless")} << QStringLiteral("/srv/a/x.ini")
        << QStringLiteral("/srv/a/x.ini") << def << false << -1;
    QTest::newRow("any argument ignores the chosen file")
        << QStringList {QStringLiteral("-start")} << QStringLiteral("/srv/a/x.ini") << defFile
        << def << true << -1;
    // -dir takes the next argument as the directory and adds a trailing separator when it is
    // missing. The file then lives in that directory.
    QTest::newRow("dir without trailing separator")
        << QStringList {QStringLiteral("-dir"), QStringLiteral("/srv/plant")} << QString()
        << QStringLiteral("/srv/plant/QuorvaneScada.ini") << QStringLiteral("/srv/plant/") << false
        << -1;
    QTest::newRow("dir with trailing separator")
        << QStringList {QStringLiteral("-dir"), QStringLiteral("/srv/plant/")} << QString()
        << QStringLiteral("/srv/plant/QuorvaneScada.ini") << QStringLiteral("/srv/plant/") << false
        << -1;
    // -dir is ignored when it is last, or when the next argument is an option; that option is
    // still parsed, so -start sets auto-start. When -dir is repeated, the last one wins.
    QTest::newRow("dir as last argument is ignored")
        << QStringList {QStringLiteral("-start"), QStringLiteral("-dir")} << QString() << defFile
        << def << true << -1;
    QTest::newRow("dir followed by an option takes no path")
        << QStringList {QStringLiteral("-dir"), QStringLiteral("-start")} << QString() << defFile
        << def << true << -1;
    QTest::newRow("last dir wins") << QStringList {QStringLiteral("-dir"), QStringLiteral("/a"),
        QStringLiteral("-dir"), QStringLiteral("/b")}
                                   << QString() << QStringLiteral("/b/QuorvaneScada.ini")
                                   << QStringLiteral("/b/") << false << -1;
    // -uid sets the watchdog id only when followed by a number; otherwise no id is set.
    QTest::newRow("uid number") << QStringList {QStringLiteral("-uid"), QStringLiteral("4242")}
                                << QString() << defFile << def << false << 4242;
    QTest::newRow("uid not a number") << QStringList {QStringLiteral("-uid"), QStringLiteral("abc")}
                                      << QString() << defFile << def << false << -1;
    QTest::newRow("uid last") << QStringList {QStringLiteral("-uid")} << QString() << defFile << def
                              << false << -1;
}

void tst_ProjectConfig::locate()
{
    QFETCH(QStringList, args);
    QFETCH(QString, chosen);
    QFETCH(QString, file);
    QFETCH(QString, defaultDir);
    QFETCH(bool, autoStart);
    QFETCH(int, watchdogId);

    const ConfigLocation loc = ProjectConfig::locate(args, QStringLiteral("/opt/zd"), chosen);
    QCOMPARE(loc.filePath, file);
    QCOMPARE(loc.defaultDir, defaultDir);
    QCOMPARE(loc.autoStart, autoStart);
    // An unset watchdog id is compared as -1, matching the table.
    QCOMPARE(loc.hasWatchdogId ? loc.watchdogId : -1, watchdogId);
}

void tst_ProjectConfig::readKeysAndDefaults()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("QuorvaneScada.ini"));
    {
        QSettings ini(path, QSettings::IniFormat);
        ini.setValue(QStringLiteral("EkranSize/Debug"), QStringLiteral("1"));
        ini.setValue(QStringLiteral("EtiketDosyasi/EtiketFile"), QStringLiteral("WaterWorks.tcf"));
        ini.setValue(QStringLiteral("Proje/DB_TYPE"), 1);
        ini.setValue(QStringLiteral("Proje/EnableAutoClean"), true);
        ini.setValue(QStringLiteral("Proje/AutoCleanRunTime"), QStringLiteral("03:30:00"));
        ini.setValue(QStringLiteral("Proje/ClientCfaultTimeout"), QStringLiteral("45"));
    }
    ProjectConfig c;
    // The second argument is the default directory, given here with a trailing separator.
    QVERIFY(c.read(path, dir.path() + QLatin1Char('/')));
    QCOMPARE(c.debugLevel, 1);
    // Name from the tag file without ".tcf", lower-cased.
    QCOMPARE(c.projectName, QStringLiteral("waterworks"));
    // DB_TYPE 1 selects DB_PGSQL, whose database name is the project name itself.
    QCOMPARE(c.dbType, DB_PGSQL);
    QCOMPARE(c.databaseName, QStringLiteral("waterworks"));
    QCOMPARE(c.projectDir, QFileInfo(path).absolutePath());
    // The temporary directory is the configuration file's directory plus /tmp/.
    QCOMPARE(c.tempDir, QFileInfo(path).absolutePath() + QStringLiteral("/tmp/"));
    QVERIFY(c.enableAutoClean);
    QCOMPARE(c.autoCleanRunTime, QTime(3, 30));
    // Keys left out get defaults: clean after 7, tag logs not cleaned, and client keys not in the
    // file take their defaults, while given ones such as the timeout are read as written.
    QCOMPARE(c.autoCleanOlderThan, 7);
    QVERIFY(!c.cleanTagLogs);
    QCOMPARE(c.clientSettings.value(QStringLiteral("ClientCfaultTimeout")).toInt(), 45);
    QCOMPARE(c.clientSettings.value(QStringLiteral("ClientCfaultBgColor")).toString(),
        QStringLiteral("#FF0000"));
    QCOMPARE(c.clientSettings.value(QStringLiteral("DisablePageSelector")).toBool(), false);

    // Missing keys are not written back.
    QSettings ini(path, QSettings::IniFormat);
    QVERIFY(!ini.contains(QStringLiteral("Proje/PROJECT_NAME")));
}

void tst_ProjectConfig::readMissingFile()
{
    QTemporaryDir dir;
    ProjectConfig c;
    // read returns false for a missing file and for a path that is a directory.
    QVERIFY(!c.read(dir.filePath(QStringLiteral("QuorvaneScada.ini")), dir.path()));
    QVERIFY(!c.read(dir.path(), dir.path())); // a directory is no configuration file
}

void tst_ProjectConfig::sqliteNameFollowsDefaultDir()
{
    // A file outside the default directory keeps its database in the
    // default directory.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("elsewhere.ini"));
    {
        QSettings ini(path, QSettings::IniFormat);
        ini.setValue(QStringLiteral("Proje/PROJECT_NAME"), QStringLiteral("MixedCase"));
    }
    ProjectConfig c;
    QVERIFY(c.read(path, QStringLiteral("/opt/zd/project/")));
    QCOMPARE(c.dbType, DB_SQLITE);
    // The name is lower-cased and given .db, so MixedCase becomes mixedcase.db under the default
    // directory passed to read.
    QCOMPARE(c.databaseName, QStringLiteral("/opt/zd/project/mixedcase.db"));
}

QTEST_GUILESS_MAIN(tst_ProjectConfig)
#include "tst_projectconfig.moc"
