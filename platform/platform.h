#pragma once

// platform/: the operating-system layer, so that no other folder talks to
// Linux directly.
//
// - host/: the Qt message handler (one whole line per message on standard
//   error, the developer trace off by default), SIGTERM and SIGINT as a
//   Qt signal (TerminationSignals), systemd readiness, status and watchdog
//   (ServiceNotifier).
// - process/: killing driver programs by executable name and waiting until
//   they are gone.
//
// Threads: the message handler is called in whichever thread logged and
// hands text to its sink as it is; TerminationSignals and ServiceNotifier
// are used from the main thread; the process functions block the caller
// until the processes are gone.
