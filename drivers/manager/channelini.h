#pragma once

// The per-channel ini file a driver program reads at start: group "Kanal"
// with the channel's settings and group "PollItem" with one subgroup per
// tag, in QSettings' ini format. Written directly rather than through
// QSettings, which takes seconds for a project of tens of thousands of tags.

#include <QByteArray>
#include <QString>
#include <QVector>

struct pKanalDef_t;
struct pEtiketDef_t;

namespace ChannelIni {

// The bodies of the two groups, as written to the file.
struct Contents {
    QByteArray kanal;
    QByteArray pollItems;
};

// Channel name + ".ini". Path separators in the name become '_' so that a
// name can never place the file outside the ini directory.
QString fileName(const QString &channelName);

// `tags` are the channel's tags in tag-list order.
Contents render(const pKanalDef_t &channel, const QVector<const pEtiketDef_t *> &tags);

// Equal fingerprints, equal ini contents: what tells at a reload whether a
// running driver's ini is stale.
QByteArray fingerprint(const Contents &contents);

// Replaces the keys of "Kanal" and the whole of "PollItem" in the file;
// other groups, and keys of "Kanal" that are not the channel's, stay. The
// file is replaced atomically, so a driver never reads half of it.
bool write(const QString &path, const Contents &contents, QString *errorText = nullptr);

} // namespace ChannelIni
