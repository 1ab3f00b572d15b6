// ModbusLink: the Modbus TCP driver program of one channel.
//   ModbusLink <channel ini> <channel id>

#include "core/thread/threadcall.h"
#include "drivers/link/driverconfig.h"
#include "drivers/link/driverlink.h"
#include "drivers/link/driverprocess.h"
#include "drivers/modbuslink/modbuspoller.h"

#include <QCoreApplication>
#include <QThread>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    DriverProcess::installTerminationHandler();

    DriverArguments args;
    QString error;
    // mid(1) drops the program name; a bad command line exits with 2, an unreadable ini with 1.
    if (!args.parse(app.arguments().mid(1), &error)) {
        std::fprintf(stderr, "ModbusLink: %s\n", qPrintable(error));
        return 2;
    }
    DriverConfig config;
    QStringList problems;
    if (!config.load(args.iniPath, &error, &problems)) {
        DriverProcess::printLine(QStringLiteral("ModbusLink: ") + error);
        return 1;
    }
    const ModbusDevice device = ModbusPoller::deviceFrom(config);
    const QVector<ModbusTag> tags = ModbusPoller::tagsFrom(config, &problems);
    // problems gathers messages from both config.load and tagsFrom, printed together once tag
    // parsing is done.
    for (const QString &p : qAsConst(problems))
        DriverProcess::printLine(p);
    // Items the poller could not use are dropped, so the tag count can be smaller than the item
    // count shown beside it.
    DriverProcess::printLine(
        QStringLiteral("ModbusLink: channel %1 \"%2\", %3 of %4 tags, device %5:%6")
            .arg(args.channelId)
            .arg(config.channel.name)
            .arg(tags.size())
            .arg(config.items.size())
            .arg(device.host)
            .arg(device.port));

    DriverLink link;
    link.attach();
    QSet<int> own;
    for (const ModbusTag &tag : tags)
        own.insert(tag.tagId);
    link.setOwnTags(own);

    QThread ioThread;
    ioThread.setObjectName(QStringLiteral("modbus-io"));
    // Created in the main thread and then moved, so ModbusPoller::start runs in the io thread once
    // it starts.
    auto *poller = new ModbusPoller(device, tags, &link);
    poller->moveToThread(&ioThread);
    QObject::connect(&ioThread, &QThread::started, poller, &ModbusPoller::start);
    QObject::connect(&ioThread, &QThread::finished, poller, &QObject::deleteLater);
    // Commands arrive through the link and are passed to ThreadCall::post together with the poller
    // rather than calling enqueueWrite directly.
    link.setCommandHandler([poller](const DriverCommand &cmd) {
        ThreadCall::post(poller, [poller, cmd] { poller->enqueueWrite(cmd); });
    });
    ioThread.start();
    link.startCommandPolling();

    const int rc = app.exec();

    // Shutdown order: stop taking commands, let the poller finish its writes, end the io thread
    // (which deletes the poller), and only then detach the link the poller was given.
    link.stopCommandPolling();
    // The last writes end before the program does.
    ThreadCall::wait(poller, [poller] { poller->stop(); });
    ioThread.quit();
    ioThread.wait();
    link.detach();
    return rc;
}
