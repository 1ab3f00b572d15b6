#pragma once

// What the server-information driver needs from the server: its status at
// one moment (alarm counts, channel connections, the time). The driver asks
// once per poll cycle, in the main thread.

#include "live/macro/serverstatus.h"

class ServerInfoSource {
public:
    virtual ~ServerInfoSource() = default;
    virtual ServerStatus serverStatus() const = 0;
};
