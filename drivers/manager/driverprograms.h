#pragma once

// Which program serves a channel and what it finds on its command line.
// Driver programs are built separately and rely on this contract.

#include "core/records/logindata.h"

#include <QString>
#include <QStringList>

namespace DriverPrograms {

constexpr int GroupProtocol = 10;
constexpr int ServerInfoProtocol = 20; // served inside the server process
constexpr int ApiWriterProtocol = 62;
constexpr int ApiWriterChannelId = 65535;
inline constexpr char ApiWriterChannelName[] = "ApiDriver";

// Executable file name for a protocol; empty when no program serves it.
QString executableName(int protocol);
// The program that serves all channels of one channel group.
QString groupExecutableName();
// Every program the server may start: what a start clears away first.
QStringList allExecutableNames();

bool takesDatabaseArguments(int protocol);
QStringList databaseArguments(const LoginData &login, int clientPort);

// The ini path, the channel id and, for the database drivers, the database
// arguments.
QStringList driverArguments(
    const QString &iniPath, int channelId, int protocol, const LoginData &login, int clientPort);

// Application directory + separator + executable; the directory alone when
// the executable is empty, which then fails to start.
QString programPath(const QString &applicationDir, const QString &executable);

} // namespace DriverPrograms
