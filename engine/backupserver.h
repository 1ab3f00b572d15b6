#pragma once

// The engine's side of a backup server: takeover and step-back run the
// engine's own start and stop sequences, and the backup states become the
// engine's ServerState. Made and owned by the assembly site; main thread.

#include "redundancy/redundancycontroller.h"

class ServerEngine;

class BackupServer : public IRedundantServer {
public:
    explicit BackupServer(ServerEngine &engine)
        : m_engine(engine)
    {
    }

    void startServer(std::function<void(bool)> done) override;
    void stopServer(std::function<void()> done) override;
    void setBackupState(BackupState state) override;

private:
    ServerEngine &m_engine;
};
