#pragma once

// The commands of zd-client. Each is one entry of the table; the alarm,
// trend, report and file commands join it the same way.

#include <QCommandLineParser>
#include <QStringList>
#include <QVector>

namespace ZdClient {

class ClientSession;

// Where results and failures go: text lines, or JSON on standard output.
class Output {
public:
    explicit Output(bool json)
        : mJson(json)
    {
    }
    bool isJson() const { return mJson; }
    void line(const QString &text);
    void json(const QByteArray &compact);
    // Prints the failure (and the server's notices) and returns the exit code.
    int fail(const QString &message, const ClientSession *session = nullptr);
    // A command line that cannot be run; returns ExitUsage.
    int usageError(const QString &message);

private:
    bool mJson;
};

struct CommandContext {
    ClientSession &session;
    const QStringList &args; // after the command name
    const QCommandLineParser &options;
    Output &out;
};

struct Command {
    const char *name;
    const char *usage;
    int (*run)(CommandContext &context);
};

const QVector<Command> &commands();
// Non-negative ids, one per argument; false with the reason otherwise.
// what names an id in the reason ("a tag id").
bool parseIdList(const QStringList &args, QList<int> *ids, QString *error,
    const QString &what = QStringLiteral("an id"));
const Command *findCommand(const QString &name);

// Exit codes.
enum ExitCode : int { ExitOk = 0, ExitFailure = 1, ExitUsage = 2 };

} // namespace ZdClient
