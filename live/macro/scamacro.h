#pragma once

// The macro of one tag of a server-information channel: compiled once, then
// evaluated once per poll cycle from the server's status and the current
// records of the tags it references.
//
// Used in the thread of its MacroEngine only.

#include "core/records/records.h"
#include "live/macro/macrotokenizer.h"

#include <QHash>
#include <QScriptValue>

class MacroEngine;
struct ServerStatus;

// What one cycle gives a macro to read. The records are copies of the tag
// data records of every referenced tag (a missing id reads as no value).
struct MacroInputs {
    const ServerStatus *status = nullptr;
    const QHash<int, pEtiketItem_t> *records = nullptr;
    // Channel counts by (connected, name part), filled as macros ask.
    QHash<QPair<bool, QString>, int> channelCounts;
};

struct MacroOutcome {
    enum State {
        Value, // value holds the result
        Failed, // error says why
        NotRun, // a macro that writes to other tags is not run here
    };
    State state = Failed;
    double value = 0;
    QString error;
    // Failed only because a referenced tag has had no value yet (a driver
    // still starting): not worth a console error in the first seconds.
    bool awaitingValue = false;
};

class ScaMacro {
public:
    ScaMacro(int tagId, const QString &text);

    int tagId() const { return m_tagId; }
    const QString &text() const { return m_text; }
    const MacroSource &source() const { return m_source; }
    // Ids of the tags whose values the macro reads.
    QVector<int> referencedTags() const;
    bool writesToTags() const { return !m_source.writeTargets.isEmpty(); }

    // Compiles into engine (once; later calls do nothing). A macro that does
    // not compile fails at every evaluation with the compiler's message.
    void compile(MacroEngine &engine);
    MacroOutcome evaluate(MacroEngine &engine, MacroInputs &inputs);

    // Counter of the tag record after the last delivery.
    qint32 lastCounter = 0;
    // The last failure reported to the console; empty while the macro works.
    QString reportedError;

private:
    bool argument(
        const MacroToken &token, MacroInputs &inputs, QScriptValue *value, MacroOutcome *out) const;

    int m_tagId;
    QString m_text;
    MacroSource m_source;
    bool m_compiled = false;
    QScriptValue m_function;
    QString m_compileError;
};
