#pragma once

// The per-channel ini file a driver program reads at start: group "Kanal"
// with the channel's settings and group "PollItem" with one subgroup per tag.

#include <QPair>
#include <QString>
#include <QVariant>
#include <QVector>

struct pKanalDef_t;
struct pEtiketDef_t;

namespace ChannelIni {

// Keys ("Kanal/Name", "PollItem/1/EtiketId" ...) and values in writing order.
using Entries = QVector<QPair<QString, QVariant>>;

// Channel name + ".ini". Path separators in the name become '_' so that a
// name can never place the file outside the ini directory.
QString fileName(const QString &channelName);

// `tags` are the channel's tags in tag-list order.
Entries entries(const pKanalDef_t &channel, const QVector<const pEtiketDef_t *> &tags);

// Identifies what a driver was given: equal fingerprints, equal ini contents.
QByteArray fingerprint(const Entries &entries);

// Overwrites the keys of both groups and empties "PollItem" first; other
// groups of an existing file stay. The file is replaced atomically.
bool write(const QString &path, const Entries &entries, QString *errorText = nullptr);

} // namespace ChannelIni
