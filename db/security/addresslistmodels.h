#pragma once

// In-memory mirrors of the address whitelist and blacklist. The project
// database owns one pair and changes it with its tables; every other copy
// (the client service's, each view's) follows that pair through its
// signals, so all copies show the same entries. A copy is used only in the
// thread it lives in; copies in other threads follow through queued
// connections. The look-ups (containsAddress, isWhitelisted, isBlacklisted)
// alone may be made from any thread: the web API checks every request.

#include <QMetaType>
#include <QObject>
#include <QReadWriteLock>
#include <QString>
#include <QStringList>
#include <QVector>

class QStandardItemModel;

struct pWhitelistItem {
    int id = -1;
    QString ip_addr;
};

struct pBlacklistItem {
    int id = -1;
    QString ip_addr;
};

// The whole content of a list, as handed to a new copy.
struct AddressEntry {
    int id = -1;
    QString address;
};
using AddressEntries = QVector<AddressEntry>;

Q_DECLARE_METATYPE(pWhitelistItem)
Q_DECLARE_METATYPE(pBlacklistItem)
Q_DECLARE_METATYPE(AddressEntries)

// Rows of (id, address) in a two-column standard item model.
class AddressListModel : public QObject {
    Q_OBJECT
public:
    enum Column { IdColumn, AddressColumn };

    // For views to show; changed only through the slots.
    QStandardItemModel *model() const { return m_model; }
    int rowCount() const;
    int idAt(int row) const;
    QString addressAt(int row) const;
    // True when an entry contains the address as a substring, ignoring
    // case, so that an entry "10.0.0.5:8080" matches the client 10.0.0.5.
    bool containsAddress(const QString &address) const;
    AddressEntries entries() const;
    // Takes source's content and every later hand-over of it: at once when
    // source lives in this thread, else through a queued request to it.
    void takeEntriesFrom(const AddressListModel *source);

signals:
    // The whole content, for the copies that follow this one.
    void entriesPublished(const AddressEntries &entries);

public slots:
    void publishEntries();
    // Replaces the content in one step (no moment of an empty list), and
    // passes it on to the copies that follow this one.
    void resetEntries(const AddressEntries &entries);

protected:
    explicit AddressListModel(QObject *parent);
    void appendEntry(int id, const QString &address);
    void removeEntry(int id);
    void clearEntries();

private:
    void setHeaders();

    QStandardItemModel *m_model;
    // Column 1 as plain text: the look-ups run for every client message,
    // and searching the items would cost a variant per row. Written in this
    // object's thread, read from any under the lock.
    mutable QReadWriteLock m_addressLock;
    QStringList m_addresses;
};

class WhitelistItemModel : public AddressListModel {
    Q_OBJECT
public:
    explicit WhitelistItemModel(QObject *parent = nullptr);

    // The loopback address is always admitted.
    bool isWhitelisted(const QString &address) const;
    // From now on every change of source is repeated here, after the rows
    // source holds now (handed over through source's thread when it lives
    // in another one: the copy fills as soon as that thread answers).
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
