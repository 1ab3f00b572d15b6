#pragma once

// State of the server; decides which of Start, Stop and Restart are
// enabled, for the control tab's buttons and the menu actions alike.

#include <QMetaType>

enum class ServerState : int {
    Stopped = 0,
    Starting = 1,
    Running = 2,
    BackupWatching = 3,
    BackupRunning = 4,
    DatabaseError = 5,
    NoProject = 6,
    // A stop or a shutdown is in progress: the server waits for the update
    // cycle and the client service to end.
    Stopping = 7,
};

constexpr bool startEnabled(ServerState s)
{
    return s == ServerState::Stopped;
}

constexpr bool stopRestartEnabled(ServerState s)
{
    return s == ServerState::Running || s == ServerState::BackupWatching
        || s == ServerState::BackupRunning;
}

Q_DECLARE_METATYPE(ServerState)
