/*
 * Computes a tag's value by putting the raw value's text in place of every "a" in the formula and
 * running the result as a script. Pure arithmetic programs run on one shared engine, which is
 * created on first use, and their results are cached by program text. Any other program goes to a
 * sandbox, which is also created on first use. The number overload adds a second cache keyed by
 * formula and the bit pattern of the raw value, so a repeated value skips text conversion,
 * substitution and the purity scan.
 */
#include "live/formula/formulaevaluator.h"

#include "live/formula/formulasandbox_p.h"
#include "live/formula/purescript_p.h"

#include <QScriptEngine>
#include <QVariant>

#include <cstring>
#include <limits>

namespace {
// Bounds the memory of the result cache; values seen in one tick fit easily.
constexpr int MaxCachedResults = 20000;
} // namespace

FormulaEvaluator::FormulaEvaluator() = default;
FormulaEvaluator::~FormulaEvaluator() = default;

bool FormulaEvaluator::applies(const QString &formula)
{
    // For example, "2*a" applies, while "a" (the identity) and "b+1" (no letter to replace) leave
    // the value unchanged.
    return !formula.isEmpty() && formula != QLatin1String("a")
        && formula.contains(QLatin1Char('a'));
}

QString FormulaEvaluator::substitute(const QString &formula, const QString &valueText)
{
    QString program = formula;
    // With the value text "3.5", "Math.max(a,0)" becomes "M3.5th.m3.5x(3.5,0)", because names are
    // not skipped.
    program.replace(QLatin1Char('a'), valueText);
    return program;
}

double FormulaEvaluator::evaluate(const QString &formula, const QString &valueText)
{
    return evaluateProgram(substitute(formula, valueText));
}

double FormulaEvaluator::evaluate(const QString &formula, double raw)
{
    quint64 bits;
    // Keying on bits rather than the double keeps 0.0 and -0.0 apart and lets a NaN raw value
    // match its own entry.
    std::memcpy(&bits, &raw, sizeof bits);
    const QPair<QString, quint64> key(formula, bits);
    const auto cached = m_rawCache.constFind(key);
    if (cached != m_rawCache.constEnd())
        return *cached;
    const QString program = substitute(formula, QVariant(raw).toString());
    const double result = evaluateProgram(program);
    // Only pure programs: a script may answer differently each time.
    if (FormulaInternal::isPureExpression(program)) {
        // The whole cache is dropped once full, so memory stays bounded without per-entry
        // bookkeeping.
        if (m_rawCache.size() >= MaxCachedResults)
            m_rawCache.clear();
        m_rawCache.insert(key, result);
    }
    return result;
}

double FormulaEvaluator::evaluateProgram(const QString &program)
{
    if (!FormulaInternal::isPureExpression(program)) {
        if (!m_sandbox)
            m_sandbox = std::make_unique<FormulaSandbox>();
        return m_sandbox->evaluate(program, m_timeLimitMs);
    }

    const auto cached = m_cache.constFind(program);
    if (cached != m_cache.constEnd())
        return *cached;

    if (!m_shared)
        m_shared = std::make_unique<QScriptEngine>();
    const QScriptValue value = m_shared->evaluate(program, QString(), 1);
    double result;
    // Clearing the exception keeps it from showing up on the next program run by the shared
    // engine.
    if (m_shared->hasUncaughtException()) {
        m_shared->clearExceptions();
        result = std::numeric_limits<double>::quiet_NaN();
    } else {
        result = value.toNumber();
    }
    // NaN results are cached too, since pure text always fails the same way.
    if (m_cache.size() >= MaxCachedResults)
        m_cache.clear();
    m_cache.insert(program, result);
    return result;
}
