// Work in another object's thread: post keeps the order, then hands the
// result back to the main thread (and drops it when the receiver is gone),
// wait blocks for a result; an ObjectThread makes its object in its thread
// and deletes it there.

#include "core/thread/objectthread.h"
#include "core/thread/threadcall.h"

#include <QtTest>

#include <atomic>
#include <memory>

namespace {

// Records the thread it was made and deleted in.
class Probe : public QObject {
public:
    // Records the constructing thread in madeIn; the pointer it stores is written by the
    // destructor, so the variable it points at must outlive the probe.
    explicit Probe(QThread **deletedIn)
        : madeIn(QThread::currentThread())
        , m_deletedIn(deletedIn)
    {
    }
    // Writes the deleting thread into the test's variable, which the test then compares with the
    // worker's thread or the main thread.
    ~Probe() override { *m_deletedIn = QThread::currentThread(); }
    QThread *madeIn;
    // Appended to by posted calls and read back by a later call queued to the same object, so the
    // read sees every append only if posts run in order.
    QVector<int> seen;

private:
    QThread **m_deletedIn;
};

} // namespace

class tst_ThreadCall : public QObject {
    Q_OBJECT
private slots:
    void objectThreadOwnsItsObject();
    void postKeepsOrderAndThenAnswers();
    void answerForAGoneReceiverIsDropped();
    void nullTargetRunsAtOnce();
};

// Checks that create builds the object in the worker thread, that wait runs its call there, and
// that stop runs the finaliser and the delete in that thread.
void tst_ThreadCall::objectThreadOwnsItsObject()
{
    QThread *deletedIn = nullptr;
    QThread *thread = nullptr;
    {
        ObjectThread worker(QStringLiteral("zd-test-worker"));
        Probe *probe = worker.create<Probe>([&deletedIn] { return new Probe(&deletedIn); });
        thread = worker.thread();
        QCOMPARE(probe->madeIn, thread);
        QCOMPARE(probe->thread(), thread);
        // wait blocks until the lambda has run and returns its value, here the thread the lambda
        // ran in.
        QCOMPARE(ThreadCall::wait(probe, [] { return QThread::currentThread(); }), thread);
        bool finalised = false;
        // finalised is written through a reference and read as soon as stop returns, so stop must
        // wait for the finaliser; it is true only if the finaliser ran in the object's own thread.
        worker.stop([&finalised](QObject *object) {
            finalised = object->thread() == QThread::currentThread();
        });
        QVERIFY(finalised);
        QCOMPARE(deletedIn, thread);
        QVERIFY(!worker.isRunning());
        // After stop, the worker has deleted its object and reports none.
        QVERIFY(!worker.object());
    }
    // An adopted object that never ran goes with its ObjectThread too.
    deletedIn = nullptr;
    {
        ObjectThread idle(QStringLiteral("zd-test-idle"));
        // The idle thread never started, so its destructor deletes the adopted probe in the main
        // thread.
        idle.adopt(new Probe(&deletedIn));
    }
    QCOMPARE(deletedIn, QThread::currentThread());
}

void tst_ThreadCall::postKeepsOrderAndThenAnswers()
{
    QThread *deletedIn = nullptr;
    ObjectThread worker(QStringLiteral("zd-test-worker"));
    Probe *probe = worker.create<Probe>([&deletedIn] { return new Probe(&deletedIn); });
    // Each post captures its own i, so seen must end as 0, 1, …, 999 if the calls keep their
    // order.
    for (int i = 0; i < 1000; ++i)
        ThreadCall::post(probe, [probe, i] { probe->seen.append(i); });
    QVector<int> answer;
    QThread *answeredIn = nullptr;
    // The read is queued after the 1000 posts; the answer is delivered to this object, so
    // QTRY_COMPARE must spin the main event loop before it arrives.
    ThreadCall::then(
        probe, [probe] { return probe->seen; }, this,
        [&](const QVector<int> &seen) {
            answer = seen;
            answeredIn = QThread::currentThread();
        });
    QVERIFY(answer.isEmpty()); // never at once
    QTRY_COMPARE(answer.size(), 1000);
    QCOMPARE(answeredIn, QThread::currentThread());
    // answer[i] == i for every i proves the posted calls ran in posting order.
    for (int i = 0; i < answer.size(); ++i)
        QCOMPARE(answer.at(i), i);
}

void tst_ThreadCall::answerForAGoneReceiverIsDropped()
{
    QThread *deletedIn = nullptr;
    ObjectThread worker(QStringLiteral("zd-test-worker"));
    Probe *probe = worker.create<Probe>([&deletedIn] { return new Probe(&deletedIn); });
    auto receiver = std::make_unique<QObject>();
    bool answered = false;
    std::atomic<bool> ran {false};
    ThreadCall::then(
        probe,
        [&ran] {
            // The 50 ms sleep gives the main thread time to delete the receiver before the work
            // finishes.
            QThread::msleep(50);
            ran = true;
        },
        receiver.get(), [&answered] { answered = true; });
    // The receiver is gone while the work still runs, so the answer has nowhere to go.
    receiver.reset();
    QTRY_VERIFY(ran);
    // A further 50 ms lets a queued answer arrive if it were going to; answered must stay false.
    QTest::qWait(50);
    QVERIFY(!answered);
}

// With a null target, post, then and wait all run at once in the caller's thread, so each result
// can be checked straight away, with no event loop.
void tst_ThreadCall::nullTargetRunsAtOnce()
{
    int runs = 0;
    ThreadCall::post(nullptr, [&runs] { ++runs; });
    QCOMPARE(runs, 1);
    int answer = 0;
    ThreadCall::then(
        nullptr, [] { return 42; }, this, [&answer](int v) { answer = v; });
    QCOMPARE(answer, 42);
    QCOMPARE(ThreadCall::wait(nullptr, [] { return 7; }), 7);
}

QTEST_GUILESS_MAIN(tst_ThreadCall)
#include "tst_threadcall.moc"
