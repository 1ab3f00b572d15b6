#pragma once

// The address checks of the client service over the whitelist and
// blacklist models (column 1 holds the address). A list entry matches an
// address when the entry's text contains it, so "10.0.0.50" also admits
// "10.0.0.5" and "10.0.0.5:8080" admits "10.0.0.5".

#include <QString>

class QAbstractItemModel;

namespace AddressLists {

// The address as stored and logged: every "::ffff:" removed.
QString plainAddress(const QString &socketAddress);

// True when some entry of column 1 contains the address; false for a null
// model or an empty address.
bool listContains(const QAbstractItemModel *model, const QString &address);

// Loopback (an address containing "127.0.0.1") is always admitted.
bool isWhitelisted(const QAbstractItemModel *whitelist, const QString &address);
bool isBlacklisted(const QAbstractItemModel *blacklist, const QString &address);

} // namespace AddressLists
