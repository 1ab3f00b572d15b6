#pragma once

// A start, stop, reload or shutdown as a series of steps, some of which wait
// for another thread (the update cycle stopping, a database answering). A
// waiting step is handed a Next and calls it once the answer is in, at once
// or later from the event loop; the sequence then goes on with the next
// step. No event loop is entered meanwhile. Like a KJob it ends with one
// result: done(true) after the last step, done(false) when a step fails;
// a cancelled sequence runs no further step and gives no result.
//
//   Sequence seq;
//   seq.then([&] { console("Server Stopping"); })
//      .wait([&](Sequence::Next next) { runtime->stopUpdate(next); })
//      .check([&] { return loaded(); })
//      .start([](bool ok) { ... });
//
// Main thread. The owner keeps the sequence until done has run.

#include <QObject>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

class Sequence : public QObject {
    Q_OBJECT
public:
    // Handed to a waiting step: call it once the step is done, or fail()
    // to end the sequence with done(false). A Next of a cancelled or
    // deleted sequence does nothing.
    class Next {
    public:
        void operator()() const { m_go(true); }
        void fail() const { m_go(false); }

    private:
        friend class Sequence;
        explicit Next(std::function<void(bool)> go)
            : m_go(std::move(go))
        {
        }
        std::function<void(bool)> m_go;
    };

    explicit Sequence(QObject *parent = nullptr);
    ~Sequence() override;

    // A step that is done when it returns.
    Sequence &then(std::function<void()> step);
    // A step that fails the sequence by returning false.
    Sequence &check(std::function<bool()> step);
    // A step that is done when it calls next (exactly once).
    Sequence &wait(std::function<void(Next next)> step);

    // Runs the steps; done(ok) after the last one or the failed one.
    void start(std::function<void(bool ok)> done = {});
    void cancel();
    bool isRunning() const { return m_running; }

private:
    struct Step {
        std::function<bool()> now; // then, check
        std::function<void(Next)> later; // wait
    };
    void advance();
    void finish(bool ok);

    std::vector<Step> m_steps;
    size_t m_next = 0;
    bool m_running = false;
    bool m_advancing = false; // inside advance(): a Next called at once only marks the step done
    bool m_stepDone = false;
    bool m_stepFailed = false;
    std::function<void(bool)> m_done;
    // Shared with every Next handed out: a late Next of a cancelled or
    // deleted sequence finds it false.
    std::shared_ptr<bool> m_alive;
};

// Runs one Sequence at a time: one asked for while another runs, and any
// other request, waits for it and is decided in order once it has ended.
// Main thread.
class SequenceQueue : public QObject {
    Q_OBJECT
public:
    explicit SequenceQueue(QObject *parent = nullptr);
    ~SequenceQueue() override;

    // Takes sequence (as a child) and runs it now or after the one in
    // progress; done(ok) at its end.
    void run(Sequence *sequence, std::function<void(bool ok)> done = {});
    // request() now, or once the sequence in progress has ended.
    void whenIdle(std::function<void()> request);
    bool isBusy() const { return m_running != nullptr; }
    // Cancels the sequence in progress and drops what waits for it.
    void cancelAll();

private:
    void begin(Sequence *sequence, std::function<void(bool)> done);

    Sequence *m_running = nullptr;
    std::deque<std::function<void()>> m_waiting;
};
