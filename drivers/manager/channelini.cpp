#include "drivers/manager/channelini.h"

#include "core/records/records.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace ChannelIni {
namespace {

bool usesObjectType(int protocol)
{
    return protocol == 4 || protocol == 5 || protocol == 16;
}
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

} // namespace

QString fileName(const QString &channelName)
{
    QString name = channelName;
    for (QChar &c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QChar(0))
            c = QLatin1Char('_');
    }
    return name + QStringLiteral(".ini");
}

Entries entries(const pKanalDef_t &k, const QVector<const pEtiketDef_t *> &tags)
{
    Entries e;
    e.reserve(17 + tags.size() * 11);
    auto add = [&e](const QString &key, const QVariant &value) { e.append({key, value}); };
    add(QStringLiteral("Kanal/Name"), k.kanal_name);
    add(QStringLiteral("Kanal/Baudrate"), uint(k.baudrate));
    add(QStringLiteral("Kanal/Comport"), uint(k.comport));
    add(QStringLiteral("Kanal/ConnectionTimeout"), uint(k.connectionto));
    add(QStringLiteral("Kanal/Databit"), uint(k.databit));
    add(QStringLiteral("Kanal/FilterIP"), k.filterip);
    add(QStringLiteral("Kanal/FrameTimeout"), uint(k.frameto));
    add(QStringLiteral("Kanal/ListenPORT"), uint(k.listenport));
    add(QStringLiteral("Kanal/MediaType"), k.mediatype_id);
    add(QStringLiteral("Kanal/Paritybit"), k.paritytype_id);
    add(QStringLiteral("Kanal/ResponseTimeout"), uint(k.responseto));
    add(QStringLiteral("Kanal/ServerIP"), k.serverip);
    add(QStringLiteral("Kanal/ServerPORT"), uint(k.serverport));
    add(QStringLiteral("Kanal/SocketType"), k.sockettype_id);
    add(QStringLiteral("Kanal/Stopbit"), k.stopbit);
    add(QStringLiteral("Kanal/ProtokolType"), k.protocoltype_id);
    add(QStringLiteral("Kanal/GroupID"), k.groupid);

    const int protocol = k.protocoltype_id;
    int n = 0;
    for (const pEtiketDef_t *t : tags) {
        const QString g = QStringLiteral("PollItem/") + QString::number(++n) + QLatin1Char('/');
        add(g + QStringLiteral("EtiketId"), t->tag_id);
        add(g + QStringLiteral("PollFrequency"), t->polfreq);
        add(g + QStringLiteral("Equipment"), t->equipment);
        // DNP3 drivers take the channel's media type here instead.
        if (protocol == Dnp3Protocol)
            add(g + QStringLiteral("DeviceAddress"), uint(k.mediatype_id));
        else
            add(g + QStringLiteral("DeviceAddress"), t->deviceaddress);
        add(g + QStringLiteral("VariableAddress"), t->variableaddress);
        add(g + QStringLiteral("VariableSize"), t->variablesize);
        add(g + QStringLiteral("VariableType"),
            uint(usesObjectType(protocol) ? int(t->protocolobjecttype) : t->variabletype));
        add(g + QStringLiteral("KanalName"), k.kanal_name);
        add(g + QStringLiteral("TagType"), int(t->tagtype));
        if (hasMacro(protocol)) {
            add(g + QStringLiteral("EtiketMacro"), t->macro);
            add(g + QStringLiteral("Formula"), t->formula);
        } else if (hasSql(protocol)) {
            add(g + QStringLiteral("EtiketSql"), t->macro);
        } else if (protocol == SoapProtocol) {
            add(g + QStringLiteral("EtiketApiQuery"), t->macro);
        }
    }
    return e;
}

QByteArray fingerprint(const Entries &entries)
{
    QCryptographicHash hash(QCryptographicHash::Sha1);
    for (const auto &entry : entries) {
        hash.addData(entry.first.toUtf8());
        hash.addData("=", 1);
        hash.addData(entry.second.toString().toUtf8());
        hash.addData("\n", 1);
    }
    return hash.result();
}

bool write(const QString &path, const Entries &entries, QString *errorText)
{
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath())) {
        if (errorText)
            *errorText = QStringLiteral("cannot create directory %1").arg(info.absolutePath());
        return false;
    }
    QSettings ini(path, QSettings::IniFormat);
    ini.remove(QStringLiteral("PollItem"));
    for (const auto &entry : entries)
        ini.setValue(entry.first, entry.second);
    ini.sync();
    if (ini.status() != QSettings::NoError) {
        if (errorText)
            *errorText = ini.status() == QSettings::AccessError
                ? QStringLiteral("cannot write %1").arg(path)
                : QStringLiteral("%1 is not a valid ini file").arg(path);
        return false;
    }
    return true;
}

} // namespace ChannelIni
