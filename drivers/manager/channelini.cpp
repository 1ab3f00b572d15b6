/*
 * Turns a channel definition and its tags into the bytes of the two ini groups, hashes them for
 * stale-file checks, and merges them into the file on disk. render() builds Contents through
 * Writer, which emits one key=value line per call; text goes through appendText() so that
 * QSettings reads it back unchanged. fingerprint() hashes exactly what render() produced. write()
 * reads any existing file and keeps what is not the channel's, then writes the head, the poll
 * items and the kept groups to a side file that is renamed over the target.
 */
#include "drivers/manager/channelini.h"

#include "core/records/records.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace ChannelIni {
namespace {

// Protocols whose poll items take VariableType from protocolobjecttype instead of variabletype.
bool usesObjectType(int protocol)
{
    return protocol == 4 || protocol == 5 || protocol == 16;
}
// Protocols whose poll items carry EtiketMacro and Formula; hasSql ones carry EtiketSql and
// SoapProtocol carries EtiketApiQuery, all taken from the same macro field.
bool hasMacro(int protocol)
{
    return protocol == 12 || protocol == 14 || protocol == 17 || protocol == 20;
}
bool hasSql(int protocol)
{
    return protocol == 13 || protocol == 15;
}
constexpr int Dnp3Protocol = 16;
constexpr int SoapProtocol = 18;

bool isHexDigit(ushort c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A text value the way QSettings reads it back unchanged: always quoted (so
// commas do not make a list and semicolons no comment), backslash escapes,
// every character outside printable ASCII as \x escape, and a leading '@'
// doubled (QSettings reads "@..." as a typed value).
void appendText(QByteArray &out, const QString &text)
{
    out += '"';
    if (text.startsWith(QLatin1Char('@')))
        out += '@';
    bool escapeHex = false; // a \x escape swallows the hex digits after it
    for (const QChar ch : text) {
        const ushort c = ch.unicode();
        // Example: 'é' followed by '1' gives \xe9\x31, because a plain 1 after \xe9 would be read
        // as part of that escape.
        if (escapeHex && isHexDigit(c)) {
            out += "\\x" + QByteArray::number(c, 16);
            continue;
        }
        escapeHex = false;
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20 || c >= 0x7f) {
            out += "\\x" + QByteArray::number(c, 16);
            escapeHex = true;
        } else {
            out += char(c);
        }
    }
    out += "\"\n";
}

// Appends key lines to the referenced buffer. The prefix goes before every key, so the same writer
// serves both the flat Kanal group and the numbered poll-item subgroups.
struct Writer {
    QByteArray &out;
    QByteArray prefix; // "3\\" inside a poll item

    void text(const char *key, const QString &value)
    {
        out += prefix;
        out += key;
        out += '=';
        appendText(out, value);
    }
    void number(const char *key, qint64 value)
    {
        out += prefix;
        out += key;
        out += '=';
        out += QByteArray::number(value);
        out += '\n';
    }
    // Negative values are written in their unsigned 32-bit form, e.g. -1 as 4294967295.
    void unsignedNumber(const char *key, int value) { number(key, uint(value)); }
};

// Key of an ini line: the text before the first '=', trimmed, or the whole trimmed line when it
// has no '='. For example, " Baudrate = 9600" gives "Baudrate".
QByteArray keyOf(const QByteArray &line)
{
    const int eq = line.indexOf('=');
    return (eq < 0 ? line : line.left(eq)).trimmed();
}

// The name between the brackets of a section header, or a null array for any other line; write()
// tells the two apart with isNull().
QByteArray sectionName(const QByteArray &trimmedLine)
{
    if (trimmedLine.size() >= 2 && trimmedLine.startsWith('[') && trimmedLine.endsWith(']'))
        return trimmedLine.mid(1, trimmedLine.size() - 2);
    return QByteArray();
}

} // namespace

// Example: a name "a/b\c" becomes "a_b_c.ini".
QString fileName(const QString &channelName)
{
    QString name = channelName;
    for (QChar &c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QChar(0))
            c = QLatin1Char('_');
    }
    return name + QStringLiteral(".ini");
}

