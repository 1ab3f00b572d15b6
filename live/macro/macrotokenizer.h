#pragma once

// Finds the references of a tag macro: the server statistics
// (":ALARMCOUNT(class)", ":ACTALARMCOUNT(class)", ":ACKEDALARMCOUNT(class)",
// ":SYSTEMTIME()", ":CONNECTEDCHANNELS(name)", ":UNCONNECTEDCHANNELS(name)"),
// the values of other tags ("${n}") and write targets ("${/n}").
//
// The macro text is read as script: references inside string literals and
// comments are left alone, and every reference found becomes a parameter of
// the macro's function, so values reach the script as variables, never as
// pasted text.

#include <QString>
#include <QVector>

struct MacroToken {
    enum Kind {
        AlarmCount, // alarm definitions
        ActiveAlarmCount,
        AckedAlarmCount,
        SystemTime,
        ConnectedChannels,
        UnconnectedChannels,
        TagValue,
        WriteTarget,
    };
    Kind kind = AlarmCount;
    // Alarm class (empty: every class) or part of a channel name (empty: every channel).
    QString argument;
    int tagId = -1; // TagValue and WriteTarget

    bool operator==(const MacroToken &o) const
    {
        return kind == o.kind && argument == o.argument && tagId == o.tagId;
    }
};

struct MacroSource {
    // The macro text with every reference replaced by its parameter name.
    QString body;
    // Parameter i is named MacroTokenizer::parameterName(i); equal
    // references share one parameter. Write targets are not parameters.
    QVector<MacroToken> parameters;
    QVector<int> writeTargets; // tag ids, in text order
    // Why the macro cannot run, e.g. a tag id out of range; empty when it can.
    QString error;
};

namespace MacroTokenizer {

// Tag ids a macro may reference: the records of the tag data segment.
constexpr int TagIdLimit = 64000;

MacroSource parse(const QString &macro);
QString parameterName(int index);

} // namespace MacroTokenizer
