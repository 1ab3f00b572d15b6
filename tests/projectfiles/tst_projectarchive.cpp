// The project archive: what goes in comes out byte for byte; bad input is
// refused and never replaces an archive.

#include "projectfiles/projectarchive.h"

#include <QTemporaryDir>
#include <QtTest>

class tst_ProjectArchive : public QObject {
    Q_OBJECT

private slots:
    void entriesComeBackUnchanged()
    {
        // Fills 200000 bytes from (i * 7919) >> 3; the bytes repeat every 2048 steps of i, because
        // 2048 * 7919 is a multiple of 8 and adds 256 * 7919 after the shift, which leaves the low
        // byte unchanged, so the data is not constant yet compresses.
        QByteArray binary(200000, Qt::Uninitialized);
        for (int i = 0; i < binary.size(); ++i)
            binary[i] = char((i * 7919) >> 3);
        // Four entries: plain XML, a name with non-ASCII letters under a folder, an empty payload
        // and the large binary, with modified times 100 seconds apart.
        const QVector<ProjectArchive::Entry> in {
            {QStringLiteral("demo.tcf"), QByteArray("<CTDefinitions/>"), 1700000000},
            {QStringLiteral("pages/\u00e7ark\u0131k.sca"), QByteArray("<ScadaFile/>"), 1700000100},
            {QStringLiteral("components/empty.comx"), QByteArray(), 1700000200},
            {QStringLiteral("components/big.comx"), binary, 1700000300},
        };
        QByteArray zip;
        QString error;
        QVERIFY2(ProjectArchive::build(in, &zip, &error), qPrintable(error));
        // Every zip must begin with the local file header signature.
        QVERIFY(zip.startsWith("PK\x03\x04"));
        QVERIFY(zip.size() < binary.size()); // deflated

        QVector<ProjectArchive::Entry> out;
        QVERIFY2(ProjectArchive::read(zip, &out, &error), qPrintable(error));
        // Count and order must survive: output entry i is compared with input entry i.
        QCOMPARE(out.size(), in.size());
        for (int i = 0; i < in.size(); ++i) {
            QCOMPARE(out.at(i).name, in.at(i).name);
            QCOMPARE(out.at(i).data, in.at(i).data);
            // Zip keeps DOS times: two-second steps in local time.
            QVERIFY(qAbs(out.at(i).modified - in.at(i).modified) <= 2);
        }
    }

    void badInput()
    {
        // Pre-filled so that the failed builds below can be seen to leave the output buffer alone.
        QByteArray zip("untouched");
        QString error;
        QVERIFY(!ProjectArchive::build({}, &zip, &error));
        // Two entries with the same name are refused, and the error must say why.
        QVERIFY(!ProjectArchive::build(
            {{QStringLiteral("a"), "1", 0}, {QStringLiteral("a"), "2", 0}}, &zip, &error));
        QVERIFY(error.contains("repeated"));
        // A null entry name is refused as well.
        QVERIFY(!ProjectArchive::build({{QString(), "1", 0}}, &zip, &error));
        QCOMPARE(zip, QByteArray("untouched"));

        QVector<ProjectArchive::Entry> entries;
        QVERIFY(!ProjectArchive::read("not a zip archive at all", &entries, &error));
        QVERIFY(!error.isEmpty());
        QByteArray good;
        QVERIFY(ProjectArchive::build({{QStringLiteral("a.sca"), QByteArray(5000, 'x'), 0}}, &good, &error));
        // Cutting 10 bytes off the end falls inside the zip's end record, which is at least 22
        // bytes long, so read must fail.
        QVERIFY(!ProjectArchive::read(good.left(good.size() - 10), &entries, &error));
    }

    void writeReplacesAtomically()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // The listing below expects this name to be project.zip.
        const QString path = dir.filePath(ProjectArchive::fileName);
        QString error;
        QVERIFY2(ProjectArchive::write(path, "first", &error), qPrintable(error));
        QVERIFY(ProjectArchive::write(path, "second", &error));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("second"));
        // Hidden files are listed too, so a temporary file left beside the archive by the
        // replacement would fail this check.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList {"project.zip"});
        // The parent folder does not exist, so write must fail and set a message.
        QVERIFY(!ProjectArchive::write(dir.filePath("missing/project.zip"), "x", &error));
        QVERIFY(!error.isEmpty());
    }
};

QTEST_GUILESS_MAIN(tst_ProjectArchive)
#include "tst_projectarchive.moc"
