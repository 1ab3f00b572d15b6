// Encoding and decoding cost of the largest routine messages: the answer to a
// full tag request (1024 records), an active-alarm push and a report query.
// Prints one line per case: operations per second and microseconds each.

#include "protocol/msg/alarmmessages.h"
#include "protocol/msg/querymessages.h"
#include "protocol/msg/tagmessages.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTextStream>

#include <functional>

using namespace qorv::qRti::user;
using qorv::qRti::msg::Message;

namespace {

// Calls op twenty times before the clock starts, so those warm-up calls are excluded from the
// timing. It then runs op in batches of fifty and reads the clock only between batches, so runs is
// always a multiple of 50. The loop stops at the first batch boundary past half a second.
void measure(const char *name, const std::function<void()> &op)
{
    // Run for about half a second after a short warm-up.
    for (int i = 0; i < 20; ++i)
        op();
    QElapsedTimer timer;
    timer.start();
    qint64 runs = 0;
    while (timer.nsecsElapsed() < 500000000LL) {
        for (int i = 0; i < 50; ++i)
            op();
        runs += 50;
    }
    // Microseconds per call are the total nanoseconds divided by 1000 and by runs, and calls per
    // second are 1e6 divided by that. For example, 1,000,000 runs in 0.5 s give 0.5 us and
    // 2,000,000 /s.
    const double us = double(timer.nsecsElapsed()) / 1000.0 / double(runs);
    QTextStream(stdout) << QString::asprintf("%-40s %10.0f /s %10.2f us\n", name, 1e6 / us, us);
}

// Builds a Message over an encoded frame with setBuffer, so each decode case starts from bytes as
// they would arrive.
Message received(const QByteArray &frame)
{
    Message m;
    m.setBuffer(frame.constData(), frame.size());
    return m;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);

    // Each of the 1024 records gets its own tagId and counter.
    QVector<pEtiketItem_t> tags(1024);
    for (int i = 0; i < tags.size(); ++i) {
        tags[i].tagId = i;
        tags[i].typeFlags = 7u | (1u << 30);
        tags[i].counter = i * 3;
        tags[i].timestamp = 1700000000u;
        tags[i].value[0] = 0x40;
    }
    TagStateMessage tagState;
    tagState.setTagData(tags);
    const QByteArray tagFrame = tagState.toFrame();
    measure("TagStateMessage 1024 tags encode", [&] {
        tagState.setNodeId(1); // forces a new encoding
        tagState.getBufferSize();
    });
    // The frame is encoded once, outside the measured loop, so the decode figure does not include
    // encoding.
    const Message tagMessage = received(tagFrame);
    measure("TagStateMessage 1024 tags decode", [&] {
        const TagStateMessage m(tagMessage);
        Q_UNUSED(m);
    });

    QList<AlarmLog> alarms;
    for (int i = 0; i < 500; ++i) {
        AlarmLog log;
        log.aalmId = i;
        log.alarmId = i;
        log.dataVal = i * 0.5;
        log.user_name = QStringLiteral("operator");
        log.ackmessage = QStringLiteral("acknowledged on site");
        alarms.append(log);
    }
    ActiveAlarmsMessage active;
    active.setAlarmData(alarms);
    const QByteArray alarmFrame = active.toFrame();
    measure("ActiveAlarmsMessage 500 alarms encode", [&] {
        active.setNodeId(1);
        active.getBufferSize();
    });
    const Message alarmMessage = received(alarmFrame);
    measure("ActiveAlarmsMessage 500 alarms decode", [&] {
        const ActiveAlarmsMessage m(alarmMessage);
        Q_UNUSED(m);
    });

    ReportQueryData query;
    query.contentType = ContentTagValues;
    for (int i = 0; i < 200; ++i)
        query.tagfilter.itemIdList.append(i);
    ReportRequestMessage report;
    report.setQueryData(query);
    // The report frame is taken before the encode loop runs, and the decode case reuses it for
    // every call.
    const Message reportMessage = received(report.toFrame());
    measure("ReportRequestMessage 200 ids encode", [&] {
        report.setNodeId(1);
        report.getBufferSize();
    });
    measure("ReportRequestMessage 200 ids decode", [&] {
        const ReportRequestMessage m(reportMessage);
        Q_UNUSED(m);
    });

    // These sizes come from the frames made before timing, not from the encodings inside the
    // measured loops.
    QTextStream(stdout) << "frame sizes: tag state " << tagFrame.size() << " B, alarms "
                        << alarmFrame.size() << " B\n";
    return 0;
}
