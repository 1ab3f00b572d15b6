#pragma once

#include "core/thread/objectthread.h"

#include <QObject>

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
    ObjectThread m_thread;
    QObject *m_context = nullptr; // lives in m_thread, which deletes it
};
