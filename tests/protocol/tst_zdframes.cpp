#include <QtTest>

// zd-frames against a stream written by an independent encoder
// (frame_encoder.py, struct only).
class tst_ZdFrames : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void decodesIndependentEncoder_data();
    void decodesIndependentEncoder();
    void missingFile();

private:
    QByteArray mStream;
    QTemporaryDir mDir;
    QString mTool = QStringLiteral(ZD_BIN_DIR "/zd-frames");
};

void tst_ZdFrames::initTestCase()
{
    if (!QFile::exists(QStringLiteral("/usr/bin/python3")))
        QSKIP("needs /usr/bin/python3");
    QVERIFY(QFile::exists(mTool));
    QProcess encoder;
    encoder.start(QStringLiteral("/usr/bin/python3"),
        {QStringLiteral(ZD_SOURCE_DIR "/tests/protocol/frame_encoder.py")});
    QVERIFY(encoder.waitForFinished(60000));
    QCOMPARE(encoder.exitCode(), 0);
    mStream = encoder.readAllStandardOutput();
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

    const QStringList lines = QString::fromUtf8(tool.readAllStandardOutput()).split('\n');
    const QStringList expected {
        "2\tunknown\t0\t0\t7\t1000\t5\t",
        "16\tunknown\t3\t0\t1\t1700000000123\t6\t",
        "17\tunknown\t-1\t0\t1\t-1\t7\t",
        "500\tunknown\t4\t-2\t42\t0\t-8\t",
        "15\tunknown\t0\t3\t1\t1700000000999\t9\t",
        "100\tunknown\t3\t0\t1\t5\t10\t",
        "25\tunknown\t3\t0\t1\t0\t11\t",
        "",
    };
    QCOMPARE(lines, expected);
    // The 8 bytes in front and the 5 of the bogus start cell.
    QVERIFY(tool.readAllStandardError().contains("13 bytes outside frames skipped"));
}

void tst_ZdFrames::missingFile()
{
    QProcess tool;
    tool.start(mTool, {mDir.filePath(QStringLiteral("absent.bin"))});
    QVERIFY(tool.waitForFinished(60000));
    QCOMPARE(tool.exitCode(), 2);
    QVERIFY(tool.readAllStandardError().contains("cannot open"));
}

QTEST_GUILESS_MAIN(tst_ZdFrames)
#include "tst_zdframes.moc"