// Kanal keys come in a fixed order. Poll items are numbered from 1 in the order of `tags`, so
// reordering the tag list changes both the file and its fingerprint.
Contents render(const pKanalDef_t &k, const QVector<const pEtiketDef_t *> &tags)
{
    Contents c;
    Writer w {c.kanal, QByteArray()};
    w.text("Name", k.kanal_name);
    w.unsignedNumber("Baudrate", k.baudrate);
    w.unsignedNumber("Comport", k.comport);
    w.unsignedNumber("ConnectionTimeout", k.connectionto);
    w.unsignedNumber("Databit", k.databit);
    w.text("FilterIP", k.filterip);
    w.unsignedNumber("FrameTimeout", k.frameto);
    w.unsignedNumber("ListenPORT", k.listenport);
    w.number("MediaType", k.mediatype_id);
    w.number("Paritybit", k.paritytype_id);
    w.unsignedNumber("ResponseTimeout", k.responseto);
    w.text("ServerIP", k.serverip);
    w.unsignedNumber("ServerPORT", k.serverport);
    w.number("SocketType", k.sockettype_id);
    w.number("Stopbit", k.stopbit);
    w.number("ProtokolType", k.protocoltype_id);
    w.number("GroupID", k.groupid);

    const int protocol = k.protocoltype_id;
    // About 200 bytes per tag: an estimate that spares regrowing the buffer for large channels.
    c.pollItems.reserve(tags.size() * 200);
    Writer p {c.pollItems, QByteArray()};
    int n = 0;
    for (const pEtiketDef_t *t : tags) {
        // Every key of the n-th tag is written as "n\Key"; e.g. the second tag's id line starts
        // with 2\EtiketId=.
        p.prefix = QByteArray::number(++n) + '\\';
        p.number("EtiketId", t->tag_id);
        p.number("PollFrequency", t->polfreq);
        p.text("Equipment", t->equipment);
        // DNP3 drivers take the channel's media type here instead.
        if (protocol == Dnp3Protocol)
            p.unsignedNumber("DeviceAddress", k.mediatype_id);
        else
            p.text("DeviceAddress", t->deviceaddress);
        p.text("VariableAddress", t->variableaddress);
        p.number("VariableSize", t->variablesize);
        p.unsignedNumber(
            "VariableType", usesObjectType(protocol) ? t->protocolobjecttype : t->variabletype);
        p.text("KanalName", k.kanal_name);
        p.number("TagType", t->tagtype);
        if (hasMacro(protocol)) {
            p.text("EtiketMacro", t->macro);
            p.text("Formula", t->formula);
        } else if (hasSql(protocol)) {
            p.text("EtiketSql", t->macro);
        } else if (protocol == SoapProtocol) {
            p.text("EtiketApiQuery", t->macro);
        }
    }
    return c;
}

QByteArray fingerprint(const Contents &contents)
{
    // The marker sits between the two bodies where the group header sits in the file, so a change
    // in either part changes the hash.
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(contents.kanal);
    hash.addData("[PollItem]", 10);
    hash.addData(contents.pollItems);
    return hash.result();
}

// Returns false, with *errorText set, when the directory cannot be made, the old file cannot be
// read, or writing or renaming the side file fails; the target file is then left as it was.
bool write(const QString &path, const Contents &contents, QString *errorText)
{
    auto fail = [errorText](const QString &text) {
        if (errorText)
            *errorText = text;
        return false;
    };
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath()))
        return fail(QStringLiteral("cannot create directory %1").arg(info.absolutePath()));

    // What an existing file holds beside the channel's keys stays.
    QSet<QByteArray> ownKeys;
    // Keys the channel writes itself. An old Kanal line with one of these keys is dropped in
    // favour of the new value.
    for (const QByteArray &line : contents.kanal.split('\n'))
        ownKeys.insert(keyOf(line));
    QByteArray keptKanal;
    QByteArray others;
    QFile old(path);
    if (old.exists()) {
        if (!old.open(QIODevice::ReadOnly))
            return fail(QStringLiteral("cannot read %1: %2").arg(path, old.errorString()));
        QByteArray section;
        // Lines before the first header have an empty section and go to others. PollItem lines and
        // blank lines are dropped, since the new poll items replace them whole.
        for (QByteArray line : old.readAll().split('\n')) {
            if (line.endsWith('\r'))
                line.chop(1);
            const QByteArray trimmed = line.trimmed();
            const QByteArray name = sectionName(trimmed);
            if (!name.isNull()) {
                section = name;
                if (section != "Kanal" && section != "PollItem")
                    others += (others.isEmpty() ? "" : "\n") + line + '\n';
                continue;
            }
            if (trimmed.isEmpty() || section == "PollItem")
                continue;
            if (section == "Kanal") {
                if (!ownKeys.contains(keyOf(line)))
                    keptKanal += line + '\n';
            } else {
                others += line + '\n';
            }
        }
    }
    // Keys before any group belong to QSettings' "General" group: keep them first.
    if (!others.isEmpty() && !others.startsWith('['))
        others = "[General]\n" + others;

    // Written beside the target and renamed over it: a driver never reads
    // half a file. No fsync: the file is written again at every start.
    QFile file(path + QStringLiteral(".new"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return fail(QStringLiteral("cannot write %1: %2").arg(file.fileName(), file.errorString()));
    // Layout: [Kanal], the new keys, the kept old Kanal keys, a blank line, [PollItem] with the
    // items, then the other groups after a blank line.
    QByteArray head = "[Kanal]\n" + contents.kanal + keptKanal + "\n[PollItem]\n";
    QByteArray tail = others.isEmpty() ? QByteArray() : "\n" + others;
    const bool written = file.write(head) == head.size()
        && file.write(contents.pollItems) == contents.pollItems.size()
        && file.write(tail) == tail.size() && file.flush();
    file.close();
    if (!written
        || ::rename(
               QFile::encodeName(file.fileName()).constData(), QFile::encodeName(path).constData())
            != 0) {
        // A failed write reports the file's error, and a failed rename reports errno from
        // rename(); in both cases the side file is removed.
        const QString reason
            = written ? QString::fromLocal8Bit(std::strerror(errno)) : file.errorString();
        file.remove();
        return fail(QStringLiteral("cannot write %1: %2").arg(path, reason));
    }
    return true;
}

} // namespace ChannelIni
