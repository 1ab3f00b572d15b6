// zd-client: reads, watches and writes live tag values of a running server,
// shows its alarms and acknowledges them, from the command line, for
// operators and scripts.
//
//   zd-client [--host H[,H2...]] [--port P] --user U --password W [--json] COMMAND ...
//
// With several hosts (a primary and its backup) the first that answers is
// used, so a script follows a failover.
//
// Exit status 0 on success, 1 on any failure (connection, login, refused
// request), 2 for a command line that cannot be run.

#include "clientsession.h"
#include "commands.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QHostAddress>
#include <QLoggingCategory>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

using namespace ZdClient;

namespace {

// These two descriptors are a self-pipe. The signal handler writes into index 1 and the event loop
// watches index 0. Both stay -1 until watchSignals creates the pipe.
int signalPipe[2] = {-1, -1};

// The handler only writes one byte, because write is allowed inside a signal handler and no Qt or
// session call is. The result is ignored: if the pipe is full, a wake-up is already pending.
void onSignal(int)
{
    const char c = 1;
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &c, 1);
}

// SIGINT and SIGTERM end the session cleanly (logout) instead of killing it;
// `session` is the one in use at the time.
void watchSignals(QCoreApplication &app, ClientSession *const &session)
{
    // The pipe is non-blocking, so the handler never blocks on a full pipe and the drain loop
    // below stops once it is empty. It is close-on-exec, so child processes do not inherit it. If
    // the pipe cannot be made, nothing is installed and SIGINT and SIGTERM keep their default
    // action.
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    // The notifier is parented to app, so it lives as long as the application object.
    auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
    // The lambda captures the caller's pointer variable by reference, not its value. It therefore
    // reaches whichever session main has stored there when the signal arrives, so that variable
    // must outlive the event loop.
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [&session] {
        char buffer[16];
        // Draining every queued byte turns several quick signals into one interrupt and stops the
        // notifier firing again for stale bytes.
        while (::read(signalPipe[0], buffer, sizeof buffer) > 0) { }
        // The pointer is null between sessions (after one host closed, before the next is tried);
        // a signal arriving then is dropped.
        if (session)
            session->interrupt();
    });
    struct sigaction action = {};
    action.sa_handler = &onSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

// A negative number is a value, not an option ("write 7 -3").
const QChar NegativeMark(0x1);

// Arguments such as "-3" or "-.5" get NegativeMark put in front, so QCommandLineParser takes them
// as positional instead of rejecting them as unknown options. For example, "write 7 -3" reaches
// the parser as "write", "7", "\x01-3". restoreNegativeNumbers strips the mark again after
// parsing.
QStringList protectNegativeNumbers(const QStringList &args)
{
    QStringList out;
    bool optionsEnded = false;
    for (const QString &a : args) {
        // The flag is set before the check on the same argument, so "--" itself and everything
        // after it stay unmarked; the parser already treats them as positional.
        if (a == QLatin1String("--"))
            optionsEnded = true;
        const bool negative = !optionsEnded && a.size() > 1 && a.at(0) == QLatin1Char('-')
            && (a.at(1).isDigit() || a.at(1) == QLatin1Char('.'));
        out << (negative ? NegativeMark + a : a);
    }
    return out;
}

