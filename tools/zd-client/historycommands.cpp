/*
 * Runs the history and file commands: trend, report, value, saved queries and downloads. Each
 * command builds a request, tags it with a fresh session transaction number, and sends it with
 * ClientSession::exchange. exchange waits on a predicate, either over replies(), where replyFor
 * finds the newest answer of a message type and transaction, or over a FileCollector that the file
 * sink feeds with numbered parts. The sink is set before the exchange and reset to nullptr right
 * after it, because its lambda holds a reference to a local collector. buildQuery turns the query
 * options that trend, report and queries save share into a ReportQueryData.
 */
#include "historycommands.h"

#include "clientsession.h"
#include "protocol/msg/filemessages.h"
#include "protocol/msg/jsondatamessage.h"
#include "protocol/msg/querymessages.h"
#include "protocol/user/trenddata.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSaveFile>
#include <QXmlStreamReader>

#include <cmath>
#include <cstdio>

namespace ZdClient {

using namespace qorv::qRti;

namespace {

QString option(const CommandContext &c, const char *name)
{
    // QCommandLineParser::value gives an empty string for an option that is unset and has no
    // default.
    return c.options.value(QLatin1String(name));
}

bool isSet(const CommandContext &c, const char *name)
{
    return c.options.isSet(QLatin1String(name));
}

// "1700000000000" (ms), "2026-12-13T05:00[:00]" (local time) or "...Z" (UTC).
bool parseTime(const QString &text, qint64 *ms)
{
    bool ok = false;
    // A plain integer is tried first, so "1700000000000" is read as milliseconds and not as a
    // date.
    const qint64 number = text.toLongLong(&ok);
    if (ok) {
        *ms = number;
        return true;
    }
    // Qt::ISODate reads text without an offset as local time and a trailing Z as UTC.
    QDateTime t = QDateTime::fromString(text, Qt::ISODate);
    if (!t.isValid())
        t = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (!t.isValid())
        return false;
    *ms = t.toMSecsSinceEpoch();
    return true;
}

// "90s", "30m", "2h", "1d", "1w", or milliseconds.
bool parseDuration(const QString &text, qint64 *ms)
{
    // Digits with an optional unit; with no unit the number is milliseconds. "ms" comes before "m"
    // in the alternation, and the $ anchor makes "5ms" match only as milliseconds.
    static const QRegularExpression form(QStringLiteral("^(\\d+)(ms|s|m|h|d|w)?$"));
    const QRegularExpressionMatch m = form.match(text.trimmed());
    if (!m.hasMatch())
        return false;
    // Digits beyond the qint64 range make toLongLong return 0, which the check at the end refuses.
    const qint64 n = m.captured(1).toLongLong();
    const QString unit = m.captured(2);
    // Example: "90s" gives 90 * 1000 = 90000, and "2h" gives 2 * 3600000 = 7200000.
    qint64 factor = 1;
    if (unit == QLatin1String("s"))
        factor = 1000;
    else if (unit == QLatin1String("m"))
        factor = 60000;
    else if (unit == QLatin1String("h"))
        factor = 3600000;
    else if (unit == QLatin1String("d"))
        factor = 86400000;
    else if (unit == QLatin1String("w"))
        factor = 604800000;
    *ms = n * factor;
    // Zero is refused: "0s" is as invalid as a malformed duration.
    return *ms > 0;
}

int indexOf(const QStringList &words, const QString &word)
{
    // The word is trimmed and lower-cased, so " Hour" finds "hour"; the list entries must be lower
    // case, and the result is -1 when the word is absent.
    return words.indexOf(word.trimmed().toLower());
}

// The query of trend, report and queries save from the command line.
bool buildQuery(
    const CommandContext &c, const QStringList &idArgs, user::ReportQueryData *q, QString *error)
{
    // The position in this list is used directly as the content type number.
    static const QStringList contents {QStringLiteral("tags"), QStringLiteral("alarms"),
        QStringLiteral("events"), QStringLiteral("aggregated")};
    // The empty first entry puts minute at 1, so positions are the period numbers; an empty
    // --period matches that entry, gives 0 and is refused below.
    static const QStringList periods {QString(), QStringLiteral("minute"), QStringLiteral("hour"),
        QStringLiteral("day"), QStringLiteral("week"), QStringLiteral("month"),
        QStringLiteral("year")};
    QList<int> ids;
    // The ids are read before the content type is known; they go to the alarm or the tag filter
    // below.
    if (!parseIdList(idArgs, &ids, error))
        return false;
    q->contentType = user::ContentTagValues;
    if (isSet(c, "content")) {
        q->contentType = indexOf(contents, option(c, "content"));
        if (q->contentType < 0) {
            *error = QStringLiteral("--content takes tags, alarms, events or aggregated");
            return false;
        }
    }
    // Alarm content filters by alarm ids; every other content, event logs included, uses the tag
    // filter.
    if (q->contentType == user::ContentAlarmLog)
        q->alarmfilter.itemIdList = ids;
    else
        q->tagfilter.itemIdList = ids;
    // Only event logs may be queried without ids.
    if (ids.isEmpty() && q->contentType != user::ContentEventLog) {
        *error = QStringLiteral("no id given");
        return false;
    }
    // Hour is the default period, and the time factor is always 1.
    q->reptypedef.periodTip = user::PeriodHour;
    if (isSet(c, "period")) {
        q->reptypedef.periodTip = indexOf(periods, option(c, "period"));
        if (q->reptypedef.periodTip < 1) {
            *error = QStringLiteral("--period takes minute, hour, day, week, month or year");
            return false;
        }
    }
    q->reptypedef.timeFactor = 1;
    bool ok = true;
    if (isSet(c, "type")) {
        // repTip changes only when --type is given; trend's --sampled overrides it afterwards.
        q->reptypedef.repTip = option(c, "type").toInt(&ok);
        if (!ok) {
            *error = QStringLiteral("--type takes a report type number (0 all values, 28 "
                                    "sampled, 21 to 26 statistics)");
            return false;
        }
    }
    if (isSet(c, "limit")) {
        q->limitRowCount = option(c, "limit").toInt(&ok);
        if (!ok) {
            *error = QStringLiteral("--limit takes a number of rows");
            return false;
        }
    }
    // Either bound makes the interval absolute: a missing --from means 0 (the epoch) and a missing
    // --to means now. --from alone thus covers from that time until now.
    if (isSet(c, "from") || isSet(c, "to")) {
        qint64 from = 0;
        qint64 to = QDateTime::currentMSecsSinceEpoch();
        if ((isSet(c, "from") && !parseTime(option(c, "from"), &from))
            || (isSet(c, "to") && !parseTime(option(c, "to"), &to))) {
            *error = QStringLiteral("--from and --to take milliseconds or a date and time "
                                    "such as 2026-12-13T05:00:00");
            return false;
        }
        q->timeinterval.intervaltip = user::IntervalAbsolute;
        q->timeinterval.startTime = from;
        q->timeinterval.endTime = to;
    } else {
        // Without --from or --to the window is the last day, 86400000 ms, unless --last gives
        // another duration.
        qint64 last = 86400000;
        if (isSet(c, "last") && !parseDuration(option(c, "last"), &last)) {
            *error = QStringLiteral("--last takes a duration such as 90s, 30m, 2h, 1d or 1w");
            return false;
        }
        q->timeinterval.intervaltip = user::IntervalLastMillis;
        q->timeinterval.timeValue = last;
    }
    return true;
}

QString timeText(qint64 ms)
{
    // UTC with milliseconds: 0 gives "1970-01-01T00:00:00.000Z".
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs);
}

QJsonValue jsonNumber(double v)
{
    // NaN has no JSON form; the default QJsonValue is null.
    return std::isnan(v) ? QJsonValue() : QJsonValue(v);
}

// The parts of one file, put together as they come, with progress on stderr.
class FileCollector {
public:
    // transno and responseType choose which parts belong to this file; progress prints a running
    // count on standard error.
    FileCollector(qint64 transno, int responseType, bool progress)
        : m_transno(transno)
        , m_type(responseType)
        , m_progress(progress)
    {
    }
    // responseType 1 (project data) comes with a number of the server's own.
    void take(const msg::Message &message)
    {
        const user::FileTransferMessage part(message);
        // Parts of another response type, another file in flight, are skipped without error.
        if (part.getResponseType() != m_type)
            return;
        if (m_type != user::FileProjectData && part.getTransactionId() != m_transno)
            return;
        // Parts must come numbered 0, 1, 2 and so on. Only the first mismatch is recorded, the
        // part is still appended and counted, and check() reports the mismatch.
        if (m_error.isEmpty() && part.getCurrentPartNo() != m_parts) {
            m_error = QStringLiteral("part %1 came when part %2 was expected")
                          .arg(part.getCurrentPartNo())
                          .arg(m_parts);
        }
        // Total, checksum and name are taken from the latest part, so the last part decides them.
        m_total = part.getTotalPartCount();
        m_checksum = part.getChecksum();
        m_name = part.getFileName();
        m_data += part.getFileData();
        ++m_parts;
        if (m_progress) {
            // The carriage return rewrites the same stderr line for every part, and the final
            // newline comes once the file is complete.
            std::fprintf(stderr, "\rzd-client: %d/%d parts, %lld bytes", m_parts, m_total,
                static_cast<long long>(m_data.size()));
            if (complete())
                std::fputc('\n', stderr);
            std::fflush(stderr);
        }
    }
    // With a total of 0, that is with no part yet, it is never complete, so the exchange can end
    // only by its time-out.
    bool complete() const { return m_total > 0 && m_parts >= m_total; }
    // The part count restarts exchange's time-out whenever it grows.
    qint64 progress() const { return m_parts; }
    // False with the reason when the parts do not make the file.
    bool check(QString *error) const
    {
        if (!m_error.isEmpty()) {
            *error = m_error;
            return false;
        }
        // qChecksum is Qt's 16-bit CRC over all the data gathered, compared with the checksum of
        // the last part.
        if (qChecksum(m_data.constData(), uint(m_data.size())) != m_checksum) {
            *error = QStringLiteral("the checksum of the received %1 bytes does not match")
                         .arg(m_data.size());
            return false;
        }
        return true;
    }
    const QByteArray &data() const { return m_data; }
    QString name() const { return m_name; }

private:
    qint64 m_transno;
    int m_type;
    bool m_progress;
    int m_parts = 0;
    int m_total = 0;
    quint16 m_checksum = 0;
    QString m_name;
    QString m_error;
    QByteArray m_data;
};

bool writeOutput(const QString &path, const QByteArray &data, QString *error)
{
    // QSaveFile writes to a temporary file and replaces the target only at commit, so a failed
    // write leaves any existing file as it was; an existing file is overwritten.
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size() || !f.commit()) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, f.errorString());
        return false;
    }
    return true;
}

