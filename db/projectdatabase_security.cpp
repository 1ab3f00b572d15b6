// Security tables: each forwards to SecurityTables or AddressLists
// (security/); the slots answer with this object's signals.

#include "db/projectdatabase.h"

#include "db/projectdatabase_p.h"

bool ProjectDatabase::authenticateUser(UserData_t ud, int seskey)
{
    // Runs the same check as checkLogin. The signal goes out only when the check reports that it
    // answered, and it carries seskey back unchanged. The return value is the acceptance in either
    // case.
    const SecurityTables::Authentication a = d_func()->security().authenticateUser(ud);
    if (a.answered)
        emit authUserResponse(a.accepted, a.user, seskey, a.failReason);
    return a.accepted;
}

bool ProjectDatabase::checkLogin(const UserData_t &ud, UserData_t *user, QString *failReason)
{
    const SecurityTables::Authentication a = d_func()->security().authenticateUser(ud);
    // Same check, but no signal is sent. user and failReason may be null; each one that is not
    // null is filled even when the login is refused.
    if (user)
        *user = a.user;
    if (failReason)
        *failReason = a.failReason;
    return a.accepted;
}

bool ProjectDatabase::getFailedlogin(
    const QString &user_name, const QString &ip_addr, FailedLogin &fl)
{
    return d_func()->security().getFailedlogin(user_name, ip_addr, fl);
}

bool ProjectDatabase::insertFailedLogin(const FailedLogin &fl)
{
    return d_func()->security().insertFailedLogin(fl);
}

bool ProjectDatabase::updateFailedLogin(const FailedLogin &fl)
{
    return d_func()->security().updateFailedLogin(fl);
}

bool ProjectDatabase::upsertFailedLogin(const FailedLogin &fl)
{
    return d_func()->security().upsertFailedLogin(fl);
}

bool ProjectDatabase::removeFailedLogin(const FailedLogin &fl)
{
    return d_func()->security().removeFailedLogin(fl);
}

int ProjectDatabase::incrementFailedlogin(const QString &user_name, const QString &ip_addr)
{
    return d_func()->security().incrementFailedlogin(user_name, ip_addr);
}

QString ProjectDatabase::getSetting(const QString &code, const QString &defaultValue)
{
    return d_func()->security().getSetting(code, defaultValue);
}

bool ProjectDatabase::updateSetting(const QString &code, const QString &value)
{
    return d_func()->security().updateSetting(code, value);
}

// ---- Address lists ----

WhitelistItemModel *ProjectDatabase::whitelistItemModel()
{
    // The address-list job is made under the owner's lock, so these model getters may reach it
    // from another thread without seeing it half made.
    return d_func()->addressLists().whitelistItemModel();
}

BlacklistItemModel *ProjectDatabase::blacklistItemModel()
{
    return d_func()->addressLists().blacklistItemModel();
}

QStringList ProjectDatabase::whitelistItems()
{
    return d_func()->addressLists().whitelistItems();
}

bool ProjectDatabase::initWhitelistItemModel()
{
    return d_func()->addressLists().initWhitelistItemModel();
}

bool ProjectDatabase::initBlacklistItemModel()
{
    return d_func()->addressLists().initBlacklistItemModel();
}

QVariant ProjectDatabase::insertWhitelistItem(const QString &ipadd)
{
    return d_func()->addressLists().insertWhitelistItem(ipadd);
}

QVariant ProjectDatabase::insertBlacklistItem(const QString &ipadd)
{
    return d_func()->addressLists().insertBlacklistItem(ipadd);
}

bool ProjectDatabase::removeWhitelistItem(int wlid)
{
    return d_func()->addressLists().removeWhitelistItem(wlid);
}

bool ProjectDatabase::removeBlacklistItem(int wlid)
{
    return d_func()->addressLists().removeBlacklistItem(wlid);
}

void ProjectDatabase::checkIPBlackListed(const QString &ip)
{
    // The answer is not returned but emitted together with the ip it was asked for. The whitelist
    // slot below does the same with isIPWhiteListedListed.
    emit isIPBlackListed(ip, d_func()->addressLists().isBlacklisted(ip));
}

void ProjectDatabase::checkIPWhiteListed(const QString &ip)
{
    emit isIPWhiteListedListed(ip, d_func()->addressLists().isWhitelisted(ip));
}
