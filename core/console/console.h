#pragma once

// How a subsystem reports a console line: it keeps a Console (a handle on
// the server's ConsoleSink, given by the assembly site) and calls
// console.print(text, DebugOk) from whichever thread it runs in. Without a
// sink (a part tested alone) the text goes to the zd.console category of
// the developer trace.
//
//   m_console.print(tr("Channel List Loaded"), DebugOk);

#include "core/console/consolesink.h"

class Console {
public:
    Console() = default;
    explicit Console(ConsoleSink *sink)
        : m_sink(sink)
    {
    }

    // Thread-safe, like ConsoleSink::report.
    void print(const QString &text, DebugType type = DebugInfo) const;
    ConsoleSink *sink() const { return m_sink; }

private:
    ConsoleSink *m_sink = nullptr;
};