// The last part of a name, as a file of the current directory; empty when
// there is none. A name from the server thus never leads elsewhere.
QString plainFileName(const QString &name)
{
    // Takes the text after the last / or \; with neither, qMax(-1, -1) + 1 = 0 keeps the whole
    // name. "a/b\\c.txt" gives "c.txt", and "dir/" gives empty.
    const QString last = name.mid(
        qMax(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\'))) + 1);
    if (last.isEmpty() || last == QLatin1String(".") || last == QLatin1String(".."))
        return QString();
    // A name with any control character is refused as a whole and not cleaned.
    for (const QChar ch : last) {
        if (ch.category() == QChar::Other_Control)
            return QString();
    }
    return last;
}

QString existsText(const QString &path)
{
    return QStringLiteral("%1 exists; give --force to overwrite it, or --output FILE").arg(path);
}

// Writes a new file; an existing one is left alone.
bool writeNewFile(const QString &path, const QByteArray &data, QString *error)
{
    QFile f(path);
    // NewOnly makes the open fail when the file exists, which is reported with the --force hint.
    if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        *error = f.exists() ? existsText(path)
                            : QStringLiteral("cannot write %1: %2").arg(path, f.errorString());
        return false;
    }
    if (f.write(data) != data.size() || !f.flush()) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, f.errorString());
        // A partly written file is removed, so nothing half-written is left under the name.
        f.remove();
        return false;
    }
    return true;
}

