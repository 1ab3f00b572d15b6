#include "framewriter.h"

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
    if (!utc || ms < 0)
        return QString::number(ms);
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs);
}

// The class name and description of a frame; an empty name for ids
// without a class.
QString className(const qorv::qRti::msg::Message &)
{
    return QString();
}

QString description(const qorv::qRti::msg::Message &, bool *ok)
{
    *ok = false;
    return QString();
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
    const QString name = className(m);
    QString text;
    if (!name.isEmpty()) {
        bool ok = false;
        text = description(m, &ok);
        if (!ok)
            text = QStringLiteral("malformed");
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
    if (!mParser.addData(bytes, length))
        return false;
    while (mParser.nextMessage(mMessage)) {
        const QByteArray text = line(mMessage, mUtcTime);
        std::fwrite(text.constData(), 1, size_t(text.size()), mOut);
        ++mFrames;
    }
    return mParser.error() == qorv::qRti::msg::MessageParser::NoError;
}
