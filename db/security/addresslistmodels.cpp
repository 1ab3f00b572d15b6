/*
 * Keeps the whitelist and blacklist of IP addresses in two forms: a two-column item model (id,
 * address) for display, and a lock-guarded list of addresses for lookups from other threads. Both
 * are updated together, row for row, by appendEntry, removeEntry and clearEntries. A copy can
 * follow a source model in another thread: follow connects the source's change signals to the
 * copy's slots, then takeEntriesFrom asks the source to publish its full content. Each slot
 * re-emits its change before applying it, so followers of a copy receive it too.
 */
#include "db/security/addresslistmodels.h"

#include <QStandardItemModel>
#include <QThread>

namespace {
void registerEntryTypes()
{
    // The static initializer runs once, however many models are made. The types must be registered
    // before their values can travel through queued connections.
    static const bool registered = [] {
        qRegisterMetaType<pWhitelistItem>("pWhitelistItem");
        qRegisterMetaType<pBlacklistItem>("pBlacklistItem");
        qRegisterMetaType<AddressEntries>("AddressEntries");
        return true;
    }();
    Q_UNUSED(registered)
}

// Takes the rows of a source, then repeats its changes.
template<typename Model, typename Item>
void followModel(Model *copy, const Model *source, void (Model::*addSignal)(const Item &),
    void (Model::*removeSignal)(int), void (Model::*addSlot)(const Item &),
    void (Model::*removeSlot)(int))
{
    // A null source or self-following is ignored, since following oneself would loop every change
    // back.
    if (!source || source == copy)
        return;
    // Changes made while the content is on its way arrive before it and are
    // overwritten by it: both travel the same queue from source's thread.
    QObject::connect(source, addSignal, copy, addSlot);
    QObject::connect(source, removeSignal, copy, removeSlot);
    QObject::connect(source, &Model::sig_clear, copy, &Model::slot_clear);
    // Connections are made before the content is requested, so no change made after the snapshot
    // is lost.
    copy->takeEntriesFrom(source);
}

QStandardItem *readOnlyItem(const QString &text)
{
    auto *item = new QStandardItem(text);
    item->setEditable(false);
    return item;
}
} // namespace

AddressListModel::AddressListModel(QObject *parent)
    : QObject(parent)
    , m_model(new QStandardItemModel(0, 2, this))
{
    registerEntryTypes();
    setHeaders();
}

void AddressListModel::setHeaders()
{
    m_model->setHorizontalHeaderLabels({tr("Id"), tr("IP Address")});
}

int AddressListModel::rowCount() const
{
    return m_model->rowCount();
}

int AddressListModel::idAt(int row) const
{
    const QStandardItem *item = m_model->item(row, IdColumn);
    bool ok = false;
    // A missing row, or text that is not a number, gives -1.
    const int id = item ? item->text().toInt(&ok) : -1;
    return ok ? id : -1;
}

QString AddressListModel::addressAt(int row) const
{
    const QStandardItem *item = m_model->item(row, AddressColumn);
    return item ? item->text() : QString();
}

