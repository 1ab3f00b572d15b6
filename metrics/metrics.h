#pragma once

// metrics/: the OpenMetrics text format and the HTTP endpoint that serves
// the latest metrics document.
//
// Threads: the owner (the main thread) replaces the document;
// libmicrohttpd serves it from its own thread, never waiting for the
// server's threads.
