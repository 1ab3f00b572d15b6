#pragma once

// What a backup server needs to watch its primary, taken from the server
// settings, with the checks that keep a pair from fighting over the plant.

#include <QString>

struct ServerSettings;

struct RedundancyConfig {
    // The primary ("PrimaryIP") and the port the link uses: the primary's
    // client port, which is this server's own "Port" (both servers of a pair
    // listen on the same port). "PrimaryPORT" is stored but not used.
    QString primaryHost;
    int port = 3344;
    // Seconds without an answer after which the backup takes over.
    int timeoutSeconds = 30;
    int heartbeatMs = 5000;
    // Where this server listens for clients once it serves: empty for every
    // address.
    QString listenAddress;
    int listenPort = 3344;
    // How the primary's certificate is checked: against the CA certificates
    // in caFile (PEM, and the primary's address), else trust on first use
    // with knownServersFile. Neither: not at all (only a test asks for that).
    QString caFile;
    QString knownServersFile;

    static constexpr int DefaultHeartbeatMs = 5000;
    static constexpr int MinHeartbeatMs = 100;
    static constexpr int MaxHeartbeatMs = 3600000;

    static RedundancyConfig fromSettings(const ServerSettings &settings);

    // A live primary answers once per heartbeat; with less than two periods
    // of patience one late answer would hand the plant to the backup. The
    // smallest safe Timeout, in whole seconds.
    static int minimumTimeoutSeconds(int heartbeatMs);

    // True when the primary's address and the link's port are where this
    // server itself listens once it serves: after a takeover it would watch
    // itself, answer itself and step back, again and again. A host name is
    // resolved here (once, at the start in backup mode).
    bool watchesItself() const;
};
