#pragma once

// In-memory mirrors of the address whitelist and blacklist. The project
// database owns one pair and changes it with its tables; every other copy
// (the client service's, each view's) follows that pair through its
// signals, so all copies show the same entries. A copy is used only in the
// thread it lives in; copies in other threads follow through queued
// connections.

#include <QMetaType>
#include <QObject>
#include <QString>

class QStandardItemModel;

struct pWhitelistItem {
    int id = -1;
    QString ip_addr;
};

struct pBlacklistItem {
    int id = -1;
    QString ip_addr;
};

Q_DECLARE_METATYPE(pWhitelistItem)
Q_DECLARE_METATYPE(pBlacklistItem)

// Rows of (id, address) in a two-column standard item model.
class AddressListModel : public QObject {
    Q_OBJECT
public:
    enum Column { IdColumn, AddressColumn };

    QStandardItemModel *model() const { return m_model; }
    int rowCount() const;
    int idAt(int row) const;
    QString addressAt(int row) const;
    // True when an entry contains the address as a substring, so that an
    // entry "10.0.0.5:8080" matches the client 10.0.0.5.
    bool containsAddress(const QString &address) const;

protected:
    explicit AddressListModel(QObject *parent);
    void appendEntry(int id, const QString &address);
    void removeEntry(int id);
    void clearEntries();

private:
    void setHeaders();

    QStandardItemModel *m_model;
};

class WhitelistItemModel : public AddressListModel {
    Q_OBJECT
public:
    explicit WhitelistItemModel(QObject *parent = nullptr);

    // The loopback address is always admitted.
    bool isWhitelisted(const QString &address) const;
    // From now on every change of source is repeated here. The rows source
    // holds already are copied when both live in this thread; otherwise
    // have the database reload its lists (initWhitelistItemModel).
    void follow(const WhitelistItemModel *source);

signals:
    void sig_addWliItem(const pWhitelistItem &item);
    void sig_removeWliItem(int id);
    void sig_clear();

public slots:
    void slot_addWliItem(const pWhitelistItem &item);
    void slot_removeWliItem(int id);
    void slot_clear();
};

class BlacklistItemModel : public AddressListModel {
    Q_OBJECT
public:
    explicit BlacklistItemModel(QObject *parent = nullptr);

    bool isBlacklisted(const QString &address) const;
    // As WhitelistItemModel::follow.
    void follow(const BlacklistItemModel *source);

signals:
    void sig_addBliItem(const pBlacklistItem &item);
    void sig_removeBliItem(int id);
    void sig_clear();

public slots:
    void slot_addBliItem(const pBlacklistItem &item);
    void slot_removeBliItem(int id);
    void slot_clear();
};
