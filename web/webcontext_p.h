#pragma once

// The state one run of the web server shares between its threads: the
// configuration, the backend, the live table, the sessions. Everything in
// it is safe to use from any thread.

#include "web/livetable.h"
#include "web/sessionstore.h"
#include "web/webbackend.h"
#include "web/webconfig.h"
#include "web/webrequest.h"

#include <atomic>
#include <functional>

struct WebContext {
    WebConfig config;
    WebBackend *backend = nullptr;
    LiveTable *live = nullptr;
    SessionStore sessions;
    WebFallback fallback;
    // Closes the live sockets of a session that ended.
    std::function<void(int sessionKey)> closeSockets;
    // False once the server stops: nothing new is started.
    std::atomic<bool> running {true};

    static qint64 nowMs();
};
