/*
 * Keeps the open web sessions in two maps under one mutex: m_byToken holds each session and its
 * last use by token, and m_tokenByKey leads from a session key back to its token, so every add and
 * removal changes both. add mints the token, use and touch move the last use forward, and expire,
 * remove and removeAll take sessions out and hand them back to the caller. Separate maps count
 * recent wrong passwords and pending logins per client address; loginFailed feeds loginWait, and
 * each successful beginLogin is undone by one endLogin.
 */
#include "web/sessionstore.h"

#include <QByteArray>
#include <QRandomGenerator>

#include <algorithm>

namespace {
// Keys are drawn from FirstSessionKey to FirstSessionKey + 2^30 - 1, that is 32768 to 1073774591,
// which stays below the int maximum.
constexpr int KeySpan = 1 << 30;
} // namespace

int SessionStore::newKey()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    int key;
    // Draws again until the key matches none held in m_tokenByKey at this moment.
    do {
        key = FirstSessionKey + int(QRandomGenerator::system()->bounded(KeySpan));
    } while (m_tokenByKey.contains(key));
    return key;
}

std::string SessionStore::add(const WebSession &session, qint64 nowMs)
{
    quint32 random[8];
    // Eight 32-bit words give 32 random bytes, which Base64url without padding turns into a
    // 43-character token; the drawing happens before the lock is taken.
    QRandomGenerator::system()->fillRange(random);
    const std::string token
        = QByteArray(reinterpret_cast<const char *>(random), sizeof random)
              .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
              .toStdString();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_byToken[token] = {std::make_shared<const WebSession>(session), nowMs};
    m_tokenByKey.insert(session.key, token);
    return token;
}

// The shared pointer returned stays valid for the caller even if the session is removed
// afterwards.
SessionStore::SessionPtr SessionStore::use(const std::string &token, qint64 nowMs)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_byToken.find(token);
    if (it == m_byToken.end())
        return nullptr;
    it->second.lastUse = nowMs;
    return it->second.session;
}

// Finds the session through its key rather than its token; an unknown key changes nothing.
void SessionStore::touch(int key, qint64 nowMs)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto token = m_tokenByKey.constFind(key);
    if (token == m_tokenByKey.constEnd())
        return;
    const auto it = m_byToken.find(*token);
    if (it != m_byToken.end())
        it->second.lastUse = nowMs;
}

SessionStore::SessionPtr SessionStore::remove(const std::string &token)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_byToken.find(token);
    if (it == m_byToken.end())
        return nullptr;
    SessionPtr session = it->second.session;
    // The key map is cleared too, so the key can be drawn again by newKey.
    m_tokenByKey.remove(session->key);
    m_byToken.erase(it);
    return session;
}

std::vector<SessionStore::SessionPtr> SessionStore::expire(qint64 nowMs, qint64 idleMs)
{
    std::vector<SessionPtr> ended;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_byToken.begin(); it != m_byToken.end();) {
        // A session is kept only while its idle time is below idleMs: with idleMs 1,800,000, one
        // last used exactly 1,800,000 ms ago is removed.
        if (nowMs - it->second.lastUse < idleMs) {
            ++it;
            continue;
        }
        ended.push_back(it->second.session);
        m_tokenByKey.remove(it->second.session->key);
        it = m_byToken.erase(it);
    }
    return ended;
}

std::vector<SessionStore::SessionPtr> SessionStore::removeAll()
{
    std::vector<SessionPtr> ended;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto &entry : m_byToken)
        ended.push_back(entry.second.session);
    m_byToken.clear();
    m_tokenByKey.clear();
    return ended;
}

int SessionStore::count() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return int(m_byToken.size());
}

// A linear scan; when the user has several sessions, the address is that of whichever comes first
// in the map's order.
QString SessionStore::addressOf(const QString &userName) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto &entry : m_byToken) {
        if (entry.second.session->user.username == userName)
            return entry.second.session->address;
    }
    return QString();
}

int SessionStore::loginWait(
    const QString &address, qint64 nowMs, int failuresAllowed, qint64 windowMs)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_failures.find(address);
    if (it == m_failures.end())
        return 0;
    std::vector<qint64> &times = *it;
    // Drops failures that are windowMs or more old before counting, so only the ones still in the
    // window can cause a wait.
    times.erase(
        std::remove_if(times.begin(), times.end(), [&](qint64 t) { return nowMs - t >= windowMs; }),
        times.end());
    // An address whose failures have all aged out loses its entry.
    if (times.empty()) {
        m_failures.erase(it);
        return 0;
    }
    if (int(times.size()) < failuresAllowed)
        return 0;
    const qint64 oldest = *std::min_element(times.begin(), times.end());
    // Seconds until the oldest failure leaves the window, rounded up and at least 1: window 60000,
    // oldest at 0, now 30500 gives (29500 + 999) / 1000 = 30.
    return int(std::max<qint64>(1, (oldest + windowMs - nowMs + 999) / 1000));
}

// Times are appended in call order, so the front holds the earliest one recorded.
void SessionStore::loginFailed(const QString &address, qint64 nowMs)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<qint64> &times = m_failures[address];
    times.push_back(nowMs);
    // Bounded: only the newest few matter for the wait.
    if (times.size() > 16)
        times.erase(times.begin());
}

void SessionStore::forgetFailures(qint64 nowMs, qint64 windowMs)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_failures.begin(); it != m_failures.end();) {
        // An address is dropped only when none of its times is within the window; times of an
        // address that stays are not trimmed here.
        const bool recent
            = std::any_of(it->cbegin(), it->cend(), [&](qint64 t) { return nowMs - t < windowMs; });
        it = recent ? std::next(it) : m_failures.erase(it);
    }
}

bool SessionStore::beginLogin(const QString &address, int most)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // operator[] creates a zero count for a new address.
    int &pending = m_pendingLogins[address];
    if (pending >= most)
        return false;
    ++pending;
    return true;
}

void SessionStore::endLogin(const QString &address)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_pendingLogins.find(address);
    if (it == m_pendingLogins.end())
        return;
    // The entry goes once its count reaches zero; an endLogin without an entry is ignored.
    if (--*it <= 0)
        m_pendingLogins.erase(it);
}