// The newest answer of this type and transaction, or an invalid message.
msg::Message replyFor(const ClientSession &s, int type, qint64 transno)
{
    const QList<msg::Message> &replies = s.replies();
    // The search runs from the end, so of repeated answers the newest wins.
    for (int i = replies.size() - 1; i >= 0; --i) {
        if (replies.at(i).getMsgId() == type && replies.at(i).getTransactionId() == transno)
            return replies.at(i);
    }
    return msg::Message();
}

bool hasReply(const ClientSession &s, int type, qint64 transno, int jsonId = -1)
{
    const msg::Message m = replyFor(s, type, transno);
    // The invalid message from replyFor does not carry the type, which is how a missing answer is
    // told.
    if (m.getMsgId() != type)
        return false;
    // A jsonId of -1 accepts any JSON answer; otherwise its inner JSON message id must match as
    // well.
    return jsonId < 0 || user::JsonDataMessage(m).jsonMsgId() == jsonId;
}

QList<user::ReportQueryJsonData> listQueries(ClientSession &s, bool *ok)
{
    QList<user::ReportQueryJsonData> list;
    user::JsonDataMessage ask;
    ask.setJsonMsgId(user::JsonListQueries);
    ask.setJsonData(QStringLiteral("{}"));
    const qint64 t = s.nextTransaction();
    // The wait ends only on a query-list answer of this transaction, not on any JSON answer.
    ask.setTransactionId(t);
    *ok = s.exchange(
        ask, [&s, t] { return hasReply(s, user::JsonDataMessage::Type, t, user::JsonQueryList); },
        QStringLiteral("listing the saved queries"));
    if (!*ok)
        return list;
    const user::JsonDataMessage answer(replyFor(s, user::JsonDataMessage::Type, t));
    // The list comes as query documents joined by ":::::"; empty pieces and ones that
    // fromJsonString cannot read are dropped without error.
    for (const QString &text :
        answer.jsonData().split(QStringLiteral(":::::"), Qt::SkipEmptyParts)) {
        user::ReportQueryJsonData q;
        if (q.fromJsonString(text))
            list.append(q);
    }
    return list;
}

} // namespace

