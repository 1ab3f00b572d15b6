#include "protocol/server/clientmanager.h"
#include "protocol/server/serverlog_p.h"
#include "protocol/server/serverprocess.h"

#include <QRandomGenerator>

Q_LOGGING_CATEGORY(lcTransport, "zd.protocol.transport", QtInfoMsg)

namespace qorv {
namespace qRti {
namespace srvr {

ClientManager *ClientManager::m_instance = nullptr;

ClientManager *ClientManager::instance()
{
    if (!m_instance)
        m_instance = new ClientManager;
    return m_instance;
}

int ClientManager::assignKey(ServerProcess *process)
{
    if (m_sessions.size() > MaxSessionKey)
        return -1;
    // The operating system's generator: keys must not be guessable from the
    // ones a client has seen.
    int key;
    do {
        key = int(QRandomGenerator::system()->bounded(MaxSessionKey + 1));
    } while (m_sessions.contains(key));
    m_sessions.insert(key, process);
    process->setSessionKey(key);
    qCDebug(lcTransport) << "ASSIGNED A SES KEY: " << key;
    return key;
}

void ClientManager::removeKey(ServerProcess *process)
{
    const int key = getKey(process);
    if (key != -1)
        m_sessions.remove(key);
    qCDebug(lcTransport) << "SES KEYREMOVED: " << key;
}

int ClientManager::getKey(ServerProcess *process) const
{
    // The process's own key finds it at once; the scan covers a process that
    // was entered under another key.
    const int own = process->sessionKey();
    if (m_sessions.value(own) == process)
        return own;
    for (auto it = m_sessions.cbegin(); it != m_sessions.cend(); ++it) {
        if (it.value() == process)
            return it.key();
    }
    return -1;
}

ServerProcess *ClientManager::getFeder(int key) const
{
    return m_sessions.value(key);
}

ServerProcess *ClientManager::getFeder(const QString &address) const
{
    for (ServerProcess *p : m_sessions) {
        if (p->getUserdat().remoteIp == address)
            return p;
    }
    return nullptr;
}

QList<ServerProcess *> ClientManager::getFedersForUid(int userId) const
{
    QList<ServerProcess *> result;
    for (ServerProcess *p : m_sessions) {
        if (p->getUserdat().user_id == userId)
            result.append(p);
    }
    return result;
}

ServerProcess *ClientManager::checkUserLogin(const QString &userName) const
{
    for (ServerProcess *p : m_sessions) {
        if (p->getUserName() == userName)
            return p;
    }
    return nullptr;
}

QList<ServerProcess *> ClientManager::findZombies()
{
    QList<ServerProcess *> zombies;
    for (ServerProcess *p : qAsConst(m_sessions)) {
        if (p->getConnectionCheck())
            p->setConnectionCheck(false);
        else
            zombies.append(p);
    }
    return zombies;
}

int ClientManager::killZombies(QList<ServerProcess *> &zombies)
{
    while (!zombies.isEmpty()) {
        ServerProcess *p = zombies.takeFirst();
        // A session that left the table since findZombies() (its socket
        // closed) is already on its way out; never touch it here.
        if (m_sessions.key(p, -1) == -1)
            continue;
        qCInfo(lcTransport).noquote()
            << QStringLiteral("Killed zombi federate IP: %1, user: %2, , seskey: %3")
                   .arg(p->getRemoteIP(), p->getUserName())
                   .arg(p->sessionKey());
        removeKey(p);
        p->disconnectFromClient();
        delete p;
    }
    return connectionCount();
}

} // namespace srvr
} // namespace qRti
} // namespace qorv