bool AddressListModel::containsAddress(const QString &address) const
{
    // Every entry contains the empty text; an unknown address matches none.
    if (address.isEmpty())
        return false;
    QReadLocker locker(&m_addressLock);
    for (const QString &entry : m_addresses) {
        if (entry.contains(address, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

AddressEntries AddressListModel::entries() const
{
    AddressEntries all;
    all.reserve(rowCount());
    for (int row = 0; row < rowCount(); ++row)
        all.append({idAt(row), addressAt(row)});
    return all;
}

void AddressListModel::publishEntries()
{
    emit entriesPublished(entries());
}

void AddressListModel::resetEntries(const AddressEntries &entries)
{
    clearEntries();
    for (const AddressEntry &e : entries)
        appendEntry(e.id, e.address);
    // Re-publishing passes the new content on to models that follow this one.
    emit entriesPublished(entries);
}

void AddressListModel::takeEntriesFrom(const AddressListModel *source)
{
    connect(source, &AddressListModel::entriesPublished, this, &AddressListModel::resetEntries);
    // In the same thread the content is copied at once. Otherwise publishEntries runs in the
    // source's thread, and its signal comes back through the queued connection made above.
    if (source->thread() == QThread::currentThread())
        resetEntries(source->entries());
    else
        QMetaObject::invokeMethod(
            const_cast<AddressListModel *>(source), "publishEntries", Qt::QueuedConnection);
}

void AddressListModel::appendEntry(int id, const QString &address)
{
    // The item model is not guarded by the lock. Only m_addresses is shared with readers in other
    // threads.
    m_model->appendRow({readOnlyItem(QString::number(id)), readOnlyItem(address)});
    QWriteLocker locker(&m_addressLock);
    m_addresses.append(address);
}

void AddressListModel::removeEntry(int id)
{
    for (int row = 0; row < m_model->rowCount(); ++row) {
        if (idAt(row) == id) {
            m_model->removeRow(row);
            QWriteLocker locker(&m_addressLock);
            // The row index doubles as the list index, because both are appended and removed in
            // the same order. Only the first row with the id is removed, and an unknown id changes
            // nothing.
            m_addresses.removeAt(row);
            return;
        }
    }
}

void AddressListModel::clearEntries()
{
    // Clearing the item model also removes its header labels, so they are set again below.
    m_model->clear();
    {
        QWriteLocker locker(&m_addressLock);
        m_addresses.clear();
    }
    setHeaders();
}

// ---- Whitelist ---------------------------------------------------------------

WhitelistItemModel::WhitelistItemModel(QObject *parent)
    : AddressListModel(parent)
{
}

bool WhitelistItemModel::isWhitelisted(const QString &address) const
{
    // Any address containing the loopback text is whitelisted, even when no entries exist.
    return address.contains(QLatin1String("127.0.0.1")) || containsAddress(address);
}

void WhitelistItemModel::follow(const WhitelistItemModel *source)
{
    followModel(this, source, &WhitelistItemModel::sig_addWliItem,
        &WhitelistItemModel::sig_removeWliItem, &WhitelistItemModel::slot_addWliItem,
        &WhitelistItemModel::slot_removeWliItem);
}

void WhitelistItemModel::slot_addWliItem(const pWhitelistItem &item)
{
    // The change is emitted before it is applied, so followers receive it in the same order as
    // this model applies it.
    emit sig_addWliItem(item);
    appendEntry(item.id, item.ip_addr);
}

void WhitelistItemModel::slot_removeWliItem(int id)
{
    emit sig_removeWliItem(id);
    removeEntry(id);
}

void WhitelistItemModel::slot_clear()
{
    emit sig_clear();
    clearEntries();
}

// ---- Blacklist ---------------------------------------------------------------

BlacklistItemModel::BlacklistItemModel(QObject *parent)
    : AddressListModel(parent)
{
}

bool BlacklistItemModel::isBlacklisted(const QString &address) const
{
    return containsAddress(address);
}

void BlacklistItemModel::follow(const BlacklistItemModel *source)
{
    followModel(this, source, &BlacklistItemModel::sig_addBliItem,
        &BlacklistItemModel::sig_removeBliItem, &BlacklistItemModel::slot_addBliItem,
        &BlacklistItemModel::slot_removeBliItem);
}

void BlacklistItemModel::slot_addBliItem(const pBlacklistItem &item)
{
    emit sig_addBliItem(item);
    appendEntry(item.id, item.ip_addr);
}

void BlacklistItemModel::slot_removeBliItem(int id)
{
    emit sig_removeBliItem(id);
    removeEntry(id);
}

void BlacklistItemModel::slot_clear()
{
    emit sig_clear();
    clearEntries();
}
