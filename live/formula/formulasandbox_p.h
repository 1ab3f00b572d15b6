#pragma once

#include <QObject>
#include <QThread>

// Runs a program on a fresh QScriptEngine in a thread of its own. The engine
// must process events to notice the abort timer, and only this thread's own
// events may be processed then, never those of the caller.
class FormulaSandbox {
public:
    FormulaSandbox();
    ~FormulaSandbox();
    FormulaSandbox(const FormulaSandbox &) = delete;
    FormulaSandbox &operator=(const FormulaSandbox &) = delete;

    // Blocks the caller until the program has finished or was aborted.
    double evaluate(const QString &program, int timeLimitMs);

private:
    QThread m_thread;
    QObject *m_context = nullptr; // lives in m_thread
};
