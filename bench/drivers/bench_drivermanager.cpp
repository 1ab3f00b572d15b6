// Time to write the driver ini files of a full project (64000 tags over
// 100 channels, and one channel holding 20000 tags), and to check at a
// reload which running drivers' ini contents changed.

#include "drivers/manager/channelini.h"
#include "drivers/manager/drivermanager.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>

namespace {

struct Project {
    // Tags point to their channel by name (KanalName), not by id, so the ini writer and the
    // grouping in fingerprintAll both match them by the channel name.
    QList<pKanalDef_t> channels;
    QList<pEtiketDef_t> tags;
};

Project makeProject(int channelCount, int tagCount)
{
    Project p;
    for (int c = 0; c < channelCount; ++c) {
        pKanalDef_t k;
        k.kanal_name = QStringLiteral("Channel %1").arg(c);
        k.kanal_id = c + 1;
        // Even channels get protocol type 12 and odd ones get 0, so channel 3 gets 0 and channel 4
        // gets 12.
        k.protocoltype_id = c % 2 ? 0 : 12;
        p.channels.append(k);
    }
    for (int t = 0; t < tagCount; ++t) {
        pEtiketDef_t tag;
        tag.tag_id = t;
        // Tags of a channel are spread over the list, as after edits.
        tag.KanalName = p.channels.at(t % channelCount).kanal_name;
        tag.variableaddress = QString::number(40000 + t);
        // Integer division gives each run of 50 consecutive tags one equipment name: tags 0 to 49
        // share "Pump station 0", and tag 50 starts "Pump station 1".
        tag.equipment = QStringLiteral("Pump station %1").arg(t / 50);
        tag.macro = QStringLiteral("return tag(%1) * 2;").arg(t);
        p.tags.append(tag);
    }
    return p;
}

void writeAll(const char *label, const Project &p, const QString &dir)
{
    // Each call builds a fresh manager, so the second run in the same directory differs from the
    // first only in finding the files already there.
    DriverManager m;
    m.setIniDirectory(dir);
    m.setChannelList(p.channels);
    m.setTagList(p.tags);
    QElapsedTimer clock;
    clock.start();
    // Only the generateChannelIni calls are timed; handing over the lists happens before the clock
    // starts.
    for (const pKanalDef_t &k : p.channels)
        m.generateChannelIni(k.kanal_name);
    const qint64 ms = clock.elapsed();
    // For example, 3200 ms over 64000 tags prints 50.0 us per tag; an empty tag list prints 0.0
    // instead of dividing by zero.
    std::printf("%-44s %6lld ms  (%.1f us per tag)\n", label, ms,
        p.tags.isEmpty() ? 0.0 : ms * 1000.0 / p.tags.size());
}

void fingerprintAll(const char *label, const Project &p)
{
    // The tags are grouped by channel name once, inside the timing, so each render gets only its
    // own channel's tags; the pointers point into p.tags, which is const and outlives the hash.
    QHash<QString, QVector<const pEtiketDef_t *>> byChannel;
    QElapsedTimer clock;
    clock.start();
    for (const pEtiketDef_t &t : p.tags)
        byChannel[t.KanalName].append(&t);
    int n = 0;
    for (const pKanalDef_t &k : p.channels)
        n += ChannelIni::fingerprint(ChannelIni::render(k, byChannel.value(k.kanal_name))).size();
    std::printf("%-44s %6lld ms  (%d bytes)\n", label, clock.elapsed(), n);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    const Project full = makeProject(100, 64000);
    // With one channel, t % 1 is always 0, so all 20000 tags land in that single channel.
    const Project big = makeProject(1, 20000);
    writeAll("ini files, 100 channels, 64000 tags", full, dir.filePath("a"));
    writeAll("ini files again (existing files)", full, dir.filePath("a"));
    writeAll("ini file, 1 channel, 20000 tags", big, dir.filePath("b"));
    fingerprintAll("reload check, 100 channels, 64000 tags", full);
    return 0;
}
