#pragma once

// The session table: every connection from the end of its TLS handshake
// until it is dropped, keyed by a random session key. Main thread only;
// there is no lock.

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

namespace qorv {
namespace qRti {
namespace srvr {

class ServerProcess;

class ClientManager : public QObject {
    Q_OBJECT
public:
    // Keys are drawn from 0 to MaxSessionKey.
    static constexpr int MaxSessionKey = 32767;

    // Made on first use, without a parent; lives until the program ends.
    static ClientManager *instance();

    // Draws a key no open session holds, enters the process under it and
    // returns it; -1 when every key is taken.
    int assignKey(ServerProcess *process);
    void removeKey(ServerProcess *process);

    int getKey(ServerProcess *process) const;
    ServerProcess *getFeder(int key) const;
    // By the address stored in the process's user record.
    ServerProcess *getFeder(const QString &address) const;
    QList<ServerProcess *> getFedersForUid(int userId) const;
    // The first session of this user name (exact match), or null.
    ServerProcess *checkUserLogin(const QString &userName) const;

    int connectionCount() const { return m_sessions.size(); }
    QList<int> sessionKeyIds() const { return m_sessions.keys(); }
    const QHash<int, ServerProcess *> &sessionKeys() const { return m_sessions; }

    // Sessions whose connection check nobody set since the previous call;
    // the check of every other session is cleared for the next call.
    QList<ServerProcess *> findZombies();
    // Closes, removes and deletes each process of the list (emptying it);
    // returns the number of sessions left.
    int killZombies(QList<ServerProcess *> &zombies);

private:
    ClientManager() = default;

    QHash<int, ServerProcess *> m_sessions;
    static ClientManager *m_instance;
};

} // namespace srvr
} // namespace qRti
} // namespace qorv