int runTrend(CommandContext &c)
{
    user::ReportQueryData query;
    QString error;
    if (!buildQuery(c, c.args, &query, &error))
        return c.out.usageError(error);
    if (isSet(c, "sampled"))
        query.reptypedef.repTip = user::ReportSampled;
    user::TagTrendRequestMessage request;
    request.setQueryData(query);
    const qint64 t = c.session.nextTransaction();
    request.setTransactionId(t);
    // No progress line: the trend is printed, not saved, so the stderr counter stays off.
    FileCollector file(t, user::FileTrendData, false);
    // The lambda holds file by reference, so the sink is reset at once after the exchange, before
    // file leaves scope.
    c.session.setFileSink([&file](const msg::Message &m) { file.take(m); });
    // An empty trend comes as no part at all: the server then sends nothing,
    // so a trend without parts is known only by the time-out.
    const bool ok = c.session.exchange(
        request, [&file] { return file.complete(); }, QStringLiteral("reading the trend"),
        [&file] { return file.progress(); });
    c.session.setFileSink(nullptr);
    if (!ok)
        return c.out.fail(c.session.errorString(), &c.session);
    // A wrong part order or checksum is only found here, after every part came.
    if (!file.check(&error))
        return c.out.fail(error, &c.session);
    QVector<user::TrendSeries> series;
    // The decoding failure carries no session, so no notices are printed with it.
    if (!user::decodeTrend(file.data(), &series))
        return c.out.fail(QStringLiteral("the trend data cannot be decoded"));
    if (c.out.isJson()) {
        QJsonArray tags;
        for (const user::TrendSeries &s : series) {
            QJsonArray values;
            for (const auto &v : s.values) {
                // The time is given twice: as a double of milliseconds and as UTC text.
                values.append(QJsonObject {{QStringLiteral("time"), double(v.first)},
                    {QStringLiteral("timeText"), timeText(v.first)},
                    {QStringLiteral("value"), jsonNumber(v.second)}});
            }
            tags.append(QJsonObject {{QStringLiteral("id"), s.tagId},
                {QStringLiteral("count"), s.values.size()}, {QStringLiteral("values"), values}});
        }
        c.out.json(QJsonDocument(
            QJsonObject {{QStringLiteral("tags"),
                tags}}).toJson(QJsonDocument::Compact));
        return ExitOk;
    }
    for (const user::TrendSeries &s : series) {
        // A series without values still prints one line, so every tag of the answer shows.
        if (s.values.isEmpty())
            c.out.line(QStringLiteral("%1\tno values").arg(s.tagId));
        for (const auto &v : s.values) {
            c.out.line(QStringLiteral("%1\t%2\t%3")
                           .arg(s.tagId)
                           .arg(timeText(v.first))
                           .arg(std::isnan(v.second) ? QStringLiteral("-")
                                                     : QString::number(v.second, 'g', 15)));
        }
    }
    return ExitOk;
}