// It takes the list by value and edits that copy in place, removing only one leading mark from
// each argument.
QStringList restoreNegativeNumbers(QStringList args)
{
    for (QString &a : args) {
        if (a.startsWith(NegativeMark))
            a.remove(0, 1);
    }
    return args;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zd-client"));
    // Debug messages of the zd.protocol categories are switched off so they do not mix with the
    // command's output.
    QLoggingCategory::setFilterRules(QStringLiteral("zd.protocol.*.debug=false"));

    // The help text lists each command's usage string from the commands() table on its own
    // indented line, filled in for %1 below.
    QString commandHelp;
    for (const Command &c : commands())
        commandHelp += QLatin1String("\n  ") + QLatin1String(c.usage);

    QCommandLineParser options;
    options.setApplicationDescription(
        QStringLiteral("Reads, watches and writes live tag values of a server, shows its "
                       "alarms and acknowledges them; reads its history (trends, reports, "
                       "values), keeps saved queries and downloads files.\n\n"
                       "Commands:%1\n\n"
                       "read prints one line per tag: id, value, time (UTC), flags; or "
                       "\"id hidden\" for a tag the user may not read.\n"
                       "alarms prints the alarm definitions, then the user's active alarms "
                       "from the server's next push (about every 5 s); --watch prints every "
                       "push until Ctrl-C or --count pushes.\n"
                       "ack acknowledges an active alarm and waits until the server took it.")
            .arg(commandHelp));
    options.addHelpOption();
    // Entries with a fourth element have a default that value() returns when the option is not
    // given. Options without one (user, password, count, last and so on) give an empty string when
    // absent.
    const QList<QCommandLineOption> list = {
        {QStringLiteral("host"),
            QStringLiteral("Server address (default 127.0.0.1); several separated by commas "
                           "(a primary and its backup) are tried in order, the first that "
                           "answers is used."),
            QStringLiteral("H[,H2...]"), QStringLiteral("127.0.0.1")},
        {QStringLiteral("port"), QStringLiteral("Server port (default 3344)."), QStringLiteral("P"),
            QStringLiteral("3344")},
        {QStringLiteral("user"), QStringLiteral("User name."), QStringLiteral("U")},
        {QStringLiteral("password"),
            QStringLiteral("Password; taken from ZD_PASSWORD when not given."),
            QStringLiteral("W")},
        {QStringLiteral("json"),
            QStringLiteral("Machine-readable output, one JSON object a line.")},
        {QStringLiteral("interval"), QStringLiteral("watch: poll period (default 1000)."),
            QStringLiteral("MS"), QStringLiteral("1000")},
        {QStringLiteral("count"),
            QStringLiteral("watch, alarms --watch: stop after N polls or pushes (default: "
                           "until Ctrl-C); value: number of units (default 1)."),
            QStringLiteral("N")},
        {QStringLiteral("watch"), QStringLiteral("alarms: keep printing every push.")},
        {QStringLiteral("timeout"), QStringLiteral("Longest wait for the server (default 10000)."),
            QStringLiteral("MS"), QStringLiteral("10000")},
        {QStringLiteral("ca-file"),
            QStringLiteral("Verify the server against the CA certificates in this PEM file "
                           "(default: trust a server's certificate on first use and remember it "
                           "per host and port in the known-servers file, "
                           "$XDG_CONFIG_HOME/Quorvane/zd-client/known_servers; a changed "
                           "certificate is refused)."),
            QStringLiteral("PATH")},
        {QStringLiteral("insecure"),
            QStringLiteral("Do not verify the server's certificate at all (anyone in between "
                           "sees the password).")},
        {QStringLiteral("bind"),
            QStringLiteral("Connect from this local address (default: the system chooses)."),
            QStringLiteral("ADDRESS")},
        {QStringLiteral("keepalive"), QStringLiteral("Keep-alive period (default 20000)."),
            QStringLiteral("MS"), QStringLiteral("20000")},
        {QStringLiteral("last"),
            QStringLiteral("trend, report: the time up to now (90s, 30m, 2h, 1d, 1w; default 1d)."),
            QStringLiteral("D")},
        {QStringLiteral("from"),
            QStringLiteral("trend, report: start, in ms or as 2026-12-13T05:00:00 (local)."),
            QStringLiteral("T")},
        {QStringLiteral("to"), QStringLiteral("trend, report: end (default: now)."),
            QStringLiteral("T")},
        {QStringLiteral("sampled"),
            QStringLiteral("trend: at most 1000 sampled values instead of every value.")},
        {QStringLiteral("content"),
            QStringLiteral("report: tags (default), alarms, events or aggregated."),
            QStringLiteral("C")},
        {QStringLiteral("type"),
            QStringLiteral("report: report type (0 all values, 21-26 statistics, 28 sampled)."),
            QStringLiteral("N")},
        {QStringLiteral("period"),
            QStringLiteral("report: unit of aggregated values (minute ... year; default hour)."),
            QStringLiteral("P")},
        {QStringLiteral("limit"), QStringLiteral("report: most rows."), QStringLiteral("N")},
        {QStringLiteral("unit"),
            QStringLiteral("value: minute, hour (default), day, week, month or year."),
            QStringLiteral("U")},
        {QStringLiteral("output"),
            QStringLiteral("download, report: write the file (the report's XML) here "
                           "(download default: the file's own name in the current directory)."),
            QStringLiteral("FILE")},
        {QStringLiteral("force"),
            QStringLiteral("download: overwrite a file of the same name in the current "
                           "directory.")},
    };
    options.addOptions(list);
    options.addPositionalArgument(QStringLiteral("command"),
        QStringLiteral("read, watch, write, alarms, ack, trend, report, value, queries or "
                       "download"),
        QStringLiteral("COMMAND [ARGS...]"));

    // parse() returns false on a bad command line instead of exiting by itself. That lets the
    // error go to stderr with exit status ExitUsage (2). Arguments pass through
    // protectNegativeNumbers first.
    if (!options.parse(protectNegativeNumbers(app.arguments()))) {
        std::fprintf(stderr, "zd-client: %s\n", qPrintable(options.errorText()));
        return ExitUsage;
    }
    // showHelp prints the help and ends the process with ExitOk, so no return follows.
    if (options.isSet(QStringLiteral("help")))
        options.showHelp(ExitOk);

    // Output is built before any further check, so every usage error below is reported in the
    // chosen text or JSON form. Its return value becomes the exit status.
    Output out(options.isSet(QStringLiteral("json")));
    const QStringList args = restoreNegativeNumbers(options.positionalArguments());
    if (args.isEmpty())
        return out.usageError(QStringLiteral("no command given; see --help"));
    // The first positional argument names the command; the lookup yields null for an unknown name.
    const Command *command = findCommand(args.first());
    if (!command)
        return out.usageError(
            QStringLiteral("unknown command \"%1\"; see --help").arg(args.first()));

    SessionOptions session;
    QStringList hosts;
    // Each comma-separated piece is trimmed and blanks are dropped. So "a, ,b" gives a and b,
    // while "," gives nothing and is refused below.
    for (const QString &host : options.value(QStringLiteral("host")).split(QLatin1Char(','))) {
        if (!host.trimmed().isEmpty())
            hosts << host.trimmed();
    }
    if (hosts.isEmpty())
        return out.usageError(QStringLiteral("--host takes an address, or several separated by "
                                             "commas"));
    bool ok = false;
    // toInt reports non-numbers through ok; the port must also lie in 1 to 65535.
    session.port = options.value(QStringLiteral("port")).toInt(&ok);
    if (!ok || session.port < 1 || session.port > 65535)
        return out.usageError(QStringLiteral("--port takes a number from 1 to 65535"));
    session.user = options.value(QStringLiteral("user"));
    if (session.user.isEmpty())
        return out.usageError(QStringLiteral("--user is required"));
    // An explicit --password wins even when empty. Otherwise ZD_PASSWORD is used, which is empty
    // when unset.
    session.password = options.isSet(QStringLiteral("password"))
        ? options.value(QStringLiteral("password"))
        : qEnvironmentVariable("ZD_PASSWORD");
    session.caFile = options.value(QStringLiteral("ca-file"));
    session.insecure = options.isSet(QStringLiteral("insecure"));
    if (session.insecure && !session.caFile.isEmpty())
        return out.usageError(QStringLiteral("--insecure and --ca-file exclude each other"));
    session.bindAddress = options.value(QStringLiteral("bind"));
    // QHostAddress is null for text that is not an IP literal, so host names are refused here.
    if (!session.bindAddress.isEmpty() && QHostAddress(session.bindAddress).isNull())
        return out.usageError(QStringLiteral("--bind takes an IP address"));
    // Both the timeout and the keep-alive must be whole milliseconds, at least 100.
    session.timeoutMs = options.value(QStringLiteral("timeout")).toInt(&ok);
    if (!ok || session.timeoutMs < 100)
        return out.usageError(QStringLiteral("--timeout takes milliseconds, 100 or more"));
    session.keepAliveMs = options.value(QStringLiteral("keepalive")).toInt(&ok);
    if (!ok || session.keepAliveMs < 100)
        return out.usageError(QStringLiteral("--keepalive takes milliseconds, 100 or more"));

    // watchSignals holds a reference to this pointer. It must point at the live session while
    // open() or the command runs, and is reset to nullptr before that session is closed for good
    // or replaced, so a signal never reaches a session that is gone.
    ClientSession *current = nullptr;
    watchSignals(app, current);
    std::unique_ptr<ClientSession> client;
    // Hosts are tried in order. The loop either breaks on the first session that opens or returns
    // from inside, so after it client is always an opened session.
    for (int i = 0; i < hosts.size(); ++i) {
        session.host = hosts.at(i);
        // Assigning the new session destroys the previous one, which was already closed and
        // detached from current.
        client = std::make_unique<ClientSession>(session);
        current = client.get();
        if (client->open())
            break;
        // Nobody answered here: the next address, if there is one.
        const bool tryNext
            = !client->reachedServer() && !client->isInterrupted() && i + 1 < hosts.size();
        if (!tryNext) {
            // The combined message is used only when no server was reached after more than one
            // address (i > 0). For example, a and b both silent gives "no server answered at a, b;
            // the last said: " followed by b's error. Otherwise the session's own error is
            // reported.
            const QString error = !client->reachedServer() && i > 0
                ? QStringLiteral("no server answered at %1; the last said: %2")
                      .arg(hosts.mid(0, i + 1).join(QStringLiteral(", ")), client->errorString())
                : client->errorString();
            // out.fail gets the session before close() and returns the exit status, which main
            // returns after closing.
            const int code = out.fail(error, client.get());
            client->close();
            current = nullptr;
            return code;
        }
        client->close();
        current = nullptr;
    }
    const QStringList commandArgs = args.mid(1);
    // The command receives the opened session, the arguments after the command name, the parsed
    // options and the output.
    CommandContext context {*client, commandArgs, options, out};
    // The command's result is the exit status; the session is closed whatever it was.
    const int code = command->run(context);
    client->close();
    current = nullptr;
    return code;
}
