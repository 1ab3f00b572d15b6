/*
 * Turns a driver program's command line into DriverArguments, and its channel ini file into a
 * DriverChannel plus an ordered list of DriverPollItem. Every ini value is read through text, so a
 * list-valued entry reads as one string. The numeric helpers fall back to a given default when the
 * text is not a number of the wanted kind.
 */
#include "drivers/link/driverconfig.h"

#include <QFileInfo>
#include <QSettings>

#include <algorithm>

namespace {

// An unquoted value with commas reads back from an ini file as a list.
QString text(const QSettings &s, const QString &key)
{
    const QVariant v = s.value(key);
    // The parts are rejoined with ", ", so the caller always gets a single string even when
    // QSettings split the value at its commas.
    if (v.userType() == QMetaType::QStringList)
        return v.toStringList().join(QLatin1String(", "));
    return v.toString();
}

int integer(const QSettings &s, const QString &key, int fallback)
{
    bool ok = false;
    // The text is trimmed before parsing so surrounding blanks do not fail it; an absent key gives
    // an empty string, which fails and yields fallback.
    const int v = text(s, key).trimmed().toInt(&ok);
    return ok ? v : fallback;
}

uint unsignedInteger(const QSettings &s, const QString &key, uint fallback)
{
    bool ok = false;
    // toUInt rejects a sign, so "-1" yields fallback rather than a wrapped value.
    const uint v = text(s, key).trimmed().toUInt(&ok);
    return ok ? v : fallback;
}

} // namespace

bool DriverArguments::parse(const QStringList &args, QString *error)
{
    // Both positional arguments are required: args[0] is the ini path and args[1] the channel id;
    // anything after them is read as option and value pairs.
    if (args.size() < 2) {
        *error = QStringLiteral("usage: <ini path> <channel id> [database arguments]");
        return false;
    }
    iniPath = args.at(0);
    bool ok = false;
    channelId = args.at(1).toInt(&ok);
    if (!ok) {
        *error = QStringLiteral("channel id \"%1\" is not a number").arg(args.at(1));
        return false;
    }
    // Options are read in pairs, so an odd count fails on its last option, and a repeated option
    // keeps the later value. For example "-port 5433" sets port to 5433, while "-appport 70000"
    // fails the range check.
    for (int i = 2; i < args.size(); i += 2) {
        const QString &option = args.at(i);
        if (i + 1 >= args.size()) {
            *error = QStringLiteral("option %1 has no value").arg(option);
            return false;
        }
        const QString &value = args.at(i + 1);
        if (option == QLatin1String("-databaselite")) {
            databaseLite = value;
        } else if (option == QLatin1String("-user")) {
            user = value;
        } else if (option == QLatin1String("-password")) {
            password = value;
        } else if (option == QLatin1String("-server")) {
            server = value;
        } else if (option == QLatin1String("-database")) {
            database = value;
        } else if (option == QLatin1String("-tnsname")) {
            tnsName = value;
        } else if (option == QLatin1String("-port") || option == QLatin1String("-appport")) {
            const int n = value.toInt(&ok);
            if (!ok || n < 0 || n > 65535) {
                *error = QStringLiteral("option %1: \"%2\" is not a port").arg(option, value);
                return false;
            }
            (option == QLatin1String("-port") ? port : appPort) = n;
        } else {
            *error = QStringLiteral("unknown option %1").arg(option);
            return false;
        }
    }
    return true;
}

