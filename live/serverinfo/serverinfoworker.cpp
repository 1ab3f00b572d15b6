/*
 * Runs the server-information macros. Each poll cycle reads the records of every referenced tag in
 * one request, evaluates the macros in order within one engine batch, and turns each outcome into
 * a delivered value or a communication failure. Error messages reach the console only when a
 * macro's error changes.
 */
#include "live/serverinfo/serverinfoworker_p.h"

#include "drivers/link/driverlink.h"
#include "live/macro/macroengine.h"

#include <QElapsedTimer>

#include <algorithm>

ServerInfoWorker::ServerInfoWorker(const QVector<Item> &items, DriverLink *link,
    const std::atomic_bool *cancel, int timeBudgetMs)
    : m_link(link)
    , m_cancel(cancel)
    , m_timeBudgetMs(timeBudgetMs)
{
    m_macros.reserve(size_t(items.size()));
    for (const Item &item : items) {
        m_macros.emplace_back(item.tagId, item.macro);
        m_referenced += m_macros.back().referencedTags();
    }
    // Sorted and without duplicates, so a tag read by several macros is requested once. runCycle
    // pairs read.at(i) with m_referenced.at(i).
    std::sort(m_referenced.begin(), m_referenced.end());
    m_referenced.erase(std::unique(m_referenced.begin(), m_referenced.end()), m_referenced.end());
}

ServerInfoWorker::~ServerInfoWorker() = default;

void ServerInfoWorker::runCycle(const ServerStatus &status)
{
    QElapsedTimer clock;
    clock.start();
    // Created on the first cycle, so the engine lives in the thread that runs cycles, as
    // MacroEngine requires.
    if (!m_engine) {
        m_engine = std::make_unique<MacroEngine>();
        m_engine->setTimeBudget(m_timeBudgetMs);
        m_engine->setCancelFlag(m_cancel);
    }

    // The values the macros read, all under one lock of the segment.
    QVector<pEtiketItem_t> read;
    QHash<int, pEtiketItem_t> records;
    // If the read fails, the map stays empty and every tag-value reference fails as having no
    // value yet.
    if (!m_referenced.isEmpty() && m_link->readRecords(m_referenced, &read)) {
        records.reserve(m_referenced.size());
        for (int i = 0; i < m_referenced.size(); ++i)
            records.insert(m_referenced.at(i), read.at(i));
    }
    MacroInputs inputs;
    inputs.status = &status;
    inputs.records = &records;

    int evaluated = 0;
    int failed = 0;
    m_engine->beginBatch();
    for (ScaMacro &macro : m_macros) {
        // Cancellation stops before the next macro. The batch is still ended, and evaluated counts
        // only the macros that ran.
        if (m_cancel->load())
            break;
        deliver(macro, macro.evaluate(*m_engine, inputs), &failed);
        ++evaluated;
    }
    m_engine->endBatch();
    // nsecsElapsed / 1000 reports the cycle time in microseconds.
    emit cycleFinished(evaluated, failed, clock.nsecsElapsed() / 1000);
}

void ServerInfoWorker::deliver(ScaMacro &macro, const MacroOutcome &outcome, int *failed)
{
    QString error = outcome.error;
    switch (outcome.state) {
    case MacroOutcome::NotRun:
        // Delivers nothing, like a macro that writes: said once.
        report(macro, error);
        return;
    case MacroOutcome::Value:
        if (m_link->deliverValue(macro.tagId(), outcome.value, DriverLink::Source::FromDevice)) {
            report(macro, QString());
            return;
        }
        // A refused delivery during cancellation is neither counted nor marked as a failure.
        if (m_cancel->load())
            return;
        error = tr("the result does not fit the tag's type (or the tag has no record)");
        break;
    case MacroOutcome::Failed:
        break;
    }
    // No value marked valid from a failed macro: the tag shows a
    // communication failure until the macro works again.
    ++*failed;
    m_link->setCommFail(macro.tagId(), true);
    report(macro, error);
}

void ServerInfoWorker::report(ScaMacro &macro, const QString &error)
{
    // A repeated error is reported once; an empty error after a failure produces the recovery
    // message.
    if (error == macro.reportedError)
        return;
    if (error.isEmpty())
        emit message(tr("Macro of tag %1 delivers values again").arg(macro.tagId()), DebugInfo);
    else
        emit message(tr("Macro of tag %1: %2").arg(macro.tagId()).arg(error), DebugError);
    macro.reportedError = error;
}
