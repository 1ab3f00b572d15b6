// ServerAssembly::connectClientService in a file of its own: the benchmarks
// and tests of the client service link it without the rest of the server.

#include "core/thread/threadcall.h"
#include "db/projectdatabase.h"
#include "db/security/addresslistmodels.h"
#include "engine/assembly/serverassembly.h"
#include "service/comm.h"

void ServerAssembly::connectClientService(Comm *comm, ProjectDatabase *database)
{
    comm->setDatabase(database);
    if (!database)
        return;
    // Queued both ways, also when both live in one thread (tests, tools): the
    // answer may close the session, which must not happen inside the
    // session's own message handler.
    connect(comm, &Comm::authRequest, database, &ProjectDatabase::authenticateUser,
        Qt::QueuedConnection);
    connect(database, &ProjectDatabase::authUserResponse, comm,
        qOverload<bool, const UserData_t &, int, const QString &>(&Comm::onAuthRequestResponse),
        Qt::QueuedConnection);
    // What the login check tells the operator (a default password in use).
    connect(database, &ProjectDatabase::print_debug_message, comm,
        [comm](const QString &text, DebugType type) { comm->console().print(text, type); });
    // The database's own list models are made and used in its thread; the
    // service's copies follow them through their signals.
    ThreadCall::call(
        database,
        [database] {
            return std::make_pair(database->whitelistItemModel(), database->blacklistItemModel());
        },
        comm,
        [comm, database](const std::pair<WhitelistItemModel *, BlacklistItemModel *> &models) {
            comm->followAddressLists(models.first, models.second);
            // Rows it holds already reach the copies only through its signals.
            if (database->thread() != comm->thread())
                ThreadCall::post(database, [database] {
                    database->initWhitelistItemModel();
                    database->initBlacklistItemModel();
                });
        });
}
