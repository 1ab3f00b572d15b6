#pragma once

// The server's console: every subsystem reports its console lines to one
// sink, through a Console handle (console.h). The sink formats them
// ("[OK ] dd.MM.yyyy , hh:mm:ss text"), drops verbose lines while verbose
// output is off, repeats each text on the zd.console category, writes the
// line to standard output on a server without screen, and hands it to the
// window's console pane (lineShown).
//
// Lives in the main thread. report() may be called from any thread: lines
// reported in one thread are shown in the order that thread reported them,
// lines of the main thread at once. The assembly site owns the sink and
// deletes it after every thread that reports to it has ended.

#include "core/records/records.h"

#include <QObject>

class ConsoleSink : public QObject {
    Q_OBJECT
public:
    explicit ConsoleSink(QObject *parent = nullptr);
    ~ConsoleSink() override;

    // Thread-safe.
    void report(const QString &text, DebugType type);

    // A verbose line sent while verbose output is off is dropped: turning
    // it on later does not bring it back.
    void setVerbose(bool on);
    bool isVerbose() const { return m_verbose; }
    // Every line on standard output as well (a server without screen).
    void setStandardOutput(bool on) { m_standardOutput = on; }

    // Soft assertions (ZD_ASSERT) report to this sink while it exists.
    void receiveAssertions();

public slots:
    // The entry point of signals that carry console lines (the update
    // cycle's, the databases'): one direct connection each.
    void print(const QString &text, DebugType type);

signals:
    // Every text as reported, before the verbose filter.
    void reported(const QString &text, DebugType type);
    // A line as shown, after the verbose filter.
    void lineShown(const QString &line, DebugType type);
    void verboseChanged(bool on);

private:
    void show(const QString &text, DebugType type);

    bool m_verbose = false;
    bool m_standardOutput = false;
};