int runReport(CommandContext &c)
{
    user::ReportQueryData query;
    QString error;
    if (!buildQuery(c, c.args, &query, &error))
        return c.out.usageError(error);
    user::ReportRequestMessage request;
    request.setQueryData(query);
    const qint64 t = c.session.nextTransaction();
    request.setTransactionId(t);
    // The wait ends on the first report answer with this transaction number.
    if (!c.session.exchange(
            request, [&c, t] { return hasReply(c.session, user::ReportResponseMessage::Type, t); },
            QStringLiteral("reading the report")))
        return c.out.fail(c.session.errorString(), &c.session);
    const user::ReportResponseMessage answer(
        replyFor(c.session, user::ReportResponseMessage::Type, t));
    // The report is compressed in qCompress form; qUncompress gives an empty array on data it
    // cannot read, reported as a failure.
    const QByteArray xml = qUncompress(answer.getReportData());
    if (xml.isEmpty())
        return c.out.fail(QStringLiteral("the report cannot be uncompressed"));
    if (isSet(c, "output")) {
        // The XML is saved whole before it is parsed, so an invalid report is still written to the
        // file.
        if (!writeOutput(option(c, "output"), xml, &error))
            return c.out.fail(error);
    }
    QXmlStreamReader reader(xml);
    QJsonArray rows;
    qint64 count = 0;
    while (!reader.atEnd()) {
        // Only Row start elements count; every other token is skipped.
        if (reader.readNext() != QXmlStreamReader::StartElement
            || reader.name() != QLatin1String("Row"))
            continue;
        ++count;
        const QXmlStreamAttributes attrs = reader.attributes();
        // With --output the rows are only counted for the summary and not printed.
        if (isSet(c, "output"))
            continue;
        if (c.out.isJson()) {
            QJsonObject row;
            for (const QXmlStreamAttribute &a : attrs)
                row.insert(a.name().toString(), a.value().toString());
            rows.append(row);
        } else {
            QStringList cells;
            // The header comes from the attribute names of the first row alone.
            if (count == 1) {
                for (const QXmlStreamAttribute &a : attrs)
                    cells.append(a.name().toString());
                c.out.line(cells.join(QLatin1Char('\t')));
                cells.clear();
            }
            for (const QXmlStreamAttribute &a : attrs)
                cells.append(a.value().toString());
            c.out.line(cells.join(QLatin1Char('\t')));
        }
    }
    // Rows before an XML error were already printed in text mode; the failure follows them.
    if (reader.hasError())
        return c.out.fail(
            QStringLiteral("the report is not valid XML: %1").arg(reader.errorString()));
    if (c.out.isJson()) {
        QJsonObject o {{QStringLiteral("rows"), count}};
        // JSON carries either the rows or the output path, never both.
        if (!isSet(c, "output"))
            o.insert(QStringLiteral("data"), rows);
        else
            o.insert(QStringLiteral("output"), option(c, "output"));
        c.out.json(QJsonDocument(o).toJson(QJsonDocument::Compact));
    } else if (isSet(c, "output")) {
        c.out.line(QStringLiteral("%1 rows written to %2").arg(count).arg(option(c, "output")));
    }
    return ExitOk;
}

