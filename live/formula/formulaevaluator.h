#pragma once

// The tag formula rule: every letter "a" of the formula is replaced by the
// text of the tag's decoded raw value and the result is evaluated as an
// ECMAScript expression whose number result is the tag's value.
//
// Each evaluation gives exactly what a fresh QScriptEngine would give: plain
// arithmetic (the usual formula) runs on one shared engine that never sees a
// program able to change its state; anything else runs on a fresh engine in
// a helper thread, where a runaway script is aborted after a time limit.
//
// Not thread-safe: one evaluator per thread.

#include <QHash>
#include <QPair>
#include <QString>

#include <memory>

class QScriptEngine;
class FormulaSandbox;

class FormulaEvaluator {
public:
    FormulaEvaluator();
    ~FormulaEvaluator();
    FormulaEvaluator(const FormulaEvaluator &) = delete;
    FormulaEvaluator &operator=(const FormulaEvaluator &) = delete;

    // True when the formula changes the value: not empty, not exactly "a",
    // and it contains the letter "a".
    static bool applies(const QString &formula);
    // Plain, case-sensitive replacement of every "a", also inside words.
    static QString substitute(const QString &formula, const QString &valueText);

    // The tag's value after its formula; NaN on a script error, a non-numeric
    // result or a script that runs past the time limit.
    double evaluate(const QString &formula, const QString &valueText);
    // The same for a raw value given as a number (its QVariant text is
    // substituted). Remembers pure results by formula and value, so that a
    // value read again skips the number text, the substitution and the parse.
    double evaluate(const QString &formula, double raw);
    // Evaluates an already substituted program (file name empty, line 1).
    double evaluateProgram(const QString &program);

    // Time a script may run before it is aborted (only scripts that are not
    // plain arithmetic can run long). Default 1000 ms.
    void setTimeLimit(int ms) { m_timeLimitMs = ms; }
    int timeLimit() const { return m_timeLimitMs; }

private:
    std::unique_ptr<QScriptEngine> m_shared;
    std::unique_ptr<FormulaSandbox> m_sandbox;
    // Results of side-effect-free programs; they depend on the text alone.
    QHash<QString, double> m_cache;
    // Pure results by formula and the bits of the raw value.
    QHash<QPair<QString, quint64>, double> m_rawCache;
    int m_timeLimitMs = 1000;
};
