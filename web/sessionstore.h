#pragma once

// The logged-in web sessions by their token, the idle sweep's view of them,
// and the per-address bookkeeping of logins that protects the credential
// check from floods. Any thread; one mutex.

#include "web/webbackend.h"

#include <QHash>
#include <QString>

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

class SessionStore {
public:
    using SessionPtr = std::shared_ptr<const WebSession>;
    // Keys of the TLS client service run from 0 to 32767; web sessions
    // take theirs above, so the two never meet in the session records.
    static constexpr int FirstSessionKey = 32768;

    // A fresh session key, unique among the open sessions.
    int newKey();
    // The session and its token (32 random bytes, Base64url).
    std::string add(const WebSession &session, qint64 nowMs);
    // The session of a token, marked active now; null when there is none.
    SessionPtr use(const std::string &token, qint64 nowMs);
    void touch(int key, qint64 nowMs);
    SessionPtr remove(const std::string &token);
    // Sessions without activity for idleMs, removed.
    std::vector<SessionPtr> expire(qint64 nowMs, qint64 idleMs);
    std::vector<SessionPtr> removeAll();
    int count() const;
    // The address of a session of the user, empty when none.
    QString addressOf(const QString &userName) const;

    // ---- Logins per address ----
    // Seconds the address must wait before its next login, 0 when it may
    // try: after failuresAllowed wrong passwords within windowMs, until the
    // oldest of them is windowMs old.
    int loginWait(const QString &address, qint64 nowMs, int failuresAllowed, qint64 windowMs);
    void loginFailed(const QString &address, qint64 nowMs);
    // Forgets wrong passwords older than windowMs (the idle sweep calls it).
    void forgetFailures(qint64 nowMs, qint64 windowMs);
    // Logins of one address waiting for the credential check at once.
    bool beginLogin(const QString &address, int most);
    void endLogin(const QString &address);

private:
    struct Entry {
        SessionPtr session;
        qint64 lastUse = 0;
    };
    mutable std::mutex m_mutex;
    std::unordered_map<std::string, Entry> m_byToken;
    QHash<int, std::string> m_tokenByKey;
    QHash<QString, std::vector<qint64>> m_failures; // times of recent wrong passwords
    QHash<QString, int> m_pendingLogins;
};
