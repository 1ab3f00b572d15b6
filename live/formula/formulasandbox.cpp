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
{
    m_thread.setObjectName(QStringLiteral("FormulaSandbox"));
    m_context = new QObject;
    m_context->moveToThread(&m_thread);
    QObject::connect(&m_thread, &QThread::finished, m_context, &QObject::deleteLater);
    m_thread.start();
}

FormulaSandbox::~FormulaSandbox()
{
    m_thread.quit();
    m_thread.wait();
}

double FormulaSandbox::evaluate(const QString &program, int timeLimitMs)
{
    double result = std::numeric_limits<double>::quiet_NaN();
    QMetaObject::invokeMethod(
        m_context, [&] { result = runOnFreshEngine(program, timeLimitMs); },
        Qt::BlockingQueuedConnection);
    return result;
}
