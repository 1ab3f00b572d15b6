/*
 * Connects the update view, the shared memory and the core application to the slots of the log,
 * last-change, aggregation and vacuum databases, naming every signal and slot as text and
 * resolving them through the meta-object system. Where a receiver may offer either of two slot
 * signatures, hasSlot picks the one it has. connect() returns how many wires could not be made, so
 * 0 means everything was wired.
 */
#include "core/wiring/logwiring.h"

#include "core/app/coreapp.h"
#include "core/wiring/databasestore.h"
#include "core/wiring/liveruntime.h"
#include "db/projectdatabase.h"
#include "live/shm/sharedmemoryaccessor.h"

#include <QLoggingCategory>
#include <QMetaMethod>

Q_DECLARE_LOGGING_CATEGORY(lcWiring)

namespace {

int slotIndex(const QObject *receiver, const char *slot)
{
    // indexOfSlot compares normalised text, so "logTagData( TagLog )" must first become
    // "logTagData(TagLog)".
    return receiver->metaObject()->indexOfSlot(QMetaObject::normalizedSignature(slot).constData());
}

bool hasSlot(const QObject *receiver, const char *slot)
{
    // A null receiver counts as having no slot, so the else branches below are used for it.
    return receiver && slotIndex(receiver, slot) >= 0;
}

} // namespace

bool LogWiring::connectByName(
    QObject *sender, const char *signal, QObject *receiver, const char *slot)
{
    if (!sender || !receiver)
        return false;
    const QMetaObject *sm = sender->metaObject();
    const int si = sm->indexOfSignal(QMetaObject::normalizedSignature(signal).constData());
    const int ri = slotIndex(receiver, slot);
    // A missing signal or slot is logged with both class names and returns false without
    // connecting anything.
    if (si < 0 || ri < 0) {
        qCWarning(lcWiring).noquote() << "not wired:" << sm->className() << signal << "->"
                                      << receiver->metaObject()->className() << slot;
        return false;
    }
    return QObject::connect(sender, sm->method(si), receiver, receiver->metaObject()->method(ri));
}

int LogWiring::connect(CoreApp *core, LiveRuntime *runtime, DatabaseStore *store)
{
    ProjectDatabase *log = store->logDatabase();
    ProjectDatabase *lct = store->lastChangeDatabase();
    UpdateView *update = runtime->updateView();
    int missing = 0;
    // Every failed wire, including one with a null sender or receiver, adds one to the count that
    // connect() returns.
    auto wire = [&missing](QObject *s, const char *signal, QObject *r, const char *slot) {
        if (!connectByName(s, signal, r, slot))
            ++missing;
    };

    // One queued call per tick where the writer takes lists; else one per record.
    if (hasSlot(log, "logTagDataList(QVector<TagLog>)"))
        wire(update, "logTagDataList(QVector<TagLog>)", log, "logTagDataList(QVector<TagLog>)");
    else
        wire(update, "logTagData(TagLog)", log, "logTagData(TagLog)");
    if (hasSlot(lct, "upsertLctDataList(QVector<TagLog>)"))
        wire(update, "upsertLctDataList(QVector<TagLog>)", lct,
            "upsertLctDataList(QVector<TagLog>)");
    else
        wire(update, "upsertLctData(TagLog)", lct, "upsertLctData(TagLog)");

    wire(runtime->sharedMemory(), "logTagData(TagLog)", log, "logTagData(TagLog)");
    // The slot may be declared with either spelling of the 64-bit type, and the text lookup
    // matches only the spelling that the receiver declares.
    wire(core, "clearDbLogs(LogType,qlonglong)", log,
        hasSlot(log, "clearLogs(LogType,qlonglong)") ? "clearLogs(LogType,qlonglong)"
                                                     : "clearLogs(LogType,qint64)");
    wire(update, "updateAgrData(qlonglong)", store->aggregationDatabase(),
        hasSlot(store->aggregationDatabase(), "updateAgrTables(qlonglong)")
            ? "updateAgrTables(qlonglong)"
            : "updateAgrTables(qint64)");
    wire(update, "execVacuum()", store->vacuumDatabase(), "vacuumDatabase()");
    return missing;
}
