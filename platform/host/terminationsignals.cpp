/*
 * Turns SIGTERM and SIGINT into the Qt signal terminationRequested. The handler only writes the
 * signal number as one byte into a process-wide socket pair. A QSocketNotifier on the read end
 * then calls onReadable in this object's thread, which reads the byte and emits it.
 */
#include "platform/host/terminationsignals.h"

#include <QLoggingCategory>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcSignals, "zd.platform.signals")

namespace {

// The handler may only write to a pipe; the main loop does the rest.
int signalPipe[2] = {-1, -1};

void onSignal(int signalNumber)
{
    const unsigned char n = static_cast<unsigned char>(signalNumber);
    // The write may change errno, and the interrupted code could be about to read it.
    const int saved = errno;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &n, 1);
    errno = saved;
}

} // namespace

TerminationSignals::TerminationSignals(QObject *parent)
    : QObject(parent)
{
    // The socket pair is made only while none exists. When it cannot be made, no notifier or
    // handler is installed and isInstalled() stays false.
    if (signalPipe[0] < 0
        && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) {
        qCWarning(lcSignals) << "cannot create signal socket pair";
        return;
    }
    ::fcntl(signalPipe[1], F_SETFL, ::fcntl(signalPipe[1], F_GETFL) | O_NONBLOCK);

    m_notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignals::onReadable);

    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

// Back to the default action, so a signal after this object is gone ends the process instead of
// writing into the pipe.
TerminationSignals::~TerminationSignals()
{
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

void TerminationSignals::onReadable()
{
    unsigned char n = 0;
    if (::read(signalPipe[0], &n, 1) == 1)
        emit terminationRequested(int(n));
}
