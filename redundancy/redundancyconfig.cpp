/*
 * Builds the backup's redundancy settings from the server settings and resolves the file names
 * against the settings directory. It also checks whether the configured primary is this server
 * itself. watchesItself compares the ports first, then resolves the primary host to addresses. It
 * matches them against every local interface address when listening on all addresses, otherwise
 * against the single listen address.
 */
#include "redundancy/redundancyconfig.h"

#include "core/settings/serversettings.h"

#include <QDir>
#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkInterface>

namespace {

QList<QHostAddress> addressesOf(const QString &host)
{
    // A literal address needs no lookup. "localhost" yields both loopback addresses without DNS.
    // Any other name goes through the blocking QHostInfo::fromName lookup and may yield no address
    // at all.
    const QHostAddress literal(host);
    if (!literal.isNull())
        return {literal};
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return {QHostAddress(QHostAddress::LocalHost), QHostAddress(QHostAddress::LocalHostIPv6)};
    return QHostInfo::fromName(host).addresses();
}

bool isOwnAddress(const QHostAddress &address)
{
    // Every 127.x.x.x reaches this machine, not only the ones configured.
    if (address.isLoopback())
        return true;
    if (address == QHostAddress::AnyIPv4 || address == QHostAddress::AnyIPv6)
        return true;
    const QList<QHostAddress> own = QNetworkInterface::allAddresses();
    for (const QHostAddress &a : own) {
        // ConvertV4MappedToIPv4 lets ::ffff:a.b.c.d match the plain IPv4 a.b.c.d.
        if (a.isEqual(address, QHostAddress::ConvertV4MappedToIPv4))
            return true;
    }
    return false;
}

} // namespace

RedundancyConfig RedundancyConfig::fromSettings(const ServerSettings &settings)
{
    RedundancyConfig c;
    c.primaryHost = settings.primaryIp.trimmed();
    c.port = settings.port;
    c.timeoutSeconds = settings.redundancyTimeout;
    c.heartbeatMs = settings.heartbeatMs;
    c.listenAddress = settings.listenAddress.trimmed();
    c.listenPort = settings.port;
    const QDir directory(ServerSettings::directory());
    const QString caFile = settings.redundancyCaFile.trimmed();
    if (!caFile.isEmpty())
        c.caFile = directory.absoluteFilePath(caFile);
    c.knownServersFile = directory.filePath(QStringLiteral("known_servers"));
    return c;
}

int RedundancyConfig::minimumTimeoutSeconds(int heartbeatMs)
{
    // Rounds up to whole seconds: 5000 ms gives (10000+999)/1000 = 10 s, and 1600 ms gives
    // 4199/1000 = 4 s.
    return (2 * heartbeatMs + 999) / 1000;
}

bool RedundancyConfig::watchesItself() const
{
    if (port != listenPort)
        return false;
    const QList<QHostAddress> primary = addressesOf(primaryHost);
    const QHostAddress listen(listenAddress);
    const bool everyAddress = listenAddress.isEmpty() || listen == QHostAddress::AnyIPv4
        || listen == QHostAddress::AnyIPv6;
    for (const QHostAddress &address : primary) {
        if (everyAddress ? isOwnAddress(address)
                         : address.isEqual(listen, QHostAddress::ConvertV4MappedToIPv4))
            return true;
    }
    return false;
}
