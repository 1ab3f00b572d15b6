// The console sink: the line format and kinds, the verbose filter, the order
// of lines reported from other threads, and soft assertions as [ERR] lines
// with file and line.

#include "core/console/console.h"
#include "core/console/consoleline.h"
#include "core/console/consolesink.h"
#include "core/console/softassert.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>

namespace {

// Line of the ZD_ASSERT inside failingCheck, recorded at run time so the expected message does not
// hard-code a number.
int failingCheckLine = 0;

int failingCheck(bool cond)
{
    // __LINE__ + 1 names the assertion only while it directly follows this line; putting anything
    // between them makes the soft-assertion test expect the wrong line.
    failingCheckLine = __LINE__ + 1;
    // When cond is false, the macro runs its second argument, so the function returns -1 instead
    // of reaching return 1.
    ZD_ASSERT(cond, return -1);
    return 1;
}

} // namespace

class tst_Console : public QObject {
    Q_OBJECT
private slots:
    void lineKinds_data();
    void lineKinds();
    void verboseLineDroppedForGood();
    void linesOfOtherThreadsKeepTheirOrder();
    void softAssertionIsAnErrorLine();
    void consoleWithoutSink();
};

void tst_Console::lineKinds_data()
{
    // Each DebugType maps to a five-character bracketed prefix; verbose lines show as [DBG].
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("prefix");
    QTest::newRow("ok") << int(DebugOk) << "[OK ]";
    QTest::newRow("info") << int(DebugInfo) << "[INF]";
    QTest::newRow("error") << int(DebugError) << "[ERR]";
    QTest::newRow("verbose") << int(DebugVerbose) << "[DBG]";
}

void tst_Console::lineKinds()
{
    QFETCH(int, type);
    QFETCH(QString, prefix);
    ConsoleSink sink;
    // Verbose is switched on so the DebugVerbose row is shown like the others.
    sink.setVerbose(true);
    QSignalSpy lines(&sink, &ConsoleSink::lineShown);
    Console(&sink).print(QStringLiteral("Tag List Loaded"), DebugType(type));
    QCOMPARE(lines.count(), 1);
    const QString line = lines.at(0).at(0).toString();
    // The expected shape is the prefix, the date as dd.MM.yyyy, a spaced comma, the time as
    // hh:mm:ss, then the text. The spy's second argument carries the type.
    QVERIFY2(QRegularExpression(QStringLiteral("^\\[...\\] \\d\\d\\.\\d\\d\\.\\d{4} , "
                                               "\\d\\d:\\d\\d:\\d\\d Tag List Loaded$"))
                 .match(line)
                 .hasMatch(),
        qPrintable(line));
    QVERIFY(line.startsWith(prefix));
    QCOMPARE(lines.at(0).at(1).value<DebugType>(), DebugType(type));
    // format takes the time as an argument, so the exact text can be compared, with zero-padded
    // day, month and time fields.
    QCOMPARE(ConsoleLine::format(QStringLiteral("Tag List Loaded"), DebugOk,
                 QDateTime(QDate(2024, 3, 5), QTime(14, 3, 9))),
        QStringLiteral("[OK ] 05.03.2024 , 14:03:09 Tag List Loaded"));
}

void tst_Console::verboseLineDroppedForGood()
{
    ConsoleSink sink;
    QSignalSpy lines(&sink, &ConsoleSink::lineShown);
    // A verbose line reported while verbose is off is dropped, not held back: switching verbose on
    // later shows only the next one.
    sink.report(QStringLiteral("hidden detail"), DebugVerbose);
    sink.report(QStringLiteral("plain info"), DebugInfo);
    sink.setVerbose(true);
    sink.report(QStringLiteral("shown detail"), DebugVerbose);
    QCOMPARE(lines.count(), 2);
    QVERIFY(lines.at(0).at(0).toString().endsWith(QStringLiteral("plain info")));
    QVERIFY(lines.at(1).at(0).toString().endsWith(QStringLiteral("shown detail")));
}

void tst_Console::linesOfOtherThreadsKeepTheirOrder()
{
    ConsoleSink sink;
    QStringList shown;
    connect(&sink, &ConsoleSink::lineShown, this, [&](const QString &line) {
        // Shown in the sink's thread, whatever thread reported it.
        QCOMPARE(QThread::currentThread(), sink.thread());
        // 28 is 5 for the prefix, 1 space, 10 for the date, 3 for " , ", 8 for the time and 1 more
        // space.
        shown << line.mid(28); // after "[INF] dd.MM.yyyy , hh:mm:ss "
    });
    constexpr int Lines = 500;
    // Console is copied into each thread's lambda, and both copies report to the same sink.
    const Console console(&sink);
    QThread *a = QThread::create([console] {
        for (int i = 0; i < Lines; ++i)
            console.print(QStringLiteral("a%1").arg(i), DebugInfo);
    });
    QThread *b = QThread::create([console] {
        for (int i = 0; i < Lines; ++i)
            console.print(QStringLiteral("b%1").arg(i), DebugOk);
    });
    a->start();
    b->start();
    // Both threads must finish within the timeout before they are deleted; only then is the count
    // awaited.
    QVERIFY(a->wait(30000) && b->wait(30000));
    delete a;
    delete b;
    // Lines reach the slot through the event loop, so the test waits with QTRY_COMPARE. Each
    // thread's lines must arrive in its own order, though the two streams may interleave.
    QTRY_COMPARE(shown.size(), 2 * Lines);
    int nextA = 0;
    int nextB = 0;
    for (const QString &text : qAsConst(shown)) {
        if (text.startsWith(QLatin1Char('a')))
            QCOMPARE(text, QStringLiteral("a%1").arg(nextA++));
        else
            QCOMPARE(text, QStringLiteral("b%1").arg(nextB++));
    }
}

void tst_Console::softAssertionIsAnErrorLine()
{
    ConsoleSink sink;
    QSignalSpy lines(&sink, &ConsoleSink::lineShown);
    QCOMPARE(failingCheck(true), 1);
    QCOMPARE(lines.count(), 0); // no sink for assertions yet, and none failed

    // Only after receiveAssertions does the sink get failed assertions; a passing check still adds
    // nothing.
    sink.receiveAssertions();
    QCOMPARE(failingCheck(true), 1);
    QCOMPARE(lines.count(), 0);
    // A failed assertion also prints a warning; declaring it stops QtTest from treating that
    // message as a failure.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("SOFT ASSERT")));
    QCOMPARE(failingCheck(false), -1); // the action ran: the code recovered
    QCOMPARE(lines.count(), 1);
    QCOMPARE(lines.at(0).at(1).value<DebugType>(), DebugError);
    const QString line = lines.at(0).at(0).toString();
    QVERIFY2(line.startsWith(QStringLiteral("[ERR]")), qPrintable(line));
    // The line ends with the condition text and the file and line recorded by failingCheck.
    QVERIFY2(line.endsWith(QStringLiteral("SOFT ASSERT: \"cond\" in tests/core/tst_console.cpp:%1")
                               .arg(failingCheckLine)),
        qPrintable(line));
}

void tst_Console::consoleWithoutSink()
{
    // A part tested alone reports to the developer trace, and nothing breaks.
    const Console none;
    QVERIFY(!none.sink());
    // With no sink, print must still return without touching one.
    none.print(QStringLiteral("nobody listens"), DebugError);
}

QTEST_GUILESS_MAIN(tst_Console)
#include "tst_console.moc"
