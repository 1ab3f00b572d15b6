/*
 * Decides whether a client address may log in, and records refused or repeatedly failing addresses
 * in the database. checkAddress consults the whitelist only when the server settings turn
 * whitelisting on, then the blacklist. The database updates go through ThreadCall::post with a
 * guarded pointer, so nothing is posted without a database, and a database destroyed before the
 * call runs is skipped.
 */
#include "service/loginrules.h"

#include "core/settings/loginpolicy.h"
#include "core/settings/serversettings.h"
#include "core/thread/threadcall.h"
#include "db/projectdatabase.h"
#include "db/security/addresslistmodels.h"

#include <QStringList>

LoginRules::LoginRules(const WhitelistItemModel *whitelist, const BlacklistItemModel *blacklist)
    : m_whitelist(whitelist)
    , m_blacklist(blacklist)
{
}

LoginRules::Verdict LoginRules::checkAddress(const QString &address) const
{
    // The whitelist is checked first, so an address off the whitelist gets NotAllowed even if it
    // is also blacklisted.
    if (ServerSettings::current().securityWhitelisting && !m_whitelist->isWhitelisted(address))
        return Verdict::NotAllowed;
    if (m_blacklist->isBlacklisted(address))
        return Verdict::Blocked;
    return Verdict::Admitted;
}

QString LoginRules::reason(Verdict verdict)
{
    switch (verdict) {
    case Verdict::NotAllowed:
        return tr("This IP address is not allowed");
    case Verdict::Blocked:
        return tr("This IP address is blocked");
    case Verdict::Admitted:
        break;
    }
    return QString();
}

void LoginRules::countRefusedLogin(const QString &address) const
{
    if (!m_database)
        return;
    ThreadCall::post(m_database.data(), [db = m_database, address] {
            if (db)
                db->incrementFailedlogin(QStringLiteral("BLOCK_IP"), address);
        });
}

bool LoginRules::blacklistAfterFailure(const QString &failReason, const QString &address) const
{
    if (!LoginPolicy::enableBlacklistUserAfterFail()
        || !failReason.contains(QLatin1String("ERR_USER_PASSWORD")))
        return false;
    // Example: "ERR_USER_PASSWORD : 3" splits on ':' into exactly two parts, and the second trims
    // to 3, which is above 2, so the address is blacklisted; a count of 2, a non-number, or a
    // reason with another number of colons returns false.
    const QStringList parts = failReason.split(QLatin1Char(':'));
    bool isNumber = false;
    const int count = parts.size() == 2 ? parts.at(1).trimmed().toInt(&isNumber) : 0;
    if (!isNumber || count <= 2)
        return false;
    if (m_database) {
        ThreadCall::post(m_database.data(), [db = m_database, address] {
                if (db)
                    db->insertBlacklistItem(address);
            });
    }
    // True whenever the count qualifies, even when no database is set to record the address.
    return true;
}

bool LoginRules::refusesSecondSession(const QString &existingAddress, const QString &address)
{
    // The same user coming again from the same address passes even with the policy on.
    return LoginPolicy::dontAllowMultipleConnect() && existingAddress != address;
}
