/*
 * Runs the zd-client commands of the table and writes their results. Each run function checks its
 * arguments first, so a bad command line returns ExitUsage before anything is sent. It then calls
 * the blocking ClientSession methods, prints through Output as text lines or one compact JSON
 * document per line, and returns an ExitCode. Every failure passes through Output::fail, which
 * always writes to standard error and, in JSON mode, also writes an error object on standard
 * output. findCommand looks names up in one static table that commands() builds on first use.
 */
#include "commands.h"
#include "alarmoutput.h"
#include "clientsession.h"
#include "historycommands.h"
#include "tagoutput.h"
#include "valueinput.h"

#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

namespace ZdClient {

namespace {

// Wraps parseIdList for tag ids and also rejects an empty list, which parseIdList accepts because
// its loop then never runs.
bool parseIds(const QStringList &args, QVector<qint32> *ids, QString *error)
{
    QList<int> list;
    if (!parseIdList(args, &list, error, QStringLiteral("a tag id")))
        return false;
    *ids = list.toVector();
    if (ids->isEmpty()) {
        *error = QStringLiteral("no tag id given");
        return false;
    }
    return true;
}

// pollTimeMs, -1 when not given, reaches only the JSON form; text lines carry no time.
void printTags(Output &out, const QVector<pEtiketItem_t> &records, qint64 pollTimeMs = -1)
{
    if (out.isJson()) {
        out.json(tagsJson(records, pollTimeMs));
        return;
    }
    for (const pEtiketItem_t &r : records)
        out.line(tagLine(r));
}

int runRead(CommandContext &c)
{
    QVector<qint32> ids;
    QString error;
    // A usage error returns before the session is used at all.
    if (!parseIds(c.args, &ids, &error))
        return c.out.usageError(error);
    QVector<pEtiketItem_t> records;
    if (!c.session.readTags(ids, &records))
        return c.out.fail(c.session.errorString(), &c.session);
    printTags(c.out, records);
    return ExitOk;
}

int runWatch(CommandContext &c)
{
    QVector<qint32> ids;
    QString error;
    if (!parseIds(c.args, &ids, &error))
        return c.out.usageError(error);
    bool ok = true;
    // Intervals under 50 ms are refused, as is any text that toInt cannot read.
    const int interval = c.options.value(QStringLiteral("interval")).toInt(&ok);
    if (!ok || interval < 50)
        return c.out.usageError(QStringLiteral("--interval takes milliseconds, 50 or more"));
    // An unset --count gives 0, which means poll until interrupted or failed.
    const int count = c.options.isSet(QStringLiteral("count"))
        ? c.options.value(QStringLiteral("count")).toInt(&ok)
        : 0;
    if (!ok || count < 0)
        return c.out.usageError(QStringLiteral("--count takes a number of polls"));
    // With --count 3 the loop reads at n = 0, 1 and 2 and idles only between reads, so the first
    // result comes at once.
    for (int n = 0; count == 0 || n < count; ++n) {
        // idle returns false on an interrupt or a lost connection; the code after the loop tells
        // the two apart.
        if (n > 0 && !c.session.idle(interval))
            break;
        QVector<pEtiketItem_t> records;
        // The time is taken before the read, so it marks when the poll was sent.
        const qint64 pollTime = QDateTime::currentMSecsSinceEpoch();
        if (!c.session.readTags(ids, &records)) {
            // An interrupt during a read ends the watch like Ctrl-C during idle, not as a failure.
            if (c.session.isInterrupted())
                break;
            return c.out.fail(c.session.errorString(), &c.session);
        }
        // In text mode a blank line separates polls; JSON prints one document per poll and needs
        // no separator.
        if (!c.out.isJson() && n > 0)
            c.out.line(QString());
        printTags(c.out, records, pollTime);
    }
    // Ctrl-C ends a watch normally; a lost connection does not.
    if (c.session.isInterrupted() || c.session.errorString().isEmpty())
        return ExitOk;
    return c.out.fail(c.session.errorString(), &c.session);
}

int runWrite(CommandContext &c)
{
    // Exactly two arguments: the id, then the value text as one argument.
    if (c.args.size() != 2)
        return c.out.usageError(QStringLiteral("write takes a tag id and a value"));
    QVector<qint32> ids;
    QString error;
    // Only the first argument goes through parseIds, so the value text is never read as an id.
    if (!parseIds(c.args.mid(0, 1), &ids, &error))
        return c.out.usageError(error);
    // parseIds refused an empty list, so first() has an element.
    const qint32 id = ids.first();
    const QString valueText = c.args.at(1);

    // The value is encoded by the tag's own variable type, which only a read
    // tells.
    QVector<pEtiketItem_t> records;
    if (!c.session.readTags(ids, &records))
        return c.out.fail(c.session.errorString(), &c.session);
    // readTags gives one record per id, and here there is one id.
    const pEtiketItem_t &before = records.first();
    if (before.counter == -1)
        return c.out.fail(QStringLiteral("tag %1 is hidden from this user").arg(id));
    QByteArray bytes;
    // encodeValue sets the reason in error when the text does not suit the type.
    if (!encodeValue(before.variableType(), valueText, &bytes, &error))
        return c.out.fail(QStringLiteral("tag %1: %2").arg(id).arg(error));

    pEtiketItem_t after;
    if (!c.session.writeTag(id, bytes, &after))
        return c.out.fail(c.session.errorString(), &c.session);
    // The type name comes from the read before the write, the one used to encode the value.
    const QString type = variableTypeName(before.variableType());
    if (c.out.isJson()) {
        QJsonObject o;
        o.insert(QStringLiteral("id"), id);
        o.insert(QStringLiteral("written"), valueText);
        o.insert(QStringLiteral("type"), type);
        o.insert(QStringLiteral("bytes"), QString::fromLatin1(bytes.toHex()));
        o.insert(QStringLiteral("after"), tagJson(after));
        c.out.json(QJsonDocument(o).toJson(QJsonDocument::Compact));
    } else {
        // The multi-argument arg fills %2 and %3 together, so a value text holding "%3" is not
        // replaced again.
        c.out.line(QStringLiteral("%1 written %2 (%3)").arg(id).arg(valueText, type));
    }
    return ExitOk;
}

// definitions maps alarm ids to their definitions for activeLine and activeJson; the time is
// printed in UTC.
void printActive(Output &out, const QList<AlarmLog> &active,
    const QHash<int, pAlarmItem_t> &definitions, qint64 timeMs)
{
    if (out.isJson()) {
        QJsonArray list;
        for (const AlarmLog &a : active)
            list.append(activeJson(a, definitions));
        QJsonObject o;
        o.insert(QStringLiteral("active"), list);
        o.insert(QStringLiteral("time"),
            QDateTime::fromMSecsSinceEpoch(timeMs, Qt::UTC).toString(Qt::ISODateWithMs));
        out.json(QJsonDocument(o).toJson(QJsonDocument::Compact));
        return;
    }
    out.line(QStringLiteral("active alarms: %1").arg(active.size()));
    for (const AlarmLog &a : active)
        out.line(QStringLiteral("  ") + activeLine(a, definitions));
}

int runAlarms(CommandContext &c)
{
    // Alarm ids are not selected here; every registered and active alarm of the user is shown.
    if (!c.args.isEmpty())
        return c.out.usageError(QStringLiteral("alarms takes no arguments"));
    const bool watch = c.options.isSet(QStringLiteral("watch"));
    bool ok = true;
    const int count = c.options.isSet(QStringLiteral("count"))
        ? c.options.value(QStringLiteral("count")).toInt(&ok)
        : 0;
    if (!ok || count < 0)
        return c.out.usageError(QStringLiteral("--count takes a number of pushes"));

    QList<pAlarmItem_t> registered;
    if (!c.session.registeredAlarms(&registered))
        return c.out.fail(c.session.errorString(), &c.session);
    // Keyed by alarm_id; a repeated id keeps the last definition in the list.
    QHash<int, pAlarmItem_t> definitions;
    for (const pAlarmItem_t &a : qAsConst(registered))
        definitions.insert(a.alarm_id, a);
    if (c.out.isJson()) {
        QJsonArray list;
        for (const pAlarmItem_t &a : qAsConst(registered))
            list.append(definitionJson(a));
        QJsonObject o;
        o.insert(QStringLiteral("registered"), list);
        c.out.json(QJsonDocument(o).toJson(QJsonDocument::Compact));
    } else {
        c.out.line(QStringLiteral("registered alarms: %1").arg(registered.size()));
        for (const pAlarmItem_t &a : qAsConst(registered))
            c.out.line(QStringLiteral("  ") + definitionLine(a));
    }
    // The active alarms come only with the server's push, about every 5 s.
    for (int n = 0; n == 0 || (watch && (count == 0 || n < count)); ++n) {
        // This runs once without --watch, whatever --count says; with --watch and --count N it
        // prints N pushes, and with count 0 it runs until interrupted or failed.
        QList<AlarmLog> active;
        // False when no push came within the time-out, or when the wait was interrupted.
        if (!c.session.nextActiveAlarms(&active)) {
            if (c.session.isInterrupted())
                break;
            return c.out.fail(c.session.errorString(), &c.session);
        }
        printActive(c.out, active, definitions, QDateTime::currentMSecsSinceEpoch());
    }
    if (c.session.isInterrupted() || c.session.errorString().isEmpty())
        return ExitOk;
    return c.out.fail(c.session.errorString(), &c.session);
}

int runAck(CommandContext &c)
{
    // One or two arguments; a missing text becomes an empty string through value(1).
    if (c.args.isEmpty() || c.args.size() > 2)
        return c.out.usageError(QStringLiteral("ack takes an alarm id and an optional text"));
    bool ok = false;
    const int id = c.args.first().toInt(&ok);
    if (!ok)
        return c.out.usageError(QStringLiteral("\"%1\" is not an alarm id").arg(c.args.first()));
    const QString text = c.args.value(1);
    // Stays -1 if the session leaves it unset.
    int state = -1;
    if (!c.session.acknowledgeAlarm(id, text, &state))
        return c.out.fail(c.session.errorString(), &c.session);
    // JSON always reports the acknowledgement as taken and gives the raw state, -1 included.
    if (c.out.isJson()) {
        QJsonObject o;
        o.insert(QStringLiteral("id"), id);
        o.insert(QStringLiteral("acknowledged"), true);
        o.insert(QStringLiteral("state"), state);
        c.out.json(QJsonDocument(o).toJson(QJsonDocument::Compact));
    } else if (state == 2) {
        c.out.line(QStringLiteral("%1 acknowledged").arg(id));
    } else {
        // Taken, but the alarm is not among this user's active alarms (it
        // recovered since, or the user does not subscribe to it).
        c.out.line(QStringLiteral("%1 acknowledged (no longer among your active alarms)").arg(id));
    }
    return ExitOk;
}

} // namespace

// Appends to *ids without clearing it and stops at the first bad argument. For example, "3 -1"
// appends 3, then fails with "\"-1\" is not a tag id". toInt also refuses "12abc" and empty text.
bool parseIdList(const QStringList &args, QList<int> *ids, QString *error, const QString &what)
{
    for (const QString &a : args) {
        bool ok = false;
        const int id = a.toInt(&ok);
        if (!ok || id < 0) {
            *error = QStringLiteral("\"%1\" is not %2").arg(a, what);
            return false;
        }
        ids->append(id);
    }
    return true;
}

void Output::line(const QString &text)
{
    // The flush after every line keeps standard output in order with standard error when both go
    // to a pipe.
    std::fputs(text.toLocal8Bit().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void Output::json(const QByteArray &compact)
{
    // Writes the bytes as they are, with no re-encoding, one document per line.
    std::fwrite(compact.constData(), 1, size_t(compact.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

int Output::usageError(const QString &message)
{
    // No session is passed, so a usage error never lists notices.
    fail(message);
    return ExitUsage;
}

int Output::fail(const QString &message, const ClientSession *session)
{
    // The message and each notice go to standard error in both modes; JSON mode adds a document on
    // standard output.
    std::fprintf(stderr, "zd-client: %s\n", message.toLocal8Bit().constData());
    QJsonArray notices;
    if (session) {
        for (const auto &n : session->notices()) {
            std::fprintf(stderr, "zd-client: notice from the server: %s: %s\n",
                n.messageTitle.toLocal8Bit().constData(),
                n.messageContent.toLocal8Bit().constData());
            QJsonObject o;
            // Each notice is serialised by its own write(), so the JSON keys are those of
            // ClientInfoMessageData.
            n.write(o);
            notices.append(o);
        }
    }
    if (mJson) {
        QJsonObject o;
        o.insert(QStringLiteral("error"), message);
        // The notices key appears only when there is at least one.
        if (!notices.isEmpty())
            o.insert(QStringLiteral("notices"), notices);
        json(QJsonDocument(o).toJson(QJsonDocument::Compact));
    }
    return ExitFailure;
}

const QVector<Command> &commands()
{
    // A function-local static: built once, on the first call, and kept for the life of the
    // program.
    static const QVector<Command> table = {
        {"read", "read ID...", &runRead},
        {"watch", "watch ID... [--interval MS] [--count N]", &runWatch},
        {"write", "write ID VALUE", &runWrite},
        {"trend", "trend ID... [--last D | --from T --to T] [--sampled]", &runTrend},
        {"report",
            "report ID... [--last D | --from T --to T] [--content tags|alarms|events|aggregated] "
            "[--type N] [--period P] [--limit N] [--output FILE]",
            &runReport},
        {"value", "value KIND ID [--unit U] [--count N]", &runValue},
        {"queries", "queries list | save NAME [ID...] [query options] | delete NAME", &runQueries},
        {"download",
            "download project | web NAME | component UID | file NAME [--output FILE] [--force]",
            &runDownload},
        {"alarms", "alarms [--watch] [--count N]", &runAlarms},
        {"ack", "ack ALARM_ID [TEXT]", &runAck},
    };
    return table;
}

const Command *findCommand(const QString &name)
{
    for (const Command &c : commands()) {
        // Exact, case-sensitive match on the name; the pointer refers into the static table and
        // stays valid.
        if (name == QLatin1String(c.name))
            return &c;
    }
    return nullptr;
}

} // namespace ZdClient
