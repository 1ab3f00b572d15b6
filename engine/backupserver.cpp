#include "engine/backupserver.h"

#include "engine/serverengine.h"

bool BackupServer::startServer()
{
    m_engine.postStartServer();
    return m_engine.state() == ServerState::Running;
}

void BackupServer::stopServer()
{
    // A start that failed half way may have stopped itself already.
    if (m_engine.state() != ServerState::Stopped)
        m_engine.runStopTasks();
}

void BackupServer::setBackupState(BackupState state)
{
    switch (state) {
    case BackupState::Watching:
        m_engine.setState(ServerState::BackupWatching);
        break;
    case BackupState::Serving:
        m_engine.setState(ServerState::BackupRunning);
        break;
    case BackupState::Off:
    case BackupState::TakingOver:
    case BackupState::SteppingBack:
        // The start and stop sequences set the states they pass through.
        break;
    }
}
