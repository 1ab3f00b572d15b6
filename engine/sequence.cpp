#include "engine/sequence.h"

#include "core/console/softassert.h"

Sequence::Sequence(QObject *parent)
    : QObject(parent)
    , m_alive(std::make_shared<bool>(true))
{
}

Sequence::~Sequence()
{
    *m_alive = false;
}

Sequence &Sequence::then(std::function<void()> step)
{
    m_steps.push_back({[step = std::move(step)] {
                           step();
                           return true;
                       },
        {}});
    return *this;
}

Sequence &Sequence::check(std::function<bool()> step)
{
    m_steps.push_back({std::move(step), {}});
    return *this;
}

Sequence &Sequence::wait(std::function<void(Next)> step)
{
    m_steps.push_back({{}, std::move(step)});
    return *this;
}

void Sequence::start(std::function<void(bool)> done)
{
    ZD_ASSERT(!m_running, return );
    m_done = std::move(done);
    m_running = true;
    m_next = 0;
    advance();
}

void Sequence::cancel()
{
    if (!m_running)
        return;
    m_running = false;
    // Nexts handed out so far are void from now on.
    *m_alive = false;
    m_alive = std::make_shared<bool>(true);
}

void Sequence::advance()
{
    // Steps that finish at once run in this loop, not by recursion, so a
    // long series of them never grows the stack.
    m_advancing = true;
    while (m_running && m_next < m_steps.size()) {
        Step &step = m_steps[m_next++];
        if (step.now) {
            if (!step.now()) {
                m_advancing = false;
                finish(false);
                return;
            }
            continue;
        }
        m_stepDone = false;
        m_stepFailed = false;
        std::weak_ptr<bool> alive = m_alive;
        auto called = std::make_shared<bool>(false);
        step.later(Next([this, alive, called](bool ok) {
            const std::shared_ptr<bool> a = alive.lock();
            ZD_ASSERT(!*called, return );
            *called = true;
            if (!a || !*a)
                return; // cancelled or gone meanwhile
            if (m_advancing) {
                // Called at once: the loop goes on.
                m_stepDone = true;
                m_stepFailed = !ok;
            } else if (ok) {
                advance();
            } else {
                finish(false);
            }
        }));
        if (!m_stepDone) {
            m_advancing = false;
            return; // continues when next is called
        }
        if (m_stepFailed) {
            m_advancing = false;
            finish(false);
            return;
        }
    }
    m_advancing = false;
    if (m_running)
        finish(true);
}

void Sequence::finish(bool ok)
{
    m_running = false;
    const std::function<void(bool)> done = std::move(m_done);
    m_done = {};
    if (done)
        done(ok);
}

SequenceQueue::SequenceQueue(QObject *parent)
    : QObject(parent)
{
}

SequenceQueue::~SequenceQueue()
{
    cancelAll();
}

void SequenceQueue::run(Sequence *sequence, std::function<void(bool)> done)
{
    sequence->setParent(this);
    if (m_running) {
        m_waiting.push_back([this, sequence, done] { begin(sequence, done); });
        return;
    }
    begin(sequence, std::move(done));
}

void SequenceQueue::whenIdle(std::function<void()> request)
{
    if (m_running)
        m_waiting.push_back(std::move(request));
    else
        request();
}

void SequenceQueue::cancelAll()
{
    if (m_running) {
        m_running->cancel();
        m_running->deleteLater();
        m_running = nullptr;
    }
    // Sequences that never began stay children until this goes.
    m_waiting.clear();
}

void SequenceQueue::begin(Sequence *sequence, std::function<void(bool)> done)
{
    m_running = sequence;
    sequence->start([this, sequence, done](bool ok) {
        // Deleted later: this runs inside the sequence's last step.
        sequence->deleteLater();
        if (m_running == sequence)
            m_running = nullptr;
        if (done)
            done(ok);
        // The requests that waited, in order, until one of them is running.
        while (!m_running && !m_waiting.empty()) {
            const std::function<void()> request = std::move(m_waiting.front());
            m_waiting.pop_front();
            request();
        }
    });
}