int runValue(CommandContext &c)
{
    // The position in kinds is sent as the report type, and kind 2, last-change, answers with a
    // time in milliseconds.
    static const QStringList kinds {QStringLiteral("average"), QStringLiteral("difference"),
        QStringLiteral("last-change"), QStringLiteral("previous-average"),
        QStringLiteral("previous-difference"), QStringLiteral("current-average"),
        QStringLiteral("current-difference")};
    // The position in units is sent as the report unit.
    static const QStringList units {QStringLiteral("minute"), QStringLiteral("hour"),
        QStringLiteral("day"), QStringLiteral("week"), QStringLiteral("month"),
        QStringLiteral("year")};
    if (c.args.size() != 2)
        return c.out.usageError(QStringLiteral("value takes a kind (%1) and a tag id")
                                    .arg(kinds.join(QStringLiteral(", "))));
    const int kind = indexOf(kinds, c.args.at(0));
    if (kind < 0)
        return c.out.usageError(QStringLiteral("unknown value kind \"%1\"").arg(c.args.at(0)));
    bool ok = false;
    const int tag = c.args.at(1).toInt(&ok);
    if (!ok || tag < 0)
        return c.out.usageError(QStringLiteral("\"%1\" is not a tag id").arg(c.args.at(1)));
    // Without --unit the position is 1, hour.
    const int unit = isSet(c, "unit") ? indexOf(units, option(c, "unit")) : 1;
    if (unit < 0)
        return c.out.usageError(
            QStringLiteral("--unit takes %1").arg(units.join(QStringLiteral(", "))));
    // When --count is unset, ok still holds true from reading the tag id, so the default of 1
    // passes the check.
    const int count = isSet(c, "count") ? option(c, "count").toInt(&ok) : 1;
    if (!ok || count < 1)
        return c.out.usageError(QStringLiteral("--count takes a number of units, 1 or more"));

    pQueryValueRequest_t r;
    r.reportType = qint8(kind);
    r.reportUnit = qint8(unit);
    // --count 3 with --unit day asks for the value over 3 days.
    r.timeFactor = count;
    r.reportTag = tag;
    user::DbqTextRequestMessage request;
    request.setRequest(r);
    const qint64 t = c.session.nextTransaction();
    request.setTransactionId(t);
    if (!c.session.exchange(
            request, [&c, t] { return hasReply(c.session, user::DbqTextResponseMessage::Type, t); },
            QStringLiteral("reading the value")))
        return c.out.fail(c.session.errorString(), &c.session);
    const double value
        = user::DbqTextResponseMessage(replyFor(c.session, user::DbqTextResponseMessage::Type, t))
              .getResponseData();
    if (c.out.isJson()) {
        QJsonObject o {{QStringLiteral("tag"), tag}, {QStringLiteral("kind"), kinds.at(kind)},
            {QStringLiteral("value"), jsonNumber(value)}};
        // For last-change the value is a time, so the text form is added only when it is positive.
        if (kind == 2 && value > 0)
            o.insert(QStringLiteral("timeText"), timeText(qint64(value)));
        c.out.json(QJsonDocument(o).toJson(QJsonDocument::Compact));
    } else if (std::isnan(value)) {
        // NaN means the server had no value.
        c.out.line(QStringLiteral("%1\t%2\tno value").arg(tag).arg(kinds.at(kind)));
    } else if (kind == 2) {
        c.out.line(QStringLiteral("%1\t%2\t%3")
                       .arg(tag)
                       .arg(kinds.at(kind),
                           value > 0 ? timeText(qint64(value)) : QStringLiteral("never")));
    } else {
        c.out.line(
            QStringLiteral("%1\t%2\t%3").arg(tag).arg(kinds.at(kind)).arg(value, 0, 'g', 15));
    }
    return ExitOk;
}

