#pragma once

#include <QString>

// Helpers every driver program needs around its main loop.
namespace DriverProcess {

// One line on standard output, flushed at once: the server shows a driver's
// standard output in its driver monitor. Safe from any thread.
void printLine(const QString &line);

// SIGTERM and SIGINT quit the application's event loop, so the driver
// detaches its segments and closes its connections; SIGPIPE is ignored.
// Call after the QCoreApplication exists.
void installTerminationHandler();

} // namespace DriverProcess
