// Loads a project of 64,000 tags on 100 channels into TagChannelItemModel
// and prints the time of each step and the resident memory afterwards.

#include "projectfiles/tagchannelitemmodel.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardItemModel>

#include <cstdio>

// Returns the number on the VmRSS line in kB. For example, "VmRSS:   12345 kB" gives 12345. It
// returns -1 if the file cannot be read or has no such line.
static long residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The tag count comes from the first argument, while the channel count stays fixed at 100.
    const int tagCount = argc > 1 ? atoi(argv[1]) : 64000;
    const int channelCount = 100;
    const long before = residentKiB();

    TagChannelItemModel model;
    QElapsedTimer timer;
    timer.start();
    // Channels are added before tags, so every kanal_id a tag uses exists.
    for (int c = 0; c < channelCount; ++c) {
        pKanalDef_t channel;
        channel.kanal_id = c;
        channel.kanal_name = QStringLiteral("Channel%1").arg(c);
        model.addChannel(channel);
    }
    for (int id = 0; id < tagCount; ++id) {
        pEtiketDef_t tag;
        tag.tag_id = id;
        // Tags spread evenly over the channels: tag 250 goes to channel 50. Each name contains the
        // id, so every name is distinct.
        tag.kanal_id = id % channelCount;
        tag.tagname = QStringLiteral("Plant.Area%1.Tag%2").arg(id % 37).arg(id);
        tag.description = QStringLiteral("Description of tag %1").arg(id);
        model.addTag(tag);
    }
    const qint64 loadMs = timer.restart();

    // Adds up every lookup result, so the loops have a use. The exit code is 1 only if the sum
    // stays 0.
    long sum = 0;
    for (int id = 0; id < tagCount; ++id)
        sum += model.getTagIDWithName(QStringLiteral("Plant.Area%1.Tag%2").arg(id % 37).arg(id));
    const qint64 byNameMs = timer.restart();
    for (int id = 0; id < tagCount; ++id)
        sum += model.getTagNameWithID(id).size();
    const qint64 byIdMs = timer.restart();
    for (int id = 0; id < tagCount; ++id)
        model.updateTagData(id, TagColDescription, QStringLiteral("changed"));
    const qint64 updateMs = timer.restart();
    const QList<pEtiketDef_t> back = model.tags();
    const qint64 readBackMs = timer.restart();
    // Read while both the model and the copy in back are alive, so both count in the memory line.
    const long after = residentKiB();
    model.clear();
    const qint64 clearMs = timer.elapsed();

    std::printf("tags %d channels %d\n", tagCount, channelCount);
    std::printf("load          %6lld ms\n", static_cast<long long>(loadMs));
    std::printf("id by name    %6lld ms (all tags)\n", static_cast<long long>(byNameMs));
    std::printf("name by id    %6lld ms (all tags)\n", static_cast<long long>(byIdMs));
    std::printf("updateTagData %6lld ms (all tags)\n", static_cast<long long>(updateMs));
    std::printf("tags()        %6lld ms (%d records)\n", static_cast<long long>(readBackMs),
        int(back.size()));
    std::printf("clear         %6lld ms\n", static_cast<long long>(clearMs));
    // The KiB difference is divided by 1024 in integers, so any fraction of a MiB is dropped.
    std::printf("memory        %6ld MiB resident for the loaded model\n", (after - before) / 1024);
    return sum > 0 ? 0 : 1;
}
