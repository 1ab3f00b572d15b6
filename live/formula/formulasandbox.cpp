#include "live/formula/formulasandbox_p.h"

#include <QScriptEngine>
#include <QTimer>

#include <limits>

namespace {

double runOnFreshEngine(const QString &program, int timeLimitMs)
{
    QScriptEngine engine;
    // Lets the engine see the timer below while a script loops.
    engine.setProcessEventsInterval(qBound(10, timeLimitMs / 10, 100));
    bool aborted = false;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &engine, [&] {
        aborted = true;
        engine.abortEvaluation();
    });
    limit.start(timeLimitMs);
    const QScriptValue result = engine.evaluate(program, QString(), 1);
    if (aborted || engine.hasUncaughtException())
        return std::numeric_limits<double>::quiet_NaN();
    return result.toNumber();
}

} // namespace

FormulaSandbox::FormulaSandbox()
    : m_thread(QStringLiteral("FormulaSandbox"))
{
    m_context = m_thread.create<QObject>([] { return new QObject; });
}

FormulaSandbox::~FormulaSandbox() = default;

double FormulaSandbox::evaluate(const QString &program, int timeLimitMs)
{
    // The caller needs the value at once; the sandbox never waits for it.
    return ThreadCall::wait(
        m_context, [&program, timeLimitMs] { return runOnFreshEngine(program, timeLimitMs); });
}
