/*
 * Parses a tag's macro at construction, compiles it into the given MacroEngine on first use, and
 * on each evaluate builds one script value per parameter, in parameter order, from the cycle's
 * MacroInputs before calling the function. A write target, a parse or compile error, or any
 * argument that cannot be read ends the evaluation early with a message. Channel counts are cached
 * in the shared MacroInputs, so later macros of the same cycle reuse them.
 */
#include "live/macro/scamacro.h"

#include "live/macro/macroengine.h"
#include "live/macro/serverstatus.h"
#include "live/shm/valuecodec.h"

#include <QCoreApplication>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("ScaMacro", text);
}

} // namespace

ScaMacro::ScaMacro(int tagId, const QString &text)
    : m_tagId(tagId)
    , m_text(text)
    , m_source(MacroTokenizer::parse(text))
{
}

QVector<int> ScaMacro::referencedTags() const
{
    QVector<int> ids;
    for (const MacroToken &t : m_source.parameters) {
        if (t.kind == MacroToken::TagValue && t.tagId >= 0)
            ids.append(t.tagId);
    }
    return ids;
}

// m_compiled is set before any check, so a macro that fails here is never compiled again and its
// function stays invalid.
void ScaMacro::compile(MacroEngine &engine)
{
    if (m_compiled)
        return;
    m_compiled = true;
    // These cases leave m_compileError empty. evaluate reports them from m_source.error, or as
    // NotRun, before it reaches the function check.
    if (!m_source.error.isEmpty() || writesToTags())
        return;
    if (m_text.trimmed().isEmpty()) {
        m_compileError = tr("the tag has no macro");
        return;
    }
    m_function = engine.compile(m_source, &m_compileError);
}

bool ScaMacro::argument(
    const MacroToken &token, MacroInputs &inputs, QScriptValue *value, MacroOutcome *out) const
{
    QString *error = &out->error;
    const ServerStatus &status = *inputs.status;
    switch (token.kind) {
    case MacroToken::AlarmCount:
        *value = QScriptValue(status.alarmCounts(token.argument).definitions);
        return true;
    case MacroToken::ActiveAlarmCount:
        *value = QScriptValue(status.alarmCounts(token.argument).active);
        return true;
    case MacroToken::AckedAlarmCount:
        *value = QScriptValue(status.alarmCounts(token.argument).acknowledged);
        return true;
    case MacroToken::SystemTime:
        *value = QScriptValue(double(status.timeMs));
        return true;
    case MacroToken::ConnectedChannels:
    case MacroToken::UnconnectedChannels: {
        const bool connected = token.kind == MacroToken::ConnectedChannels;
        const QPair<bool, QString> key(connected, token.argument);
        // Cached by (connected, name part). The first macro asking for a count scans the channel
        // list, and later ones in the same cycle read the cache.
        auto it = inputs.channelCounts.find(key);
        if (it == inputs.channelCounts.end())
            it = inputs.channelCounts.insert(key, status.channelCount(token.argument, connected));
        *value = QScriptValue(*it);
        return true;
    }
    case MacroToken::TagValue: {
        const auto it = inputs.records->constFind(token.tagId);
        if (it == inputs.records->constEnd() || it->counter == 0 || !it->isValid()) {
            *error = tr("tag %1 has no value yet").arg(token.tagId);
            // Awaiting only when the record exists and is not in communication failure. A missing
            // record, e.g. after a failed read, is an ordinary failure.
            out->awaitingValue = it != inputs.records->constEnd() && !it->isCommFail();
            return false;
        }
        if (it->isCommFail()) {
            *error = tr("tag %1 reports a communication failure").arg(token.tagId);
            return false;
        }
        // A type the decoder does not know gives an invalid QVariant. A bool result reaches the
        // script as true or false, and every other type as a double.
        const QVariant v = ValueCodec::decode(it->value, it->variableType());
        if (!v.isValid()) {
            *error = tr("tag %1 has the unknown type %2").arg(token.tagId).arg(it->variableType());
            return false;
        }
        *value = v.userType() == QMetaType::Bool ? QScriptValue(v.toBool())
                                                 : QScriptValue(v.toDouble());
        return true;
    }
    // Write targets are never parameters, so this case only falls through to the error below.
    case MacroToken::WriteTarget:
        break;
    }
    *error = tr("unexpected reference");
    return false;
}

MacroOutcome ScaMacro::evaluate(MacroEngine &engine, MacroInputs &inputs)
{
    MacroOutcome out;
    if (writesToTags()) {
        out.state = MacroOutcome::NotRun;
        out.error = tr("the macro writes to tag %1; macros that write are not run by the "
                       "server-information driver")
                        .arg(m_source.writeTargets.first());
        return out;
    }
    compile(engine);
    if (!m_source.error.isEmpty()) {
        out.error = m_source.error;
        return out;
    }
    if (!m_function.isValid()) {
        out.error = m_compileError;
        return out;
    }
    QScriptValueList args;
    args.reserve(m_source.parameters.size());
    for (const MacroToken &token : m_source.parameters) {
        QScriptValue value;
        // The first unreadable argument ends the evaluation; argument has already put its message
        // in out.
        if (!argument(token, inputs, &value, &out))
            return out;
        args.append(value);
    }
    const MacroEngine::Result r = engine.call(m_function, args);
    if (!r.ok) {
        out.error = r.error;
        return out;
    }
    out.state = MacroOutcome::Value;
    out.value = r.value;
    return out;
}
