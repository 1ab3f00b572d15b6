/*
 * Helpers the client service uses to decide whether a peer address may talk to it: one strips the
 * IPv4-mapped IPv6 prefix, and the others scan column 1 of a whitelist or blacklist model row by
 * row.
 */
#include "service/addresslists.h"

#include <QAbstractItemModel>

namespace AddressLists {

QString plainAddress(const QString &socketAddress)
{
    QString address = socketAddress;
    address.remove(QStringLiteral("::ffff:"), Qt::CaseSensitive);
    return address;
}

bool listContains(const QAbstractItemModel *model, const QString &address)
{
    if (!model || address.isEmpty())
        return false;
    const int rows = model->rowCount();
    for (int row = 0; row < rows; ++row) {
        const QString entry = model->index(row, 1).data(Qt::DisplayRole).toString();
        if (entry.contains(address, Qt::CaseSensitive))
            return true;
    }
    return false;
}

bool isWhitelisted(const QAbstractItemModel *whitelist, const QString &address)
{
    return address.contains(QLatin1String("127.0.0.1")) || listContains(whitelist, address);
}

bool isBlacklisted(const QAbstractItemModel *blacklist, const QString &address)
{
    return listContains(blacklist, address);
}

} // namespace AddressLists
