// End-to-end tests of the zd-project tool: the real program on temporary
// project directories, with its settings in a temporary home.

#include "core/settings/serversettings.h"
#include "db/projectdatabase.h"
#include "db/security/passwordhash.h"
#include "projectfiles/projectarchive.h"
#include "projectfiles/recordcompare.h"
#include "projectfiles/scafileprocessor.h"
#include "projectfiles/tgchfileprocessor.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace RecordCompare;

namespace {

// Result of one tool run: exit code, or -1 after a crash or a timeout, and the decoded stdout and
// stderr.
struct Run {
    int exitCode = -1;
    QString out;
    QString err;
};

// Empty when ZD_PG_HOST is unset, which makes skipBackend skip the postgresql rows.
QString pgHost()
{
    return qEnvironmentVariable("ZD_PG_HOST");
}

int pgPort()
{
    // qEnvironmentVariableIntValue gives 0 when the variable is unset or not a number, and
    // skipBackend takes 0 as no cluster.
    return qEnvironmentVariableIntValue("ZD_PG_PORT");
}

} // namespace

// Runs the built zd-project program as a subprocess on fresh projects under m_work and checks its
// output, exit codes, the files it writes and that failed commands leave files untouched.
class tst_ZdProject : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;
    // Holds project directories and input and output files; QTemporaryDir deletes it with the test
    // object.
    QTemporaryDir m_work;
    // Counter that keeps project names unique within one run, combined with the process id.
    int m_projects = 0;

    // HOME and XDG_CONFIG_HOME point into m_home, so the tool's settings land in the temporary
    // home; after 120 seconds the process is killed and the run reports -1 with a message.
    Run zd(const QStringList &args)
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), m_home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath(QStringLiteral("config")));
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(ZD_BIN_DIR "/zd-project"), args);
        Run r;
        if (!p.waitForFinished(120000)) {
            p.kill();
            p.waitForFinished();
            r.err = QStringLiteral("zd-project did not finish");
            return r;
        }
        // A crash counts as -1 whatever exitCode holds.
        r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.out = QString::fromUtf8(p.readAllStandardOutput());
        r.err = QString::fromUtf8(p.readAllStandardError());
        return r;
    }

    QString path(const QString &name) const { return m_work.filePath(name); }

    // A new project of the backend; its directory and name are returned.
    bool createProject(const QString &backend, QString *dir, QString *name)
    {
        *name
            = QStringLiteral("zdp%1_%2").arg(QCoreApplication::applicationPid()).arg(++m_projects);
        *dir = path(*name);
        // Without --db the project is SQLite, as roundTrip's check for the .db file shows; for
        // postgresql the cluster login goes on the command line.
        QStringList args {QStringLiteral("create"), *dir, QStringLiteral("--name"), *name};
        if (backend == QLatin1String("postgresql")) {
            args << QStringLiteral("--db") << QStringLiteral("postgresql")
                 << QStringLiteral("--host") << pgHost() << QStringLiteral("--port")
                 << QString::number(pgPort()) << QStringLiteral("--user")
                 << QStringLiteral("postgres");
        }
        const Run r = zd(args);
        // The tool's stderr is logged only on failure, so a failed create is explained in the test
        // output.
        if (r.exitCode != 0)
            qWarning().noquote() << r.err;
        return r.exitCode == 0;
    }

    static bool skipBackend(const QString &backend)
    {
        // Only postgresql rows can be skipped: when the host is missing or the port is not
        // positive.
        return backend == QLatin1String("postgresql") && (pgHost().isEmpty() || pgPort() <= 0);
    }

    // Fingerprint of everything a failed command must leave alone.
    static QByteArray fingerprint(const QString &dir)
    {
        // SHA-1 over the sorted paths and contents; a directory that does not exist hashes to the
        // fixed word absent, so creating it later changes the fingerprint.
        QCryptographicHash hash(QCryptographicHash::Sha1);
        if (!QFileInfo::exists(dir))
            return "absent";
        QDirIterator it(dir, QDir::Files, QDirIterator::Subdirectories);
        QStringList files;
        while (it.hasNext())
            files << it.next();
        // Sorting makes the hash independent of the order the iterator walks the directory.
        files.sort();
        for (const QString &file : files) {
            // SQLite's write-ahead files come and go with every connection.
            if (file.endsWith(QLatin1String("-wal")) || file.endsWith(QLatin1String("-shm")))
                continue;
            // The path is hashed too, so renaming a file or adding an empty one changes the
            // fingerprint.
            hash.addData(file.toUtf8());
            QFile f(file);
            // A file that cannot be opened adds only its path.
            if (f.open(QIODevice::ReadOnly))
                hash.addData(f.readAll());
        }
        return hash.result().toHex();
    }

    // A definition file with two channels, three tags and two alarms.
    static void writeDefinitions(const QString &file, int idBase)
    {
        FileDataTree tree;
        // The first channel is a full sample; the second is default-constructed except for id and
        // name, so unset fields are written and read back too.
        tree.channels << new pKanalDef_t(sampleChannel(idBase + 1, QStringLiteral("North")));
        tree.channels << new pKanalDef_t();
        tree.channels.last()->kanal_id = idBase + 2;
        tree.channels.last()->kanal_name = QStringLiteral("South");
        for (int i = 0; i < 3; ++i) {
            // i % 2 alternates channels: with idBase 0, tags 10 and 12 go to channel 1 (North) and
            // tag 11 to channel 2 (South).
            const int channel = idBase + 1 + i % 2;
            tree.tags << new pEtiketDef_t(sampleTag(idBase + 10 + i, channel,
                channel == idBase + 1 ? QStringLiteral("North") : QStringLiteral("South")));
        }
        // The last tag has no filter, NaN reference values and an empty macro, so a round trip
        // must carry these as well as the filled fields.
        tree.tags.last()->filtertype = NoFilter;
        tree.tags.last()->refval1 = tree.tags.last()->refval2 = std::nan("");
        tree.tags.last()->macro.clear();
        for (int i = 0; i < 2; ++i) {
            // With idBase 0, alarm 20 watches tag 10 in class Process and alarm 21 tag 11 in class
            // General.
            auto *a = new pAlarmItem_t(sampleAlarm(idBase + 20 + i, idBase + 10 + i,
                i ? QStringLiteral("General") : QStringLiteral("Process")));
            a->state = 0; // runtime state, not a definition
            tree.alarms << a;
        }
        QVERIFY(TgchFileProcessor::writeToFile(&tree, file));
    }

    // One value of a query on the project database of a backend.
    QVariant scalar(
        const QString &backend, const QString &dir, const QString &name, const QString &sql)
    {
        const bool pg = backend == QLatin1String("postgresql");
        // PostgreSQL projects are opened by the lowercased project name, SQLite ones by the file
        // named after the project inside its directory.
        ProjectDatabase db(pg ? DB_PGSQL : DB_SQLITE, QStringLiteral("check"));
        LoginData login;
        login.dbType = pg ? DB_PGSQL : DB_SQLITE;
        login.dbName = pg ? name.toLower() : dir + "/" + name + ".db";
        login.host = pgHost();
        login.port = pgPort();
        login.userName = QStringLiteral("postgres");
        db.setLoginInfo(login);
        if (!db.connectOnlyDataBase())
            return QVariant();
        const QVariant v = db.queryCustomCommand(sql);
        db.disconnectDataBase();
        return v;
    }

    // The SQLite database of a project made by createProject.
    static bool openSqlite(ProjectDatabase &db, const QString &dir, const QString &name)
    {
        LoginData login;
        login.dbType = DB_SQLITE;
        login.dbName = dir + "/" + name + ".db";
        db.setLoginInfo(login);
        return db.connectOnlyDataBase();
    }

    static bool writeFile(const QString &file, const QByteArray &bytes)
    {
        QFile f(file);
        // True only when the file opened and every byte was written.
        return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
    }

    static QByteArray readFile(const QString &file)
    {
        QFile f(file);
        // A file that cannot be opened reads as an empty array.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private slots:
    void initTestCase()
    {
        // Stops every case early when a temporary directory could not be made or the tool is
        // missing from ZD_BIN_DIR.
        QVERIFY(m_home.isValid() && m_work.isValid());
        QVERIFY(QFileInfo(QStringLiteral(ZD_BIN_DIR "/zd-project")).isExecutable());
        // The settings read back in this process use the same home.
        qputenv("HOME", m_home.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", m_home.filePath(QStringLiteral("config")).toUtf8());
    }

    void roundTrip_data()
    {
        QTest::addColumn<QString>("backend");
        QTest::newRow("sqlite") << QStringLiteral("sqlite");
        QTest::newRow("postgresql") << QStringLiteral("postgresql");
    }
    void roundTrip()
    {
        QFETCH(QString, backend);
        if (skipBackend(backend))
            QSKIP("no PostgreSQL cluster (ZD_PG_HOST/ZD_PG_PORT)");

        QString dirA, nameA, dirB, nameB;
        QVERIFY(createProject(backend, &dirA, &nameA));
        if (backend == QLatin1String("sqlite")) {
            // A SQLite project holds its database file, named after the project, and a settings
            // file inside its directory.
            QVERIFY(QFileInfo::exists(dirA + "/" + nameA + ".db"));
            QVERIFY(QFileInfo::exists(dirA + "/QuorvaneScada.ini"));
        }
        const QString source = path(nameA + "-source.xml");
        // idBase 100 gives channels 101 and 102, tags 110 to 112 and alarms 120 and 121.
        writeDefinitions(source, 100);

        Run r = zd({"import", dirA, source});
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        QVERIFY2(r.out.contains("added 2 channels, 3 tags, 2 alarms"), qPrintable(r.out));

        const QString exported = path(nameA + "-export.xml");
        r = zd({"export", dirA, exported});
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        QVERIFY2(r.out.contains("wrote 2 channels, 3 tags, 2 alarms"), qPrintable(r.out));

        // What went in comes out, record by record.
        const std::unique_ptr<FileDataTree> in(TgchFileProcessor::loadFileData(source));
        // The unique_ptrs own the loaded trees; records are compared index by index, so export
        // must keep the order of the imported file.
        const std::unique_ptr<FileDataTree> out(TgchFileProcessor::loadFileData(exported));
        QCOMPARE(out->channels.size(), in->channels.size());
        QCOMPARE(out->tags.size(), in->tags.size());
        QCOMPARE(out->alarms.size(), in->alarms.size());
        for (int i = 0; i < in->channels.size(); ++i)
            QCOMPARE(channelDiff(*out->channels.at(i), *in->channels.at(i)), QString());
        for (int i = 0; i < in->tags.size(); ++i)
            QCOMPARE(tagDiff(*out->tags.at(i), *in->tags.at(i)), QString());
        for (int i = 0; i < in->alarms.size(); ++i)
            QCOMPARE(alarmDiff(*out->alarms.at(i), *in->alarms.at(i)), QString());

        // Into a new project and out again: the same file.
        QVERIFY(createProject(backend, &dirB, &nameB));
        // Importing the export into a second project and exporting again must give the same bytes,
        // so the written form is stable.
        r = zd({"import", dirB, exported});
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        const QString again = path(nameB + "-export.xml");
        r = zd({"export", dirB, again});
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        QFile a(exported), b(again);
        QVERIFY(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
        QCOMPARE(b.readAll(), a.readAll());

        // The same definitions a second time collide, and nothing is added.
        const QByteArray before = fingerprint(dirB);
        r = zd({"import", dirB, exported});
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains("already used"), qPrintable(r.err));
        // Only SQLite keeps its data inside the project directory, so the file check says nothing
        // for postgresql.
        if (backend == QLatin1String("sqlite"))
            QCOMPARE(fingerprint(dirB), before);
    }

    // Reuses roundTrip's backend rows.
    void absentValuesSurviveARoundTrip_data() { roundTrip_data(); }
    void absentValuesSurviveARoundTrip()
    {
        QFETCH(QString, backend);
        if (skipBackend(backend))
            QSKIP("no PostgreSQL cluster (ZD_PG_HOST/ZD_PG_PORT)");
        QString dirA, nameA, dirB, nameB;
        QVERIFY(createProject(backend, &dirA, &nameA));
        QVERIFY(createProject(backend, &dirB, &nameB));

        // A channel without station and server address, a tag without device
        // and variable address, one with an empty device address.
        const QString source = path(nameA + "-absent.xml");
        QVERIFY(writeFile(source,
            "<CTDefinitions><ChannelList><Channel><Name>Line</Name><Id>3</Id><Enabled>1</Enabled>"
            "</Channel></ChannelList><TagList>"
            "<Tag><Name>Bare</Name><Id>30</Id><Kanal_Id>3</Kanal_Id><VariableType>6</VariableType>"
            "</Tag>"
            "<Tag><Name>Empty</Name><Id>31</Id><Kanal_Id>3</Kanal_Id><DeviceAddress/></Tag>"
            "</TagList></CTDefinitions>"));
        Run r = zd({"import", dirA, source});
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        const QString nullCount = QStringLiteral(
            "SELECT count(*) FROM tags WHERE tag_id IN (30, 31) AND deviceaddress IS NULL");
        // Of tags 30 and 31 only the one without the element is NULL, so an empty element stays an
        // empty string rather than NULL.
        QCOMPARE(scalar(backend, dirA, nameA, nullCount).toInt(), 1);

        const QString exportA = path(nameA + "-absent-export.xml");
        r = zd({"export", dirA, exportA});
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        const std::unique_ptr<FileDataTree> tree(TgchFileProcessor::loadFileData(exportA));
        QCOMPARE(tree->tags.size(), 2);
        // Null and empty must stay apart after export: isNull for the absent values, non-null but
        // empty for tag 31's device address.
        QVERIFY(tree->tags.at(0)->deviceaddress.isNull());
        QVERIFY(tree->tags.at(0)->variableaddress.isNull());
        QVERIFY(!tree->tags.at(1)->deviceaddress.isNull());
        QVERIFY(tree->tags.at(1)->deviceaddress.isEmpty());
        QVERIFY(tree->channels.at(1)->station.isNull());
        QVERIFY(tree->channels.at(1)->serverip.isNull());
        // The variable type given in the file comes back unchanged.
        QCOMPARE(tree->tags.at(0)->variabletype, 6);

        r = zd({"import", dirB, exportA});
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        const QString exportB = path(nameB + "-absent-export.xml");
        r = zd({"export", dirB, exportB});
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        // Importing the first export and exporting again gives the same bytes and the same single
        // NULL in the second database.
        QCOMPARE(readFile(exportB), readFile(exportA));
        QCOMPARE(scalar(backend, dirB, nameB, nullCount).toInt(), 1);
        QCOMPARE(scalar(backend, dirB, nameB,
                     "SELECT count(*) FROM channels WHERE kanal_id = 3 AND station IS NULL")
                     .toInt(),
            1);
    }

    // A definition whose only channel is the placeholder "None" (-1): no
    // channel id above 0 exists, and the id generators must still be usable.
    void importIntoNoneChannelOnly_data() { roundTrip_data(); }
    void importIntoNoneChannelOnly()
    {
        QFETCH(QString, backend);
        if (skipBackend(backend))
            QSKIP("no PostgreSQL cluster (ZD_PG_HOST/ZD_PG_PORT)");
        QString dir, name;
        QVERIFY(createProject(backend, &dir, &name));
        FileDataTree tree;
        // Tag 7 sits on channel -1 named None, and the tree holds no channel at all.
        tree.tags << new pEtiketDef_t(sampleTag(7, -1, QStringLiteral("None")));
        const QString file = path(name + "-none.xml");
        QVERIFY(TgchFileProcessor::writeToFile(&tree, file));

        const Run r = zd({"import", dir, file});
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        // The message uses the singular for one tag.
        QVERIFY2(r.out.contains("added 0 channels, 1 tag, 0 alarms"), qPrintable(r.out));

        // What is inserted next without an id gets one past what is there.
        const bool pg = backend == QLatin1String("postgresql");
        // Opened directly, not through the tool, so the insert calls can be handed records with id
        // 0.
        ProjectDatabase db(pg ? DB_PGSQL : DB_SQLITE, QStringLiteral("after-none"));
        LoginData login;
        login.dbType = pg ? DB_PGSQL : DB_SQLITE;
        login.dbName = pg ? name.toLower() : dir + "/" + name + ".db";
        login.host = pgHost();
        login.port = pgPort();
        login.userName = QStringLiteral("postgres");
        db.setLoginInfo(login);
        QVERIFY(db.connectOnlyDataBase());
        pKanalDef_t channel = sampleChannel(0, QStringLiteral("Later"));
        // The channel id returned must be positive although the only channel id seen was -1, and
        // the tag id must exceed the 7 already used.
        const int channelId = db.insertChannel(&channel);
        pEtiketDef_t tag = sampleTag(0, channelId, QStringLiteral("Later"));
        tag.tagname = QStringLiteral("later_tag");
        const int tagId = db.insertTag(&tag);
        db.disconnectDataBase();
        // Checked after disconnecting, so the connection is closed even when a check fails.
        QVERIFY2(channelId > 0, qPrintable(QString::number(channelId)));
        QVERIFY2(tagId > 7, qPrintable(QString::number(tagId)));
    }

    void pagesAndPack()
    {
        QString dir, name;
        QVERIFY(createProject(QStringLiteral("sqlite"), &dir, &name));
        writeDefinitions(path(name + "-defs.xml"), 0); // tags 10, 11, 12
        QCOMPARE(zd({"import", dir, path(name + "-defs.xml")}).exitCode, 0);
        // Create and import keep the archive current, so a server finds one
        // from its first start.
        {
            QVector<ProjectArchive::Entry> entries;
            QString error;
            // Right after import the archive holds exactly one entry, the definitions, with their
            // tag list.
            QVERIFY2(ProjectArchive::read(readFile(dir + "/project.zip"), &entries, &error),
                qPrintable(error));
            QCOMPARE(entries.size(), 1);
            QVERIFY(entries.at(0).data.contains("<TagList>"));
        }

        // No pages yet: nothing to list, nothing missing.
        Run r = zd({"pages", dir});
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        QVERIFY(r.out.contains("0 pages"));

        // Pages and components are files in the pages and components folders under the project.
        QVERIFY(QDir().mkpath(dir + "/pages"));
        QVERIFY(QDir().mkpath(dir + "/components"));
        // Component {pump} exists, the one the first page uses.
        QVERIFY(writeFile(dir + "/components/pump.comx",
            "<Component><Name>Pump</Name><Category>Process</Category><DefaultWidth>64</"
            "DefaultWidth>"
            "<DefaultHeight>64</DefaultHeight><Uid>{pump}</Uid><ImageList/></Component>"));
        // Page 1 uses tag 10 through a block label and tag 11 through a gauge, both defined, and
        // component {pump}.
        ScaFileData page;
        page.pageName = QStringLiteral("Main");
        page.pageId = 1;
        ScadaObjectLoadData_t block;
        block.uid = 1;
        block.componentUid = QStringLiteral("{pump}");
        block.tagIds[ScadaObjectLoadData_t::TagLabel] = 10;
        page.blocks << block;
        GaugeItemLoadData_t gauge;
        gauge.tagId = 11;
        page.gauges << gauge;
        QVERIFY(ScaFileProcessor::saveFileData(&page, dir + "/pages/main.sca"));
        // Page 2 uses tag 12 as a scroll tag, tag 77, which is not defined, as a chart series, and
        // component {valve}, which has no file; these make pages exit 1.
        ScaFileData other;
        other.pageId = 2;
        other.scrollTags << ScrollTag_t {12, QStringLiteral("Level")};
        RealTimeChartItemLoadData_t chart;
        chart.series << ChartSeries_t {77, 1, QStringLiteral("#FF0000")};
        other.charts << chart;
        // The copy already added to page 1 keeps {pump}; only page 2's block names {valve}.
        block.componentUid = QStringLiteral("{valve}");
        other.blocks << block;
        QVERIFY(ScaFileProcessor::saveFileData(&other, dir + "/pages/other.sca"));

        r = zd({"pages", dir});
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.out.contains("main.sca: page 1 \"Main\", 1920x1080"), qPrintable(r.out));
        // Each page lists its tags in ascending order, then lines for missing tags and missing
        // components.
        QVERIFY2(r.out.contains("  tags: 10 11\n"), qPrintable(r.out));
        QVERIFY2(r.out.contains("  missing tags: 77\n"), qPrintable(r.out));
        QVERIFY2(r.out.contains("  missing components: {valve}\n"), qPrintable(r.out));
        // Missing tags of all pages are also summed up on stderr.
        QVERIFY2(r.err.contains("tags the project does not have: 77"), qPrintable(r.err));

        r = zd({"pages", dir, "--json"});
        QCOMPARE(r.exitCode, 1);
        const QJsonObject doc = QJsonDocument::fromJson(r.out.toUtf8()).object();
        const QJsonArray pages = doc.value("pages").toArray();
        QCOMPARE(pages.size(), 2);
        // main.sca is expected first in the pages array.
        const QJsonObject main = pages.at(0).toObject();
        QCOMPARE(main.value("file").toString(), QStringLiteral("main.sca"));
        QCOMPARE(main.value("id").toInt(), 1);
        QCOMPARE(main.value("items").toObject().value("blocks").toInt(), 1);
        // total 2 counts page 1's block and gauge.
        QCOMPARE(main.value("items").toObject().value("total").toInt(), 2);
        QCOMPARE(main.value("components").toArray(), QJsonArray {"{pump}"});
        QCOMPARE(main.value("missingTags").toArray(), QJsonArray());
        // Missing tags of all pages are also collected at the top of the document.
        QCOMPARE(doc.value("missingTags").toArray(), QJsonArray {77});

        // A page that does not parse is named with line and column, and pack
        // refuses to replace the archive.
        QCOMPARE(zd({"pack", dir}).exitCode, 0);
        const QString archive = dir + "/project.zip";
        const QByteArray packed = readFile(archive);
        QVERIFY(!packed.isEmpty());
        const QByteArray good = readFile(dir + "/pages/other.sca");
        // Keeping only the first half of other.sca leaves unfinished XML.
        QVERIFY(writeFile(dir + "/pages/other.sca", good.left(good.size() / 2)));
        r = zd({"pages", dir});
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains("pages/other.sca: line "), qPrintable(r.err));
        r = zd({"pack", dir});
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains("other.sca does not parse: line "), qPrintable(r.err));
        // The refused pack must leave the archive exactly as the earlier pack wrote it.
        QCOMPARE(readFile(archive), packed);
        QVERIFY(QFile::remove(dir + "/pages/other.sca"));

        r = zd({"pages", dir});
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        r = zd({"pack", dir});
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        // The definitions entry is named after the lowercased project name with a .tcf extension.
        QVERIFY2(r.out.contains("1 page, 1 component, definitions " + name.toLower() + ".tcf"),
            qPrintable(r.out));
        // Exactly one file matches project.zip*, hidden ones included, so pack leaves no temporary
        // file beside the archive.
        QVERIFY(QDir(dir).entryList({"project.zip*"}, QDir::Files | QDir::Hidden).size() == 1);

        // The archive is what the server reads whole and sends to clients:
        // every project file byte for byte, and the project's definitions.
        QVector<ProjectArchive::Entry> entries;
        QString error;
        QVERIFY2(ProjectArchive::read(readFile(archive), &entries, &error), qPrintable(error));
        QStringList names;
        for (const ProjectArchive::Entry &e : entries)
            names << e.name;
        // Definitions come first, then components, then pages.
        QCOMPARE(names,
            (QStringList {name.toLower() + ".tcf", "components/pump.comx", "pages/main.sca"}));
        QCOMPARE(entries.at(1).data, readFile(dir + "/components/pump.comx"));
        QCOMPARE(entries.at(2).data, readFile(dir + "/pages/main.sca"));
        const QString exported = path(name + "-pack-export.xml");
        QCOMPARE(zd({"export", dir, exported}).exitCode, 0);
        // The definitions entry equals what export writes, byte for byte.
        QCOMPARE(entries.at(0).data, readFile(exported));
    }

    void csvImport()
    {
        QString dir, name;
        QVERIFY(createProject(QStringLiteral("sqlite"), &dir, &name));
        const QString defs = path(name + "-defs.xml");
        writeDefinitions(defs, 0);
        QCOMPARE(zd({"import", dir, defs}).exitCode, 0);

        const QString csv = path(name + ".csv");
        QFile f(csv);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Semicolon-separated rows with CRLF endings: a header, two data rows and a line without
        // any separator.
        f.write("No;Address;Name;Type\r\n1;40001;Pump.Run;LOGIC\r\n2;40002;Pump.Speed;FLOAT\r\n"
                "broken line\r\n");
        f.close();

        Run r = zd({"import", dir, csv});
        // Without --channel the command is refused with exit code 2 and names the option.
        QCOMPARE(r.exitCode, 2);
        QVERIFY(r.err.contains("--channel"));
        r = zd({"import", dir, csv, "--channel", "77"});
        QCOMPARE(r.exitCode, 2);
        QVERIFY(r.err.contains("no channel 77"));

        r = zd({"import", dir, csv, "--channel", "2", "--alternative"});
        // Four lines give three tags, so the line without separators is skipped without failing
        // the import.
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        // The header line has four fields too and becomes a tag of the defaults.
        QVERIFY2(r.out.contains("added 0 channels, 3 tags, 0 alarms"), qPrintable(r.out));

        const QString exported = path(name + "-csv.xml");
        QCOMPARE(zd({"export", dir, exported}).exitCode, 0);
        const std::unique_ptr<FileDataTree> tree(TgchFileProcessor::loadFileData(exported));
        // Three tags from the definitions plus three from the CSV; the last one is the CSV's
        // second data row.
        QCOMPARE(tree->tags.size(), 6);
        const pEtiketDef_t &speed = *tree->tags.at(5);
        QCOMPARE(speed.tagname, QStringLiteral("Pump.Speed"));
        QCOMPARE(speed.tag_id, 15); // 13, 14, 15 after the highest id of the project
        QCOMPARE(speed.kanal_id, 2);
        QCOMPARE(speed.KanalName, QStringLiteral("South"));
        QCOMPARE(speed.variabletype, int(Float32WordSwap));
        // The Address column becomes the variable address as text.
        QCOMPARE(speed.variableaddress, QStringLiteral("40002"));
    }

    void users()
    {
        QString dir, name;
        QVERIFY(createProject(QStringLiteral("sqlite"), &dir, &name));
        // A new user needs --password; the command is refused with exit code 2.
        Run r = zd({"user", dir, "op1"});
        QCOMPARE(r.exitCode, 2);
        QVERIFY(r.err.contains("--password"));

        // Rights given as hex 0x11 (17); the later update overwrites rights with 3 and groups with
        // 1 and sets the user inactive, while rights2, specialroles, email and mail keep their
        // first values.
        r = zd({"user", dir, "op1", "--password", "s3cret", "--rights", "0x11", "--rights2", "-1",
            "--groups", "6", "--specialroles", "1", "--email", "op1@example.com", "--mail", "on"});
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        QVERIFY(r.out.contains("added user op1"));
        r = zd({"user", dir, "op1", "--rights", "3", "--groups", "1", "--inactive"});
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        QVERIFY(r.out.contains("updated user op1"));
        // --mail refuses a word it does not know with exit code 2.
        r = zd({"user", dir, "op1", "--mail", "maybe"});
        QCOMPARE(r.exitCode, 2);

        ProjectDatabase db(DB_SQLITE, QStringLiteral("check"));
        QVERIFY(openSqlite(db, dir, name));
        // userList returns heap objects, deleted below with qDeleteAll.
        const QList<UserData_t *> list = db.userList();
        const UserData_t *op = nullptr;
        for (const UserData_t *u : list) {
            if (u->username == QLatin1String("op1"))
                op = u;
        }
        QVERIFY(op);
        // Stored as a hash, and kept when not given.
        QVERIFY(!op->password.contains(QLatin1String("s3cret")));
        // PasswordHash::verify checks the clear password against the stored hash.
        QVERIFY(PasswordHash::verify(QStringLiteral("s3cret"), op->password).match);
        QCOMPARE(op->rights, qint64(3));
        QCOMPARE(op->rights2, qint64(-1));
        QCOMPARE(op->groups, qint64(1));
        QCOMPARE(op->specialroles, 1);
        QCOMPARE(op->email, QStringLiteral("op1@example.com"));
        QCOMPARE(op->mailnotifications, true);
        QCOMPARE(op->active, false);
        QVERIFY(list.size() >= 2); // the default admin stays
        qDeleteAll(list);
        db.disconnectDataBase();
    }

    // A new project's admin has the password given, or a random one printed
    // once; the schema's default password never logs in.
    void adminPassword_data()
    {
        QTest::addColumn<QString>("given");
        QTest::newRow("--admin-password") << QStringLiteral("plant pw 1");
        QTest::newRow("random") << QString();
    }
    void adminPassword()
    {
        QFETCH(QString, given);
        // Created without createProject, so --admin-password can be added to the arguments.
        const QString name = QStringLiteral("adm%1").arg(++m_projects);
        const QString dir = path(name);
        QStringList args {"create", dir, "--name", name};
        if (!given.isEmpty())
            args << "--admin-password" << given;
        const Run r = zd(args);
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        QString password = given;
        // The printed password is the run of non-space characters after the label, ending at a
        // space.
        const QRegularExpression printed(QStringLiteral("password of user admin: (\\S+) "));
        const QRegularExpressionMatch m = printed.match(r.out);
        // A password is printed only when none was given.
        QCOMPARE(m.hasMatch(), given.isEmpty());
        if (given.isEmpty()) {
            password = m.captured(1);
            // A generated password has at least 16 characters.
            QVERIFY(password.size() >= 16);
        }

        ProjectDatabase db(DB_SQLITE, QStringLiteral("admin-check"));
        QVERIFY(openSqlite(db, dir, name));
        UserData_t request;
        request.username = QStringLiteral("admin");
        request.remoteIp = QStringLiteral("127.0.0.1");
        UserData_t user;
        QString reason;
        request.password = QStringLiteral("5e0b8d125fc4d07b31207bbe4e06f19f93d47eb9");
        QVERIFY(!db.checkLogin(request, &user, &reason));
        request.password = password;
        QVERIFY2(db.checkLogin(request, &user, &reason), qPrintable(reason));
        // The admin logs in with every rights bit set, which reads -1 as qint64.
        QCOMPARE(user.rights, qint64(-1));
        db.disconnectDataBase();

        // An explicitly empty --admin-password is a usage error with exit code 2, not a request
        // for a random one.
        QCOMPARE(
            zd({"create", path(name + "x"), "--name", name + "x", "--admin-password", ""}).exitCode,
            2);
    }

    // --alarms sets exactly the alarms a user is subscribed to; an unknown id
    // changes nothing.
    void userAlarms()
    {
        QString dir, name;
        QVERIFY(createProject(QStringLiteral("sqlite"), &dir, &name));
        const QString source = path(name + "-source.xml");
        writeDefinitions(source, 300); // alarms 320 and 321
        Run r = zd({"import", dir, source});
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        const auto subscribers = [&](int alarmId) {
            // Reads the alarm's subscribers column as text from the project's SQLite file.
            return scalar(QStringLiteral("sqlite"), dir, name,
                QStringLiteral("SELECT subscribers FROM alarms WHERE alarm_id = %1").arg(alarmId))
                .toString();
        };
        const auto userId = [&] {
            return scalar(QStringLiteral("sqlite"), dir, name,
                QStringLiteral("SELECT user_id FROM users WHERE username = 'op2'"))
                .toString();
        };

        r = zd({"user", dir, "op2", "--password", "p", "--alarms", "321"});
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        QVERIFY2(r.out.contains("added user op2, subscribed to 1 alarm"), qPrintable(r.out));
        const QString id = userId();
        QVERIFY(!id.isEmpty());
        // Word boundaries keep id 1 from matching inside 11 or 21 in the subscriber text.
        const QRegularExpression listed(QStringLiteral("\\b%1\\b").arg(id));
        QVERIFY(!subscribers(320).contains(listed));
        QVERIFY(subscribers(321).contains(listed));

        // all subscribes the user to every alarm, here 320 and 321.
        r = zd({"user", dir, "op2", "--alarms", "all"});
        QVERIFY2(r.out.contains("subscribed to 2 alarms"), qPrintable(r.out));
        QVERIFY(subscribers(320).contains(listed));
        QVERIFY(subscribers(321).contains(listed));

        const QByteArray before = fingerprint(dir);
        // One unknown id fails the whole list with exit code 1, and nothing is written, not even
        // the subscription to 320.
        r = zd({"user", dir, "op2", "--alarms", "320,999"});
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains("no alarm 999"), qPrintable(r.err));
        QCOMPARE(fingerprint(dir), before);
        // Semicolons are not accepted as separators; the command is refused with exit code 2.
        r = zd({"user", dir, "op2", "--alarms", "320;321"});
        QCOMPARE(r.exitCode, 2);

        // none takes the user off every subscriber list.
        r = zd({"user", dir, "op2", "--alarms", "none"});
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        QVERIFY(!subscribers(320).contains(listed));
        QVERIFY(!subscribers(321).contains(listed));
    }

    void settings()
    {
        QString dir, name;
        QVERIFY(createProject(QStringLiteral("sqlite"), &dir, &name));
        // A fresh project lists every key with its default.
        Run r = zd({"settings", dir});
        QCOMPARE(r.exitCode, 0);
        // A key whose default is empty is printed with nothing after the equals sign.
        QVERIFY(r.out.contains("Connection/ListenAddress=\n"));
        QVERIFY(r.out.contains("REDUNDANCY/HeartbeatMs=5000\n"));
        QVERIFY(r.out.contains("REDUNDANCY/Timeout=30\n"));
        QVERIFY(r.out.contains("Connection/LocalOpsLogin=true\n"));
        for (const char *line : {"Web/Listen=127.0.0.1:8443\n", "Web/MaxSessions=1000\n",
                 "Web/IdleMinutes=30\n", "Web/SlowClientSeconds=30\n", "Web/AllowOrigins=\n"})
            QVERIFY2(r.out.contains(line), line);

        // All pairs go in one call; the listen address has a leading space, the flag is written as
        // off, and one origin has an upper-case host, all checked after loading below.
        r = zd({"settings", dir, "Connection/Port=3350", "SMTP/SMTP_host=smtp.example.com",
            "SMTP/SMTP_pwd=hidden", "REDUNDANCY/ServerMode=BACKUP",
            "TagMonitor.VisibleColumns/2=false", "Drivers/RestartOnExit=off",
            "Connection/ListenAddress= 127.0.0.3", "REDUNDANCY/HeartbeatMs=2000",
            "MqttExport/Host=127.0.0.1", "MqttExport/Password=mqhidden",
            "Web/Listen=", "Web/AllowOrigins=https://Hmi.example:8443, http://[::1]:8080",
            "Connection/LocalOpsLogin=false"});
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));

        // Loaded by lowercased project name and backend, from the same home the tool wrote to.
        const ServerSettings s = ServerSettings::load(name.toLower(), DB_SQLITE);
        QCOMPARE(s.port, 3350);
        QCOMPARE(s.smtpHost, QStringLiteral("smtp.example.com"));
        QCOMPARE(s.smtpPwd, QStringLiteral("hidden"));
        QVERIFY(s.isBackup());
        QCOMPARE(s.tagMonitorVisibleColumns.value(2), false);
        // Column 3 was not set and still reads true.
        QCOMPARE(s.tagMonitorVisibleColumns.value(3), true);
        QVERIFY(!s.driversRestartOnExit);
        QCOMPARE(s.listenAddress, QStringLiteral("127.0.0.3"));
        QCOMPARE(s.heartbeatMs, 2000);
        QCOMPARE(s.mqttHost, QStringLiteral("127.0.0.1"));
        QCOMPARE(s.mqttPassword, QStringLiteral("mqhidden"));
        QVERIFY(!s.localOpsLogin);
        QCOMPARE(s.webListen, QString()); // off
        QStringList origins;
        QVERIFY(ServerSettings::parseOrigins(s.webAllowOrigins, &origins));
        QCOMPARE(origins, QStringList({"https://hmi.example:8443", "http://[::1]:8080"}));

        r = zd({"settings", dir});
        QCOMPARE(r.exitCode, 0);
        QVERIFY(r.out.contains("Connection/Port=3350\n"));
        QVERIFY(r.out.contains("SMTP/SMTP_host=smtp.example.com\n"));
        QVERIFY(r.out.contains("Drivers/RestartOnExit=false\n"));
        // No password value appears in the listing; the MQTT password shows as eight asterisks.
        QVERIFY(!r.out.contains("hidden"));
        // The export's keys with their defaults: port 1883, the project name as prefix.
        QVERIFY2(r.out.contains("MqttExport/Port=1883\n"), qPrintable(r.out));
        QVERIFY(r.out.contains("MqttExport/Prefix=" + name.toLower() + "\n"));
        QVERIFY(r.out.contains("MqttExport/Password=********\n"));

        // One bad pair and none of the others is written.
        r = zd({"settings", dir, "Connection/Port=3399", "Connection/Nope=1"});
        QCOMPARE(r.exitCode, 2);
        QVERIFY(r.err.contains("unknown setting \"Connection/Nope\""));
        // The port is still 3350, so the valid first pair was not written either.
        QCOMPARE(ServerSettings::load(name.toLower(), DB_SQLITE).port, 3350);

        // The mail server's CA file and how TLS starts.
        r = zd({"settings", dir, "SMTP/SMTP_caFile=/etc/plant/ca.pem", "SMTP/SMTP_tls=implicit"});
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        const ServerSettings mail = ServerSettings::load(name.toLower(), DB_SQLITE);
        QCOMPARE(mail.smtpCaFile, QStringLiteral("/etc/plant/ca.pem"));
        QCOMPARE(mail.smtpTls, QStringLiteral("implicit"));
        // SMTP_tls accepts only the three words the message names.
        r = zd({"settings", dir, "SMTP/SMTP_tls=ssl"});
        QCOMPARE(r.exitCode, 2);
        QVERIFY(r.err.contains("auto, implicit or starttls"));
    }

    void badInput_data()
    {
        // Each row is an argument list with placeholder words and a text that stderr must contain.
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("message");
        // "DIR" is replaced by a fresh project, "MISSING" by a directory that does not exist.
        QTest::newRow("no command") << QStringList {} << "no command";
        QTest::newRow("unknown command") << QStringList {"frobnicate"} << "unknown command";
        QTest::newRow("import, missing dir")
            << QStringList {"import", "MISSING", "x.xml"} << "does not exist";
        QTest::newRow("export, missing dir")
            << QStringList {"export", "MISSING", "x.xml"} << "does not exist";
        QTest::newRow("settings, missing dir")
            << QStringList {"settings", "MISSING"} << "does not exist";
        QTest::newRow("user, missing dir")
            << QStringList {"user", "MISSING", "u", "--password", "p"} << "does not exist";
        QTest::newRow("dir without project")
            << QStringList {"export", "EMPTY", "x.xml"} << "holds no project";
        QTest::newRow("file does not parse")
            << QStringList {"import", "DIR", "BROKEN"} << "does not parse: line";
        QTest::newRow("not a definition file")
            << QStringList {"import", "DIR", "OTHERROOT"} << "not a definition file";
        QTest::newRow("file missing") << QStringList {"import", "DIR", "NOFILE"} << "cannot read";
        QTest::newRow("tag of unknown channel")
            << QStringList {"import", "DIR", "ORPHAN"} << "names channel 999";
        QTest::newRow("unknown setting")
            << QStringList {"settings", "DIR", "Foo/Bar=1"} << "unknown setting";
        // Port numbers above 65535 are refused.
        QTest::newRow("bad port") << QStringList {"settings", "DIR", "Connection/Port=99999"}
                                  << "port number";
        QTest::newRow("prefix with a wildcard")
            << QStringList {"settings", "DIR", "MqttExport/Prefix=plant/#"} << "must not contain";
        QTest::newRow("no export connection")
            << QStringList {"settings", "DIR", "MqttExport/Connections=0"} << "from 1 to 16";
        QTest::newRow("bad flag") << QStringList {"settings", "DIR",
            "SECURITY/security_whitelisting=perhaps"}
                                  << "true or false";
        QTest::newRow("listen address not numeric")
            << QStringList {"settings", "DIR", "Connection/ListenAddress=plant.example"}
            << "empty or an IP address";
        QTest::newRow("heartbeat of 0 ms")
            << QStringList {"settings", "DIR", "REDUNDANCY/HeartbeatMs=0"} << "milliseconds from";
        QTest::newRow("not a pair")
            << QStringList {"settings", "DIR", "Connection/Port"} << "not KEY=VALUE";
        QTest::newRow("metrics address without port")
            << QStringList {"settings", "DIR", "Metrics/Listen=127.0.0.1"} << "ADDRESS:PORT";
        QTest::newRow("web sessions 0")
            << QStringList {"settings", "DIR", "Web/MaxSessions=0"} << "1 or more";
        QTest::newRow("web origin with a path")
            << QStringList {"settings", "DIR", "Web/AllowOrigins=https://a.example/x"}
            << "must be origins";
        // An IPv6 address without brackets is refused with the same message as a missing port.
        QTest::newRow("metrics IPv6 without brackets")
            << QStringList {"settings", "DIR", "Metrics/Listen=::1:9477"} << "ADDRESS:PORT";
        QTest::newRow("create over a project")
            << QStringList {"create", "DIR", "--name", "again"} << "already holds a project";
        QTest::newRow("create, bad name")
            << QStringList {"create", "NEW", "--name", "1; drop"} << "not valid";
        QTest::newRow("create, bad db")
            << QStringList {"create", "NEW", "--name", "x", "--db", "mysql"} << "unknown database";
        QTest::newRow("create, sqlite login")
            << QStringList {"create", "NEW", "--name", "x", "--host", "h"} << "apply to postgresql";
        // Expects no Oracle client where the tests run.
        QTest::newRow("create, oracle without client")
            << QStringList {"create", "NEW", "--name", "x", "--db", "oracle"} << "not installed";
        QTest::newRow("unknown option")
            << QStringList {"export", "DIR", "x.xml", "--fast"} << "unknown option";
        QTest::newRow("pages, missing dir") << QStringList {"pages", "MISSING"} << "does not exist";
        QTest::newRow("pages, two dirs") << QStringList {"pages", "DIR", "DIR"} << "exactly one";
        QTest::newRow("pack, missing dir") << QStringList {"pack", "MISSING"} << "does not exist";
        QTest::newRow("pack, dir without project")
            << QStringList {"pack", "EMPTY"} << "holds no project";
        QTest::newRow("pack, unknown option")
            << QStringList {"pack", "DIR", "--json"} << "unknown option";
        // NOFOLDER is a file inside a directory that does not exist.
        QTest::newRow("export to missing folder")
            << QStringList {"export", "DIR", "NOFOLDER"} << "cannot write";
    }
    void badInput()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, message);

        QString dir, name;
        // Each row gets a fresh project with imported definitions, so a failing command has real
        // content to leave alone.
        QVERIFY(createProject(QStringLiteral("sqlite"), &dir, &name));
        writeDefinitions(path(name + "-defs.xml"), 0);
        QCOMPARE(zd({"import", dir, path(name + "-defs.xml")}).exitCode, 0);

        const QString empty = path(name + "-empty");
        QVERIFY(QDir().mkpath(empty));
        const QString broken = path(name + "-broken.xml");
        const QString otherRoot = path(name + "-other.xml");
        const QString orphan = path(name + "-orphan.xml");
        {
            QFile f(broken);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // The XML stops in the middle of a tag, so parsing fails at a line and column.
            f.write("<CTDefinitions><ChannelList><Channel><Name>x</Name></Chan");
        }
        {
            QFile f(otherRoot);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // Well-formed XML, but with another root element.
            f.write("<Page><TagList/></Page>");
        }
        {
            // A new channel and a tag of a channel nobody has: neither is added.
            QFile f(orphan);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("<CTDefinitions><ChannelList><Channel><Name>Extra</Name><Id>50</Id></Channel>"
                    "</ChannelList><TagList><Tag><Name>t</Name><Id>500</Id>"
                    "<Kanal_Id>999</Kanal_Id></Tag></TagList></CTDefinitions>");
        }
        // Target of the create rows; it must still not exist after the failed run.
        const QString fresh = path(name + "-new");
        const QMap<QString, QString> words {
            {"DIR", dir},
            {"MISSING", path("no-such-dir")},
            {"EMPTY", empty},
            {"BROKEN", broken},
            {"OTHERROOT", otherRoot},
            {"ORPHAN", orphan},
            {"NOFILE", path("no-such-file.xml")},
            {"NEW", fresh},
            {"NOFOLDER", path("no-such-dir/out.xml")},
        };
        // Only whole arguments equal to a placeholder are replaced; any other argument stays as
        // written.
        for (QString &arg : args)
            arg = words.value(arg, arg);

        const QString settingsFile = ServerSettings::filePath(name.toLower());
        const QByteArray projectBefore = fingerprint(dir);
        // The settings folder is fingerprinted as a whole, so a new file there is caught as well
        // as a changed one.
        const QByteArray settingsBefore = fingerprint(QFileInfo(settingsFile).absolutePath());

        const Run r = zd(args);
        QVERIFY2(r.exitCode != 0, qPrintable(r.out));
        QVERIFY2(r.err.contains(message), qPrintable(r.err));
        // Every error line starts with the program name, at the start of stderr or after a
        // newline.
        QVERIFY2(r.err.startsWith("zd-project: ") || r.err.contains("\nzd-project: "),
            qPrintable(r.err));
        QCOMPARE(fingerprint(dir), projectBefore);
        QCOMPARE(fingerprint(QFileInfo(settingsFile).absolutePath()), settingsBefore);
        // A failed command must not leave behind the new project directory or the missing
        // directory.
        QVERIFY(!QFileInfo::exists(fresh));
        QVERIFY(!QFileInfo::exists(path("no-such-dir")));
    }
};

QTEST_GUILESS_MAIN(tst_ZdProject)
#include "tst_zdproject.moc"