int runQueries(CommandContext &c)
{
    // With no arguments sub is empty and the call ends in the usage error at the end.
    const QString sub = c.args.value(0);
    if (sub == QLatin1String("list")) {
        bool ok = false;
        const QList<user::ReportQueryJsonData> list = listQueries(c.session, &ok);
        if (!ok)
            return c.out.fail(c.session.errorString(), &c.session);
        if (c.out.isJson()) {
            QJsonArray queries;
            for (const auto &q : list) {
                QJsonObject o;
                q.write(o);
                queries.append(o);
            }
            c.out.json(QJsonDocument(QJsonObject {{QStringLiteral("queries"), queries}})
                           .toJson(QJsonDocument::Compact));
        } else {
            for (const auto &q : list)
                c.out.line(q.queryname);
        }
        return ExitOk;
    }
    if (sub == QLatin1String("save") || sub == QLatin1String("delete")) {
        if (c.args.size() < 2 || c.args.at(1).isEmpty())
            return c.out.usageError(QStringLiteral("queries %1 takes a query name").arg(sub));
        const QString name = c.args.at(1);
        user::JsonDataMessage m;
        if (sub == QLatin1String("save")) {
            user::ReportQueryData plain;
            QString error;
            // The arguments after the name are the ids; the query options come from the parser.
            if (!buildQuery(c, c.args.mid(2), &plain, &error))
                return c.out.usageError(error);
            user::ReportQueryJsonData query(plain);
            query.queryname = name;
            m.setJsonMsgId(user::JsonSaveQuery);
            m.setJsonData(query.toJsonString());
        } else {
            if (c.args.size() != 2)
                return c.out.usageError(QStringLiteral("queries delete takes one name"));
            m.setJsonMsgId(user::JsonRemoveQuery);
            m.setJsonData(name);
        }
        m.setTransactionId(c.session.nextTransaction());
        // No answer of its own: the list that follows tells whether it took.
        c.session.exchange(
            m, [] { return true; }, QStringLiteral("sending the query"));
        bool ok = false;
        const QList<user::ReportQueryJsonData> list = listQueries(c.session, &ok);
        if (!ok)
            return c.out.fail(c.session.errorString(), &c.session);
        bool present = false;
        // Save succeeds when the name is in the list afterwards, delete when it is absent.
        for (const auto &q : list)
            present = present || q.queryname == name;
        const bool wanted = sub == QLatin1String("save");
        if (present != wanted)
            return c.out.fail(
                QStringLiteral("the server did not %1 the query \"%2\"")
                    .arg(wanted ? QStringLiteral("save") : QStringLiteral("delete"), name),
                &c.session);
        if (c.out.isJson())
            c.out.json(QJsonDocument(
                QJsonObject {{wanted ? QStringLiteral("saved") : QStringLiteral("deleted"),
                    name}}).toJson(QJsonDocument::Compact));
        else
            c.out.line(
                QStringLiteral("%1 \"%2\"")
                    .arg(wanted ? QStringLiteral("saved") : QStringLiteral("deleted"), name));
        return ExitOk;
    }
    return c.out.usageError(QStringLiteral("queries takes list, save NAME [ID...] or delete NAME"));
}

