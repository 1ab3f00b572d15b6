#pragma once

// What the job classes of the project database tell their owner: console
// lines, failures for a message box, and the end of an operation that the
// worker pool and the tests count. ProjectDatabase turns these into its
// signals; a job used on its own may have no reporter at all.

#include "core/records/records.h"

#include <QString>

class DbReporter {
public:
    virtual ~DbReporter() = default;

    // An operation that answers callers (queryCustomCommand, the pooled
    // readers, apiClearBuffer) has run.
    virtual void queryCompleted() = 0;
    virtual void consoleMessage(const QString &text, DebugType type) = 0;
    virtual void criticalMessage(const QString &title, const QString &text) = 0;
};
