#pragma once

// The address whitelist and blacklist: their tables and the database's own
// pair of list models, which every other copy (the client service's, each
// view's) follows. A row leaves a model only once it left its table.
//
// Thread: the connection's. The two models live in the context's thread
// (child of the context when made there, so that they move with it) and are
// made with this object, which may happen in another thread: a view asking
// for them first. Their pointers never change afterwards.

#include <QString>
#include <QStringList>
#include <QVariant>

class BlacklistItemModel;
class DbConnection;
class QObject;
class WhitelistItemModel;

class AddressLists {
public:
    explicit AddressLists(DbConnection &connection, QObject *context = nullptr);
    ~AddressLists();
    AddressLists(const AddressLists &) = delete;
    AddressLists &operator=(const AddressLists &) = delete;

    WhitelistItemModel *whitelistItemModel() const { return m_whitelist; }
    BlacklistItemModel *blacklistItemModel() const { return m_blacklist; }
    // Reload the lists from their tables (clear, then one add per row).
    bool initWhitelistItemModel();
    bool initBlacklistItemModel();
    // The new entry's id, or an invalid QVariant when nothing was added.
    QVariant insertWhitelistItem(const QString &ipadd);
    QVariant insertBlacklistItem(const QString &ipadd);
    bool removeWhitelistItem(int wlid);
    bool removeBlacklistItem(int wlid);
    bool isBlacklisted(const QString &ip) const;
    bool isWhitelisted(const QString &ip) const;
    QStringList whitelistItems();

private:
    QVariant insertListItem(const QString &table, const QString &ipadd, bool onlyIfAbsent);

    DbConnection &m_connection;
    WhitelistItemModel *m_whitelist;
    BlacklistItemModel *m_blacklist;
};
