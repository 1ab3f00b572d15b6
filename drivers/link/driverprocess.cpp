/*
 * Gives a driver program two process-level services: whole-line output on standard output and an
 * orderly quit on SIGTERM or SIGINT. The signal handler only writes one byte into a socket pair. A
 * QSocketNotifier on the other end reads that byte in the event loop and calls
 * QCoreApplication::quit(), so no Qt code runs inside the handler.
 */
#include "drivers/link/driverprocess.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace DriverProcess {

namespace {
int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char c = 1;
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &c, 1);
}
} // namespace

void printLine(const QString &line)
{
    const QByteArray bytes = line.toLocal8Bit() + '\n';
    // One fwrite per line keeps lines from different threads whole.
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

void installTerminationHandler()
{
    std::signal(SIGPIPE, SIG_IGN);
    // A second call, or a failed socketpair(), installs no further handler; SIGPIPE is still
    // ignored.
    if (signalPipe[0] >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return;
    auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, qApp, [notifier] {
        notifier->setEnabled(false);
        char c;
        [[maybe_unused]] const ssize_t n = ::read(signalPipe[0], &c, 1);
        QCoreApplication::quit();
    });
    struct sigaction sa = {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
}

} // namespace DriverProcess
