/*
 * Renders each frame parsed from a captured byte stream as one UTF-8 text line of tab-separated
 * header fields and a description. addData feeds a chunk to the MessageParser, then drains every
 * message it has completed into mMessage, writes its line to the output file and counts it. Bytes
 * of an unfinished frame stay in the parser until a later chunk completes them. line() is static
 * and needs no parser, so a single message can be formatted on its own.
 */
#include "framewriter.h"
#include "protocol/msg/messagecatalogue.h"

#include <QDateTime>

namespace {

// One frame, one line: descriptions may hold indented JSON or tabs.
QString escaped(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '\\':
            out += QLatin1String("\\\\");
            break;
        case '\t':
            out += QLatin1String("\\t");
            break;
        case '\n':
            out += QLatin1String("\\n");
            break;
        case '\r':
            out += QLatin1String("\\r");
            break;
        default:
            out += c;
        }
    }
    return out;
}

QString timeText(qint64 ms, bool utc)
{
    // Without the UTC flag, and for negative times, the raw millisecond count is printed
    // unchanged.
    if (!utc || ms < 0)
        return QString::number(ms);
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs);
}

} // namespace

FrameWriter::FrameWriter(std::FILE *out, bool utcTime)
    : mParser(qorv::qRti::msg::Message::MaxMessageSize)
    , mOut(out)
    , mUtcTime(utcTime)
{
}

QByteArray FrameWriter::line(const qorv::qRti::msg::Message &m, bool utcTime)
{
    using namespace qorv::qRti::msg;
    const QString name = messageClassName(m.getMsgId());
    QString text;
    // Ids with no message class get no description, so their last field is empty.
    if (!name.isEmpty()) {
        bool ok = false;
        text = typedDescription(m, &ok);
        // A description the typed decoder could not fully produce is still printed, marked with a
        // "malformed: " prefix.
        if (!ok)
            text = QStringLiteral("malformed: ") + text;
    }
    const QChar tab(QLatin1Char('\t'));
    const QString line = QString::number(m.getMsgId()) + tab
        + (name.isEmpty() ? QStringLiteral("unknown") : name) + tab
        + QString::number(m.getSenderId()) + tab + QString::number(m.getReceiverId()) + tab
        + QString::number(m.getNodeId()) + tab + timeText(m.getTime(), utcTime) + tab
        + QString::number(m.getTransactionId()) + tab + escaped(text) + QLatin1Char('\n');
    return line.toUtf8();
}

bool FrameWriter::addData(const char *bytes, int length)
{
    // A false result here means the parser refused to take the chunk; main reports this as a
    // stream that cannot be buffered.
    if (!mParser.addData(bytes, length))
        return false;
    // One chunk can complete several frames, so the loop writes lines until no complete message
    // remains.
    while (mParser.nextMessage(mMessage)) {
        const QByteArray text = line(mMessage, mUtcTime);
        std::fwrite(text.constData(), 1, size_t(text.size()), mOut);
        ++mFrames;
    }
    // Frames already written stay written; the result reports whether the parser ended in an error
    // state.
    return mParser.error() == qorv::qRti::msg::MessageParser::NoError;
}