int runDownload(CommandContext &c)
{
    const QString what = c.args.value(0);
    const bool named = isSet(c, "output");
    if (named && option(c, "output").isEmpty())
        return c.out.usageError(QStringLiteral("--output needs a file name"));
    const qint64 t = c.session.nextTransaction();
    // The default type stays for "file NAME"; every other form sets its own.
    int type = user::FileProjectDirectory;
    QString name;
    // Without --output the file keeps its own name in the current directory,
    // as wget and curl -O do; a component's name comes with its answer.
    QString ownName;
    // project takes no further argument, and its answer has no file name, so project.zip is the
    // default.
    if (what == QLatin1String("project") && c.args.size() == 1) {
        type = user::FileProjectData;
        ownName = QStringLiteral("project.zip");
    } else if (c.args.size() == 2 && what == QLatin1String("web")) {
        type = user::FileWeb;
        // "web index.html" asks for "req_www_file_index.html" and saves as "index.html" by
        // default.
        name = QStringLiteral("req_www_file_") + c.args.at(1);
        ownName = plainFileName(c.args.at(1));
    } else if (c.args.size() == 2 && what == QLatin1String("component")) {
        type = user::FileComponent;
        // ownName stays empty; only the name in the answer can name the file.
        name = QStringLiteral("req_comx_file_") + c.args.at(1);
    } else if (c.args.size() == 2 && what == QLatin1String("file")) {
        name = c.args.at(1);
        ownName = plainFileName(c.args.at(1));
    } else {
        return c.out.usageError(
            QStringLiteral("download takes project, web NAME, component UID or file NAME"));
    }
    const bool force = isSet(c, "force");
    // Known before the download: no waiting for a file that cannot be kept.
    if (!named && !force && !ownName.isEmpty() && QFileInfo::exists(ownName))
        return c.out.fail(existsText(ownName));
    // Progress is on for downloads, so long transfers show their parts on stderr.
    FileCollector file(t, type, true);
    c.session.setFileSink([&file](const msg::Message &m) { file.take(m); });
    bool ok;
    // The project request carries no file name or response type, only the transaction.
    if (type == user::FileProjectData) {
        user::ProdatRequestMessage request;
        request.setTransactionId(t);
        ok = c.session.exchange(
            request, [&file] { return file.complete(); }, QStringLiteral("downloading the project"),
            [&file] { return file.progress(); });
    } else {
        user::FileRequestMessage request;
        request.setFileName(name);
        request.setResponseType(type);
        request.setTransactionId(t);
        ok = c.session.exchange(
            request, [&file] { return file.complete(); },
            QStringLiteral("downloading %1").arg(c.args.at(1)),
            [&file] { return file.progress(); });
    }
    c.session.setFileSink(nullptr);
    if (!ok)
        return c.out.fail(c.session.errorString(), &c.session);
    QString error;
    // Failures of the file itself carry no session notices.
    if (!file.check(&error))
        return c.out.fail(error);
    QString output = option(c, "output");
    if (!named) {
        // The project comes without a name of its own.
        const QString served
            = type == user::FileProjectData ? QString() : plainFileName(file.name());
        output = served.isEmpty() ? ownName : served;
        if (output.isEmpty())
            return c.out.fail(QStringLiteral("the server gave no usable file name (\"%1\"); "
                                             "give --output FILE")
                                  .arg(file.name()));
    }
    // --output or --force replaces any file by QSaveFile. Otherwise writeNewFile refuses an
    // existing file: the earlier check saw only ownName, and the served name can differ, or the
    // file can have appeared meanwhile.
    if (!(named || force ? writeOutput(output, file.data(), &error)
                         : writeNewFile(output, file.data(), &error)))
        return c.out.fail(error);
    if (c.out.isJson()) {
        // The size is stored as a double, the JSON number type.
        c.out.json(QJsonDocument(QJsonObject {{QStringLiteral("output"), output},
                                     {QStringLiteral("bytes"), double(file.data().size())},
                                     {QStringLiteral("name"), file.name()}})
                       .toJson(QJsonDocument::Compact));
    } else {
        c.out.line(QStringLiteral("%1 bytes written to %2").arg(file.data().size()).arg(output));
    }
    return ExitOk;
}

} // namespace ZdClient
