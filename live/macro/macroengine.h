#pragma once

// The script engine that runs tag macros: each macro is compiled once into a
// function of its references and then called once per poll cycle with their
// current values. A call that runs past the time budget is aborted and counts
// as failed.
//
// Not thread-safe: one engine per thread, used only in that thread. The time
// budget is watched by a timer of that thread, which the engine sees while a
// script runs; so while a macro runs, that thread's other events are
// processed too, and the thread must not have any that could reach back into
// the engine.

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QScriptEngine>
#include <QScriptProgram>
#include <QTimer>

#include <atomic>

struct MacroSource;

class MacroEngine : public QObject {
    Q_OBJECT
public:
    static constexpr int DefaultTimeBudgetMs = 50;

    explicit MacroEngine(QObject *parent = nullptr);
    ~MacroEngine() override;

    QScriptEngine &engine() { return m_engine; }

    // The macro as a function whose parameters are its references (in
    // source.parameters order); an invalid value with *error on failure.
    QScriptValue compile(const MacroSource &source, QString *error);

    struct Result {
        bool ok = false;
        double value = 0;
        QString error;
    };
    Result call(const QScriptValue &function, const QScriptValueList &args);

    void setTimeBudget(int ms) { m_budgetMs = qMax(1, ms); }
    int timeBudget() const { return m_budgetMs; }
    // When the flag becomes true (from any thread) a running call is aborted
    // at its next check and fails.
    void setCancelFlag(const std::atomic_bool *flag) { m_cancel = flag; }

    // Calls between begin and end share one watch timer. end also undoes what
    // the calls left in the global object (globals assigned without "var",
    // replaced built-ins), so that every batch starts as a fresh engine would.
    void beginBatch();
    void endBatch();

private:
    void check();
    bool cancelled() const { return m_cancel && m_cancel->load(std::memory_order_relaxed); }
    QScriptValue run(const std::function<QScriptValue()> &work, QString *error);

    QScriptEngine m_engine;
    QTimer m_watch;
    QElapsedTimer m_clock;
    qint64 m_deadline = 0;
    bool m_aborted = false;
    int m_budgetMs = DefaultTimeBudgetMs;
    const std::atomic_bool *m_cancel = nullptr;
    QHash<QString, QScriptValue> m_baseline; // the global object as created
    // Calls go through evaluate(): only an evaluation can be aborted.
    const QScriptProgram m_callProgram;
};
