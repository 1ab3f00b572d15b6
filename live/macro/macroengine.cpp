/*
 * Runs macro scripts on one engine that lives as long as the object, under a watch timer that
 * aborts a script once it passes its time budget or the driver is being cancelled. compile wraps a
 * macro body in a function expression with generated parameter names. call places that function
 * and its arguments in two global slots and evaluates a fixed apply program. Both go through run,
 * which starts the watch, sets the deadline and turns an abort or an uncaught exception into error
 * text. endBatch stops the watch and resets the global object to the snapshot taken in the
 * constructor.
 */
#include "live/macro/macroengine.h"

#include "live/macro/macrotokenizer.h"

#include <QScriptValueIterator>

#include <cmath>

namespace {
// How often a running script looks at the watch timer.
constexpr int WatchIntervalMs = 5;
const QString FunctionSlot = QStringLiteral("zd$function");
const QString ArgumentsSlot = QStringLiteral("zd$arguments");
} // namespace

MacroEngine::MacroEngine(QObject *parent)
    : QObject(parent)
    , m_callProgram(QStringLiteral("zd$function.apply(null, zd$arguments)"))
{
    // While a script runs, the engine processes events every 5 ms; without this, m_watch's timeout
    // could not reach check until the script ended.
    m_engine.setProcessEventsInterval(WatchIntervalMs);
    m_watch.setInterval(WatchIntervalMs);
    connect(&m_watch, &QTimer::timeout, this, &MacroEngine::check);
    m_clock.start();
    // A snapshot of the fresh global object's properties; endBatch restores the global object to
    // it.
    QScriptValueIterator it(m_engine.globalObject());
    while (it.hasNext()) {
        it.next();
        m_baseline.insert(it.name(), it.value());
    }
}

MacroEngine::~MacroEngine() = default;

void MacroEngine::check()
{
    // The timer also ticks between runs; it aborts only a script that is running.
    if (!m_engine.isEvaluating())
        return;
    if (cancelled() || m_clock.elapsed() > m_deadline) {
        m_aborted = true;
        m_engine.abortEvaluation();
    }
}

void MacroEngine::beginBatch()
{
    if (!m_watch.isActive())
        m_watch.start();
}

void MacroEngine::endBatch()
{
    m_watch.stop();
    QScriptValue global = m_engine.globalObject();
    QStringList added;
    QScriptValueIterator it(global);
    while (it.hasNext()) {
        it.next();
        if (!m_baseline.contains(it.name()))
            added.append(it.name());
    }
    // Setting an invalid QScriptValue removes the property. Names are collected first so the
    // iteration does not run over properties while they are being removed.
    for (const QString &name : qAsConst(added))
        global.setProperty(name, QScriptValue());
    for (auto b = m_baseline.cbegin(); b != m_baseline.cend(); ++b) {
        // strictlyEquals compares object identity, so a replaced built-in (for example, one a
        // macro reassigned) is put back.
        if (!global.property(b.key()).strictlyEquals(b.value()))
            global.setProperty(b.key(), b.value());
    }
}

QScriptValue MacroEngine::run(const std::function<QScriptValue()> &work, QString *error)
{
    beginBatch();
    m_aborted = false;
    m_deadline = m_clock.elapsed() + m_budgetMs;
    // The invalid result returned here makes call stop without setting ok.
    if (cancelled()) {
        *error = tr("the driver is stopping");
        return QScriptValue();
    }
    const QScriptValue result = work();
    if (m_aborted) {
        // The abort leaves an exception behind; clearing it keeps it out of the next run.
        m_engine.clearExceptions();
        *error = cancelled() ? tr("the driver is stopping")
                             : tr("ran longer than %1 ms and was stopped").arg(m_budgetMs);
        return QScriptValue();
    }
    if (m_engine.hasUncaughtException()) {
        *error = tr("line %1: %2")
                     .arg(m_engine.uncaughtExceptionLineNumber())
                     .arg(m_engine.uncaughtException().toString());
        m_engine.clearExceptions();
        return QScriptValue();
    }
    return result;
}

QScriptValue MacroEngine::compile(const MacroSource &source, QString *error)
{
    QStringList names;
    for (int i = 0; i < source.parameters.size(); ++i)
        names.append(MacroTokenizer::parameterName(i));
    // The body starts on line 1, so that error lines are the macro's own; the
    // closing brace on a line of its own, so that a last line comment cannot hide it.
    const QString program = QStringLiteral("(function(") + names.join(QLatin1Char(','))
        + QStringLiteral("){") + source.body + QStringLiteral("\n})");
    const QScriptSyntaxCheckResult syntax = QScriptEngine::checkSyntax(program);
    if (syntax.state() != QScriptSyntaxCheckResult::Valid) {
        *error = syntax.state() == QScriptSyntaxCheckResult::Intermediate
            ? tr("the macro text is incomplete")
            : tr("line %1: %2").arg(syntax.errorLineNumber()).arg(syntax.errorMessage());
        return QScriptValue();
    }
    const QScriptValue function
        = run([&] { return m_engine.evaluate(program, QString(), 1); }, error);
    if (function.isValid() && !function.isFunction()) {
        *error = tr("the macro text is not a function body");
        return QScriptValue();
    }
    return function;
}

MacroEngine::Result MacroEngine::call(const QScriptValue &function, const QScriptValueList &args)
{
    Result r;
    QScriptValue array = m_engine.newArray(uint(args.size()));
    for (int i = 0; i < args.size(); ++i)
        array.setProperty(quint32(i), args.at(i));
    QScriptValue global = m_engine.globalObject();
    // The slots are not in the baseline, so endBatch removes them again.
    global.setProperty(FunctionSlot, function);
    global.setProperty(ArgumentsSlot, array);
    const QScriptValue value = run([this] { return m_engine.evaluate(m_callProgram); }, &r.error);
    if (!value.isValid())
        return r;
    if (value.isNumber()) {
        r.value = value.toNumber();
    } else if (value.isBool()) {
        // For example, true becomes 1 and false becomes 0.
        r.value = value.toBool() ? 1 : 0;
    } else if (value.isString() && !std::isnan(value.toNumber())) {
        r.value = value.toNumber();
    } else {
        r.error = value.isUndefined()
            ? tr("the macro returned no value (is \"return\" missing?)")
            : tr("the result \"%1\" is not a number").arg(value.toString());
        return r;
    }
    r.ok = true;
    return r;
}
