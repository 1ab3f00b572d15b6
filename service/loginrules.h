#pragma once

// The login rules of the server, one set for every way in (the TLS client
// service and the web API): the address whitelist (when whitelisting is
// on) and blacklist, "one connection per user", the blacklisting of an
// address after repeated wrong passwords, and the texts of the session
// records and refusals.
//
// checkAddress() may be called from any thread (the address list copies
// lock their entries); everything that tells the database runs in the main
// thread and reaches the database object by queued calls.

#include <QCoreApplication>
#include <QPointer>
#include <QString>

class BlacklistItemModel;
class ProjectDatabase;
class WhitelistItemModel;

class LoginRules {
    Q_DECLARE_TR_FUNCTIONS(LoginRules)
public:
    enum class Verdict { Admitted, NotAllowed, Blocked };

    LoginRules(const WhitelistItemModel *whitelist, const BlacklistItemModel *blacklist);

    // The database that counts refused addresses and keeps the blacklist.
    void setDatabase(ProjectDatabase *database) { m_database = database; }

    // The whitelist when whitelisting is on (the loopback address always
    // passes), then the blacklist.
    Verdict checkAddress(const QString &address) const;
    // "This IP address is not allowed", "This IP address is blocked".
    static QString reason(Verdict verdict);

    // A login attempt from an address the whitelist refused counts as a
    // failed login of "BLOCK_IP".
    void countRefusedLogin(const QString &address) const;
    // After a refused credential check: with "enableBlacklistUserAfterFail"
    // on, the third failure of a user from an address (the count after
    // "ERR_USER_PASSWORD :") blacklists the address. True when it did.
    bool blacklistAfterFailure(const QString &failReason, const QString &address) const;
    // "One connection per user": a login of a user who already has a
    // session from another address is refused.
    static bool refusesSecondSession(const QString &existingAddress, const QString &address);

    // Session record events and refusal texts.
    static QString authRequested() { return tr("UserAuth Requested"); }
    static QString authSucceeded() { return tr("UserAuth Succesfull"); }
    static QString authFailed(const QString &reason)
    {
        return tr("UserAuth Failed : %1").arg(reason);
    }
    static QString loggedOut() { return tr("Disconnected : On user request"); }
    static QString inactive() { return tr("Disconnected : Forcefully disconnected on inactivity"); }
    static QString existingSession()
    {
        return tr("There is an existing sesion with this username");
    }
    static QString accountBlocked() { return tr("The account is temporarily blocked"); }

private:
    const WhitelistItemModel *m_whitelist;
    const BlacklistItemModel *m_blacklist;
    QPointer<ProjectDatabase> m_database;
};
