// zd-modbus-sim: a Modbus TCP device simulator for demonstrations and tests.

#include "modbussimulator.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <csignal>
#include <cstdio>

namespace {
volatile int stopRequested = 0;
void onSignal(int)
{
    stopRequested = 1;
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Modbus TCP device simulator."));
    parser.addHelpOption();
    // Options with a default value always return one; --seed has no default and is used only when
    // given, and --set may repeat.
    parser.addOptions({
        {QStringLiteral("host"), QStringLiteral("Address to listen on (default 127.0.0.1)."),
            QStringLiteral("address"), QStringLiteral("127.0.0.1")},
        {QStringLiteral("port"), QStringLiteral("TCP port; 0 picks a free one (default 1502)."),
            QStringLiteral("port"), QStringLiteral("1502")},
        {QStringLiteral("size"), QStringLiteral("Addresses per area (default 10000)."),
            QStringLiteral("n"), QStringLiteral("10000")},
        {QStringLiteral("seed"),
            QStringLiteral("Fill offsets 100-199 of every area from a generator with this seed."),
            QStringLiteral("n")},
        {QStringLiteral("set"),
            QStringLiteral("Initial value, e.g. 40001=Float32:12.5 (repeatable)."),
            QStringLiteral("address=type:value")},
        {QStringLiteral("static"), QStringLiteral("No values changing by themselves.")},
    });
    parser.process(app);

    const auto fail = [](const QString &error) {
        std::fprintf(stderr, "zd-modbus-sim: %s\n", qPrintable(error));
        return 1;
    };
    bool ok = false;
    const int port = parser.value(QStringLiteral("port")).toInt(&ok);
    // Port 0 is accepted; it asks the system for a free port, which sim.port() reports after
    // listening.
    if (!ok || port < 0 || port > 65535)
        return fail(QStringLiteral("bad port \"%1\"").arg(parser.value(QStringLiteral("port"))));
    const int size = parser.value(QStringLiteral("size")).toInt(&ok);
    QString error;
    ModbusSimulator sim;
    // A size that is not a number leaves error empty, so the generic "bad size" message is used;
    // setup fills error for sizes out of range.
    if (!ok || !sim.setup(size, &error))
        return fail(error.isEmpty() ? QStringLiteral("bad size") : error);
    sim.setAnimated(!parser.isSet(QStringLiteral("static")));
    // Seeding runs before the --set assignments, so an assignment overrides a seeded value at the
    // same address.
    if (parser.isSet(QStringLiteral("seed"))) {
        const quint32 seed = parser.value(QStringLiteral("seed")).toUInt(&ok);
        if (!ok)
            return fail(QStringLiteral("bad seed"));
        sim.seed(seed);
    }
    const QStringList assignments = parser.values(QStringLiteral("set"));
    for (const QString &a : assignments) {
        if (!sim.set(a, &error))
            return fail(error);
    }
    // Listening happens before the banner, so the printed port is the one actually bound.
    if (!sim.listen(parser.value(QStringLiteral("host")), port, &error))
        return fail(error);

    // Both signals only set the flag that run() polls, so the loop ends and main returns normally.
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
    // Ignoring SIGPIPE keeps a write to a client that has gone away from ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    std::printf("zd-modbus-sim listening on %s port %d\n",
        qPrintable(parser.value(QStringLiteral("host"))), sim.port());
    const QStringList lines = sim.description();
    for (const QString &line : lines)
        std::printf("%s\n", qPrintable(line));
    // The flush makes the banner visible at once to a script that reads stdout through a pipe.
    std::fflush(stdout);
    sim.run(stopRequested);
    return 0;
}
