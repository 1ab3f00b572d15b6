// MqttLink: the MQTT driver program of one channel.
//   MqttLink <channel ini> <channel id>

#include "core/thread/threadcall.h"
#include "drivers/link/driverconfig.h"
#include "drivers/link/driverlink.h"
#include "drivers/link/driverprocess.h"
#include "drivers/mqttlink/mqttsession.h"

#include <QCoreApplication>
#include <QThread>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    DriverProcess::installTerminationHandler();

    DriverArguments args;
    QString error;
    // Exit code 2 for bad arguments, 1 for a channel ini that cannot be loaded.
    if (!args.parse(app.arguments().mid(1), &error)) {
        std::fprintf(stderr, "MqttLink: %s\n", qPrintable(error));
        return 2;
    }
    DriverConfig config;
    QStringList problems;
    if (!config.load(args.iniPath, &error, &problems)) {
        DriverProcess::printLine(QStringLiteral("MqttLink: ") + error);
        return 1;
    }
    const MqttChannel channel = MqttSession::channelFrom(config, args.iniPath, args.channelId);
    // Items that cannot be used are reported together with the ini's own problems.
    const QVector<MqttTag> tags = mqttTagsFrom(config, &problems);
    for (const QString &p : qAsConst(problems))
        DriverProcess::printLine(p);
    DriverProcess::printLine(
        QStringLiteral("MqttLink: channel %1 \"%2\", %3 of %4 tags, broker %5:%6, broker file %7")
            .arg(args.channelId)
            .arg(config.channel.name)
            .arg(tags.size())
            .arg(config.items.size())
            .arg(channel.broker.host)
            .arg(channel.broker.port > 0 ? QString::number(channel.broker.port)
                                         : QStringLiteral("default"))
            .arg(channel.brokerFile));

    DriverLink link;
    link.attach();
    QSet<int> own;
    for (const MqttTag &tag : tags)
        own.insert(tag.tagId);
    // Built from the accepted tags only, so refused items are not claimed.
    link.setOwnTags(own);

    QThread ioThread;
    ioThread.setObjectName(QStringLiteral("mqtt-io"));
    // Created without a parent so it can move to the I/O thread; the thread's finished signal
    // deletes it there.
    auto *session = new MqttSession(channel, tags, &link);
    session->moveToThread(&ioThread);
    QObject::connect(&ioThread, &QThread::started, session, &MqttSession::start);
    QObject::connect(&ioThread, &QThread::finished, session, &QObject::deleteLater);
    // Commands arrive outside the session's thread and are posted to it, so write() runs in the
    // I/O thread.
    link.setCommandHandler([session](const DriverCommand &cmd) {
        ThreadCall::post(session, [session, cmd] { session->write(cmd); });
    });
    ioThread.start();
    // Command polling starts only after the session's thread is running.
    link.startCommandPolling();

    const int rc = app.exec();

    // Shutdown order: no new commands first, then stop() and counts() run in the session's thread
    // while main waits, then the thread ends and deletes the session, and only then does the link
    // detach.
    link.stopCommandPolling();
    const MqttSession::Counts counts = ThreadCall::wait(session, [session] {
        session->stop();
        return session->counts();
    });
    ioThread.quit();
    ioThread.wait();
    link.detach();
    DriverProcess::printLine(
        QStringLiteral("MqttLink: %1 messages, %2 values delivered, %3 payloads not taken, %4 "
                       "writes")
            .arg(counts.messages)
            .arg(counts.values)
            .arg(counts.badPayloads)
            .arg(counts.writes));
    return rc;
}
