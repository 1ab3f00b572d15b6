#include "drivers/serverinfo/serverinfoworker_p.h"

#include "drivers/link/driverlink.h"
#include "live/macro/macroengine.h"

#include <QElapsedTimer>

#include <algorithm>

ServerInfoWorker::ServerInfoWorker(const QVector<Item> &items, DriverLink *link,
    const std::atomic_bool *cancel, int timeBudgetMs, int startGraceMs, const Console &console)
    : m_link(link)
    , m_cancel(cancel)
    , m_console(console)
    , m_timeBudgetMs(timeBudgetMs)
    , m_startGraceMs(startGraceMs)
{
    m_macros.reserve(size_t(items.size()));
    for (const Item &item : items) {
        m_macros.emplace_back(item.tagId, item.macro);
        m_referenced += m_macros.back().referencedTags();
    }
    std::sort(m_referenced.begin(), m_referenced.end());
    m_referenced.erase(std::unique(m_referenced.begin(), m_referenced.end()), m_referenced.end());
}

ServerInfoWorker::~ServerInfoWorker() = default;

void ServerInfoWorker::runCycle(const ServerStatus &status)
{
    QElapsedTimer clock;
    clock.start();
    if (!m_running.isValid())
        m_running.start();
    if (!m_engine) {
        m_engine = std::make_unique<MacroEngine>();
        m_engine->setTimeBudget(m_timeBudgetMs);
        m_engine->setCancelFlag(m_cancel);
    }

    // The values the macros read, all under one lock of the segment.
    QVector<pEtiketItem_t> read;
    QHash<int, pEtiketItem_t> records;
    if (!m_referenced.isEmpty() && m_link->readRecords(m_referenced, &read)) {
        records.reserve(m_referenced.size());
        for (int i = 0; i < m_referenced.size(); ++i)
            records.insert(m_referenced.at(i), read.at(i));
    }
    MacroInputs inputs;
    inputs.status = &status;
    inputs.records = &records;

    // Evaluated first, then delivered together: the values under one lock of
    // the segment, the failures under another.
    QVector<MacroOutcome> outcomes;
    outcomes.reserve(int(m_macros.size()));
    m_engine->beginBatch();
    for (ScaMacro &macro : m_macros) {
        if (m_cancel->load())
            break;
        outcomes.append(macro.evaluate(*m_engine, inputs));
    }
    m_engine->endBatch();
    // A stopping driver writes nothing more; a macro stopped with it did not fail.
    if (m_cancel->load())
        return;
    const int failed = deliver(outcomes);
    emit cycleFinished(outcomes.size(), failed, clock.nsecsElapsed() / 1000);
}

int ServerInfoWorker::deliver(QVector<MacroOutcome> &outcomes)
{
    // A value, or for a failed macro no value marked valid: the tag shows a
    // communication failure until the macro works again. A writing macro
    // delivers nothing.
    QVector<DriverValue> values;
    QVector<int> macroOf; // values[i] is for m_macros[macroOf[i]]
    QVector<int> failedTags;
    values.reserve(outcomes.size());
    macroOf.reserve(outcomes.size());
    for (int i = 0; i < outcomes.size(); ++i) {
        const MacroOutcome &o = outcomes.at(i);
        if (o.state == MacroOutcome::NotRun)
            continue;
        const int tagId = m_macros[size_t(i)].tagId();
        if (o.state == MacroOutcome::Failed) {
            failedTags.append(tagId);
            continue;
        }
        values.append(DriverValue {tagId, o.value});
        macroOf.append(i);
    }
    QVector<bool> delivered;
    m_link->deliverValues(values, DriverLink::Source::FromDevice, &delivered);

    // Results the tag's type cannot hold fail as well.
    for (int k = 0; k < values.size(); ++k) {
        if (delivered.value(k))
            continue;
        MacroOutcome &o = outcomes[macroOf.at(k)];
        o.state = MacroOutcome::Failed;
        o.error = tr("the result does not fit the tag's type (or the tag has no record)");
        failedTags.append(values.at(k).tagId);
    }
    if (!failedTags.isEmpty())
        m_link->setCommFail(failedTags, true);

    int failed = 0;
    for (int i = 0; i < outcomes.size(); ++i) {
        const MacroOutcome &o = outcomes.at(i);
        if (o.state == MacroOutcome::Failed)
            ++failed;
        // While the drivers start, a tag without a value yet is no error to
        // tell of; the macro's tag shows the communication failure meanwhile.
        if (o.awaitingValue && m_running.elapsed() < m_startGraceMs)
            continue;
        report(m_macros[size_t(i)], o.state == MacroOutcome::Value ? QString() : o.error);
    }
    return failed;
}

void ServerInfoWorker::report(ScaMacro &macro, const QString &error)
{
    if (error == macro.reportedError)
        return;
    if (error.isEmpty())
        m_console.print(tr("Macro of tag %1 delivers values again").arg(macro.tagId()), DebugInfo);
    else
        m_console.print(tr("Macro of tag %1: %2").arg(macro.tagId()).arg(error), DebugError);
    macro.reportedError = error;
}
