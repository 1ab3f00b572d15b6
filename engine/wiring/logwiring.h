#pragma once

// Connects the producers of log records (update cycle, shared-memory
// historical check, CoreApp's clean-up) to the database instances that
// write them. Retention slots that this build's database layer lacks are
// reported once and left out, so the server still runs and says so.

class CoreApp;
class DatabaseStore;
class LiveRuntime;
class QObject;

namespace LogWiring {

// Returns the number of connections that could not be made.
int connect(CoreApp *core, LiveRuntime *runtime, DatabaseStore *store);

// sender's signal to receiver's slot by normalised signature; false (and a
// warning) when either is missing.
bool connectByName(QObject *sender, const char *signal, QObject *receiver, const char *slot);

} // namespace LogWiring
