/*
 * Connects the update cycle, shared memory and CoreApp to the log, last-change, aggregation and
 * vacuum databases. The core record flows are connected with typed signals. The retention signals
 * are connected by normalized signature, and connect() returns how many of those could not be
 * made.
 */
#include "engine/wiring/logwiring.h"

#include "db/projectdatabase.h"
#include "engine/coreapp.h"
#include "engine/wiring/databasestore.h"
#include "engine/wiring/liveruntime.h"
#include "live/shm/sharedmemoryaccessor.h"

#include <QLoggingCategory>
#include <QMetaMethod>

Q_DECLARE_LOGGING_CATEGORY(lcWiring)

namespace {

int slotIndex(const QObject *receiver, const char *slot)
{
    // The name is normalized first, so spacing or const differences in the string still match the
    // meta-object's entry.
    return receiver->metaObject()->indexOfSlot(QMetaObject::normalizedSignature(slot).constData());
}

bool hasSlot(const QObject *receiver, const char *slot)
{
    return receiver && slotIndex(receiver, slot) >= 0;
}

} // namespace

bool LogWiring::connectByName(
    QObject *sender, const char *signal, QObject *receiver, const char *slot)
{
    // A null end counts as not wired. For example, a missing aggregation database adds one to the
    // missing count.
    if (!sender || !receiver)
        return false;
    const QMetaObject *sm = sender->metaObject();
    const int si = sm->indexOfSignal(QMetaObject::normalizedSignature(signal).constData());
    const int ri = slotIndex(receiver, slot);
    if (si < 0 || ri < 0) {
        qCDebug(lcWiring).noquote() << "not wired:" << sm->className() << signal << "->"
                                      << receiver->metaObject()->className() << slot;
        return false;
    }
    // Connected through QMetaMethod, so the link is made from indices rather than the SIGNAL/SLOT
    // macros.
    return QObject::connect(sender, sm->method(si), receiver, receiver->metaObject()->method(ri));
}

int LogWiring::connect(CoreApp *core, LiveRuntime *runtime, DatabaseStore *store)
{
    ProjectDatabase *log = store->logDatabase();
    ProjectDatabase *lct = store->lastChangeDatabase();
    UpdateView *update = runtime->updateView();
    // Without both writers and the update cycle nothing is connected. Note that 0 is returned here
    // as well.
    if (!log || !lct || !update)
        return 0;

    // One queued call per tick rather than one per record.
    QObject::connect(update, &UpdateView::logTagDataList, log, &ProjectDatabase::logTagDataList);
    QObject::connect(
        update, &UpdateView::upsertLctDataList, lct, &ProjectDatabase::upsertLctDataList);
    QObject::connect(runtime->sharedMemory(), &SharedMemoryAccessor::logTagData, log,
        &ProjectDatabase::logTagData);
    // Only the two writers' messages reach CoreApp's console.
    for (ProjectDatabase *db : {log, lct})
        QObject::connect(db, &ProjectDatabase::print_debug_message, core,
            qOverload<const QString &, DebugType>(&CoreApp::print_debug_message));

    // Clean-up, aggregation and vacuum belong to the retention work of the
    // database layer; they are wired by name so that a build without them
    // still runs and says so.
    int missing = 0;
    auto wire = [&missing](QObject *s, const char *signal, QObject *r, const char *slot) {
        if (!connectByName(s, signal, r, slot))
            ++missing;
    };
    // Uses the qlonglong-spelled slot when the receiver declares it, and otherwise tries the
    // qint64 spelling.
    wire(core, "clearDbLogs(LogType,qlonglong)", log,
        hasSlot(log, "clearLogs(LogType,qlonglong)") ? "clearLogs(LogType,qlonglong)"
                                                     : "clearLogs(LogType,qint64)");
    ProjectDatabase *aggregation = store->aggregationDatabase();
    wire(update, "updateAgrData(qlonglong)", aggregation,
        hasSlot(aggregation, "updateAgrTables(qlonglong)") ? "updateAgrTables(qlonglong)"
                                                           : "updateAgrTables(qint64)");
    // Each failed wire adds one to the count. If only this slot is absent, the function returns 1.
    wire(update, "execVacuum()", store->vacuumDatabase(), "vacuumDatabase()");
    return missing;
}
