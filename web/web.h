#pragma once

// web/: the web API. WebServer serves HTTPS (TLS 1.2 or later) with
// HTTP/1.1 and WebSocket on one port on Boost.Beast: the /api/ routes
// (ApiRouter), the sessions (SessionStore) and the live table of the
// latest values that the WebSocket subscriptions read (LiveTable). What it
// needs of the rest of the server comes through WebBackend, which the
// engine's assembly implements (WebRoom); nothing here includes another
// room of the server but core/.
//
// Threads: the server's own I/O threads run the connections; the owner's
// thread calls start() and stop(); the backend's calls answer through
// callbacks, so no web thread ever waits for the owner's thread.
