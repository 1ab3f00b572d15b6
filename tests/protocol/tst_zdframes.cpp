/*
 * Tests the zd-frames tool against a byte stream that an encoder script, run once in initTestCase,
 * writes to stdout; every later test decodes that same stored stream. decodesIndependentEncoder
 * feeds the stream once as a file in the temporary directory and once on stdin. Both times it
 * demands exact tab-separated stdout lines and a count of skipped bytes on stderr. utcTimes reruns
 * the stdin path with --utc and checks only the time column, and missingFile checks exit code 2
 * for an unopenable path.
 */
#include <QtTest>

// zd-frames against a stream written by an independent encoder
// (frame_encoder.py, struct only).
class tst_ZdFrames : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void decodesIndependentEncoder_data();
    void decodesIndependentEncoder();
    void utcTimes();
    void missingFile();

private:
    QByteArray mStream;
    QTemporaryDir mDir;
    QString mTool = QStringLiteral(ZD_BIN_DIR "/zd-frames");
};

void tst_ZdFrames::initTestCase()
{
    // QSKIP inside initTestCase skips every test in the class, not just this setup.
    if (!QFile::exists(QStringLiteral("/usr/bin/python3")))
        QSKIP("needs /usr/bin/python3");
    QVERIFY(QFile::exists(mTool));
    QProcess encoder;
    encoder.start(QStringLiteral("/usr/bin/python3"),
        {QStringLiteral(ZD_SOURCE_DIR "/tests/protocol/frame_encoder.py")});
    QVERIFY(encoder.waitForFinished(60000));
    QCOMPARE(encoder.exitCode(), 0);
    mStream = encoder.readAllStandardOutput();
    // This only rules out an empty or truncated encoder run; the exact content is checked by the
    // decode test.
    QVERIFY(mStream.size() > 200);
}

void tst_ZdFrames::decodesIndependentEncoder_data()
{
    QTest::addColumn<bool>("fromStdin");
    QTest::newRow("file") << false;
    QTest::newRow("stdin") << true;
}

void tst_ZdFrames::decodesIndependentEncoder()
{
    QFETCH(bool, fromStdin);
    QProcess tool;
    if (fromStdin) {
        tool.start(mTool, QStringList());
        QVERIFY(tool.waitForStarted(60000));
        tool.write(mStream);
        // Closing the write channel gives the tool end of input; without it the tool would keep
        // reading and the finish wait would time out.
        tool.closeWriteChannel();
    } else {
        const QString path = mDir.filePath(QStringLiteral("capture.bin"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(mStream);
        file.close();
        tool.start(mTool, {path});
    }
    QVERIFY(tool.waitForFinished(60000));
    QCOMPARE(tool.exitCode(), 0);

    // The output ends in a newline, so the split leaves a final empty element, which is why the
    // expected list ends with "".
    const QStringList lines = QString::fromUtf8(tool.readAllStandardOutput()).split('\n');
    const QStringList expected {
        "2\tClockUpdateMessage\t0\t0\t7\t1000\t5\t",
        "16\tTagRequestMessage\t3\t0\t1\t1700000000123\t6\tTags Count: 2",
        "17\tUserAuthRequestMessage\t-1\t0\t1\t-1\t7\tProjectID: 943, UserName: op, PassWord: ",
        "500\tunknown\t4\t-2\t42\t0\t-8\t",
        "15\tTagStateMessage\t0\t3\t1\t1700000000999\t9\tTags Count: 1",
        // One line per frame: the JSON's line breaks and tab are escaped.
        QString::fromUtf8("100\tJsonDataMessage\t3\t0\t1\t5\t10\tmJsonMsgId: 107, mJsonData: "
                          "{\\n\\t\"a\": \"Ölçü\"\\n}\\n"),
        "16\tTagRequestMessage\t3\t0\t1\t0\t12\tmalformed: Tags Count: 0",
        "25\tRegisteredAlarmsRequestMessage\t3\t0\t1\t0\t11\t",
        "",
    };
    QCOMPARE(lines, expected);
    // The 8 bytes in front and the 5 of the bogus start cell.
    QVERIFY(tool.readAllStandardError().contains("13 bytes outside frames skipped"));
}

void tst_ZdFrames::utcTimes()
{
    QProcess tool;
    tool.start(mTool, {QStringLiteral("--utc")});
    QVERIFY(tool.waitForStarted(60000));
    tool.write(mStream);
    tool.closeWriteChannel();
    QVERIFY(tool.waitForFinished(60000));
    const QList<QByteArray> lines = tool.readAllStandardOutput().split('\n');
    // More than three elements guarantees that at(0) to at(2) exist before their fields are
    // indexed.
    QVERIFY(lines.size() > 3);
    // Field 5 holds the time: the plain run prints 1000 here, which --utc renders as one second
    // after the epoch, and 1700000000123 becomes the 22:13:20.123Z value on the next line.
    QCOMPARE(lines.at(0).split('\t').at(5), QByteArray("1970-01-01T00:00:01.000Z"));
    QCOMPARE(lines.at(1).split('\t').at(5), QByteArray("2023-11-14T22:13:20.123Z"));
    QCOMPARE(lines.at(2).split('\t').at(5), QByteArray("-1")); // not set
}

void tst_ZdFrames::missingFile()
{
    QProcess tool;
    // Nothing ever creates this file in mDir, so the open fails.
    tool.start(mTool, {mDir.filePath(QStringLiteral("absent.bin"))});
    QVERIFY(tool.waitForFinished(60000));
    QCOMPARE(tool.exitCode(), 2);
    QVERIFY(tool.readAllStandardError().contains("cannot open"));
}

QTEST_GUILESS_MAIN(tst_ZdFrames)
#include "tst_zdframes.moc"
