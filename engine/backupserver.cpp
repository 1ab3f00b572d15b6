#include "engine/backupserver.h"

#include "engine/serverengine.h"

void BackupServer::startServer(std::function<void(bool)> done)
{
    m_engine.postStartServer(
        [this, done](bool) { done(m_engine.state() == ServerState::Running); });
}

void BackupServer::stopServer(std::function<void()> done)
{
    // A start that failed half way may have stopped itself already.
    if (m_engine.state() == ServerState::Stopped) {
        done();
        return;
    }
    m_engine.runStopTasks(std::move(done));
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