bool DriverConfig::load(const QString &iniPath, QString *error, QStringList *warnings)
{
    const QFileInfo info(iniPath);
    // Each early return leaves channel and items as they were; they change only once the file is
    // readable, parses as valid and has a Kanal group.
    if (!info.isFile() || !info.isReadable()) {
        *error = QStringLiteral("cannot read ini file %1").arg(iniPath);
        return false;
    }
    QSettings s(iniPath, QSettings::IniFormat);
    if (s.status() != QSettings::NoError) {
        *error = QStringLiteral("ini file %1 is not valid").arg(iniPath);
        return false;
    }
    if (!s.childGroups().contains(QLatin1String("Kanal"))) {
        *error = QStringLiteral("ini file %1 has no [Kanal] group").arg(iniPath);
        return false;
    }

    s.beginGroup(QStringLiteral("Kanal"));
    DriverChannel c;
    c.name = text(s, QStringLiteral("Name"));
    c.baudrate = unsignedInteger(s, QStringLiteral("Baudrate"), 0);
    c.comport = unsignedInteger(s, QStringLiteral("Comport"), 0);
    c.connectionTimeout = unsignedInteger(s, QStringLiteral("ConnectionTimeout"), 0);
    c.databit = unsignedInteger(s, QStringLiteral("Databit"), 0);
    c.filterIp = text(s, QStringLiteral("FilterIP"));
    c.frameTimeout = unsignedInteger(s, QStringLiteral("FrameTimeout"), 0);
    c.listenPort = unsignedInteger(s, QStringLiteral("ListenPORT"), 0);
    c.mediaType = integer(s, QStringLiteral("MediaType"), 0);
    c.parity = integer(s, QStringLiteral("Paritybit"), 0);
    c.responseTimeout = unsignedInteger(s, QStringLiteral("ResponseTimeout"), 0);
    c.serverIp = text(s, QStringLiteral("ServerIP"));
    c.serverPort = unsignedInteger(s, QStringLiteral("ServerPORT"), 0);
    c.socketType = integer(s, QStringLiteral("SocketType"), 0);
    c.stopbit = integer(s, QStringLiteral("Stopbit"), 0);
    c.protocolType = integer(s, QStringLiteral("ProtokolType"), 0);
    // GroupID falls back to -1, unlike the other numeric keys, which matches the field's default.
    c.groupId = integer(s, QStringLiteral("GroupID"), -1);
    s.endGroup();
    channel = c;

    // Items are rebuilt from scratch, so loading a second file does not keep the first file's
    // items.
    items.clear();
    s.beginGroup(QStringLiteral("PollItem"));
    QStringList groups = s.childGroups();
    // "10" comes after "9": the subgroups are numbered in tag-list order.
    std::stable_sort(groups.begin(), groups.end(), [](const QString &a, const QString &b) {
        // Numeric names sort before non-numeric ones, numbers compare by value and the rest by
        // text: "10", "9", "x" become "9", "10", "x".
        bool okA = false, okB = false;
        const int na = a.toInt(&okA), nb = b.toInt(&okB);
        if (okA != okB)
            return okA;
        return okA ? na < nb : a < b;
    });
    for (const QString &group : qAsConst(groups)) {
        s.beginGroup(group);
        DriverPollItem it;
        it.group = group;
        it.tagId = integer(s, QStringLiteral("EtiketId"), -1);
        it.pollFrequency = integer(s, QStringLiteral("PollFrequency"), 0);
        it.equipment = text(s, QStringLiteral("Equipment"));
        it.deviceAddress = text(s, QStringLiteral("DeviceAddress"));
        it.variableAddress = text(s, QStringLiteral("VariableAddress"));
        it.variableSize = integer(s, QStringLiteral("VariableSize"), 0);
        it.variableType = unsignedInteger(s, QStringLiteral("VariableType"), 0);
        it.channelName = text(s, QStringLiteral("KanalName"));
        it.tagType = integer(s, QStringLiteral("TagType"), 0);
        it.macro = text(s, QStringLiteral("EtiketMacro"));
        it.formula = text(s, QStringLiteral("Formula"));
        it.sql = text(s, QStringLiteral("EtiketSql"));
        it.apiQuery = text(s, QStringLiteral("EtiketApiQuery"));
        s.endGroup();
        // EtiketId falls back to -1, so a missing, non-numeric or negative id all drop the item;
        // warnings are collected only when a list was passed.
        if (it.tagId < 0) {
            if (warnings)
                warnings->append(
                    QStringLiteral("PollItem %1 has no valid EtiketId, skipped").arg(group));
            continue;
        }
        items.append(it);
    }
    s.endGroup();
    return true;
}
