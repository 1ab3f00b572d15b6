// The steps of start, stop, reload and shutdown: a Sequence runs its steps
// in order, waits for the steps that answer later without entering an event
// loop, ends with one result, and a cancelled one runs nothing more; a
// SequenceQueue runs one at a time.

#include "engine/sequence.h"

#include <QTimer>
#include <QtTest>

#include <memory>

class tst_Sequence : public QObject {
    Q_OBJECT
private slots:
    void runsStepsInOrder_data();
    void runsStepsInOrder();
    void cancelledSequenceRunsNoMoreSteps();
    void manyImmediateStepsDoNotRecurse();
    void queueRunsOneAtATime();
};

void tst_Sequence::runsStepsInOrder_data()
{
    QTest::addColumn<bool>("answerLater");
    QTest::addColumn<int>("failAt"); // -1: no step fails
    QTest::addColumn<QString>("trace");
    QTest::addColumn<bool>("ok");
    QTest::newRow("at once") << false << -1 << "a,b,c,d" << true;
    QTest::newRow("later") << true << -1 << "a,b,c,d" << true;
    QTest::newRow("check fails") << false << 1 << "a,b" << false;
    QTest::newRow("waiting step fails at once") << false << 2 << "a,b,c" << false;
    QTest::newRow("waiting step fails later") << true << 2 << "a,b,c" << false;
}

void tst_Sequence::runsStepsInOrder()
{
    QFETCH(bool, answerLater);
    QFETCH(int, failAt);
    QFETCH(QString, trace);
    QFETCH(bool, ok);

    QStringList steps;
    Sequence seq;
    seq.then([&] { steps << "a"; })
        .check([&] {
            steps << "b";
            return failAt != 1;
        })
        .wait([&](Sequence::Next next) {
            steps << "c";
            const auto answer = [next, failAt] {
                if (failAt == 2)
                    next.fail();
                else
                    next();
            };
            if (answerLater)
                QTimer::singleShot(0, answer);
            else
                answer();
        })
        .then([&] { steps << "d"; });
    QList<bool> results;
    seq.start([&](bool result) { results << result; });
    QTRY_COMPARE(results.size(), 1);
    QCOMPARE(results.first(), ok);
    QCOMPARE(steps.join(','), trace);
    QVERIFY(!seq.isRunning());
    QTest::qWait(10);
    QCOMPARE(results.size(), 1); // one result only
}

void tst_Sequence::cancelledSequenceRunsNoMoreSteps()
{
    Sequence seq;
    Sequence::Next *pending = nullptr;
    bool lastRan = false;
    int results = 0;
    seq.wait([&](Sequence::Next next) { pending = new Sequence::Next(next); }).then([&] {
        lastRan = true;
    });
    seq.start([&](bool) { ++results; });
    QVERIFY(seq.isRunning());
    QVERIFY(pending);
    seq.cancel();
    (*pending)(); // the answer of a cancelled step arrives late
    delete pending;
    QVERIFY(!lastRan);
    QCOMPARE(results, 0);
    QVERIFY(!seq.isRunning());

    // A Next that outlives its sequence does nothing either.
    Sequence::Next *orphan = nullptr;
    {
        Sequence gone;
        gone.wait([&](Sequence::Next next) { orphan = new Sequence::Next(next); });
        gone.start([&](bool) { ++results; });
    }
    (*orphan)();
    delete orphan;
    QCOMPARE(results, 0);
}

void tst_Sequence::manyImmediateStepsDoNotRecurse()
{
    // A server of 64,000 tags may chain many steps that answer at once.
    Sequence seq;
    int count = 0;
    for (int i = 0; i < 100000; ++i)
        seq.wait([&count](Sequence::Next next) {
            ++count;
            next();
        });
    bool done = false;
    seq.start([&](bool ok) { done = ok; });
    QVERIFY(done);
    QCOMPARE(count, 100000);
}

void tst_Sequence::queueRunsOneAtATime()
{
    SequenceQueue queue;
    QStringList trace;
    std::unique_ptr<Sequence::Next> pending;
    auto *first = new Sequence;
    first->then([&] { trace << "first"; }).wait([&](Sequence::Next next) {
        pending = std::make_unique<Sequence::Next>(next);
    });
    auto *second = new Sequence;
    second->then([&] { trace << "second"; });
    queue.run(first, [&](bool ok) { trace << (ok ? "first done" : "first failed"); });
    QVERIFY(queue.isBusy());
    queue.whenIdle([&] { trace << "request"; });
    queue.run(second);
    QCOMPARE(trace, QStringList {"first"}); // the others wait
    (*pending)();
    QCOMPARE(trace, (QStringList {"first", "first done", "request", "second"}));
    QVERIFY(!queue.isBusy());

    // A shutdown cancels what runs and drops what waits.
    auto *third = new Sequence;
    third->wait([&](Sequence::Next next) { pending = std::make_unique<Sequence::Next>(next); });
    auto *fourth = new Sequence;
    fourth->then([&] { trace << "fourth"; });
    queue.run(third);
    queue.run(fourth);
    queue.cancelAll();
    (*pending)();
    QVERIFY(!queue.isBusy());
    QVERIFY(!trace.contains("fourth"));
    queue.whenIdle([&] { trace << "at once"; });
    QCOMPARE(trace.last(), QStringLiteral("at once"));
}

QTEST_GUILESS_MAIN(tst_Sequence)
#include "tst_sequence.moc"
