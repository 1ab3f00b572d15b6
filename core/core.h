#pragma once

// core/: what every other folder stands on. Includes Qt only.
//
// - records/: the runtime records (channel, tag, tag sample, alarm, user)
//   and the log records, LoginData, DebugType.
// - settings/: ServerSettings (the machine-local settings per project),
//   the language and chosen configuration file, the login policy.
// - app/: the project configuration file and command line, the clean-up
//   clock, XML text helpers.
// - console/: ConsoleSink, where every subsystem's console lines go through
//   a Console handle, the console line format, and ZD_ASSERT, the soft
//   assertion that reports file and line as an [ERR] line and recovers.
// - thread/: ThreadCall (post, then, wait), the one way to run work in
//   another object's thread, and ObjectThread, a thread that holds one
//   object and deletes it in that thread.
//
// Threads: records are plain values, copied between threads. ServerSettings
// is written in the main thread only and read from any (serversettings.h
// says how). ConsoleSink and CleanupClock live in the main thread;
// ConsoleSink::report and Console::print may be called from any thread.
