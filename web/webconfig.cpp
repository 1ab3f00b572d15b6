/*
 * Builds a WebConfig from the [Web] settings, leaving *config untouched unless everything parses.
 */
#include "web/webconfig.h"

#include "core/settings/serversettings.h"

bool WebConfig::fromSettings(const ServerSettings &settings, WebConfig *config, QString *error)
{
    // An empty error with false means the API is off rather than misconfigured.
    error->clear();
    const QString listen = settings.webListen.trimmed();
    if (listen.isEmpty())
        return false;
    // Starts from the defaults, so the certificate, key and thread count keep their default values
    // here.
    WebConfig c;
    if (!ServerSettings::parseListenAddress(listen, &c.host, &c.port)) {
        *error = QStringLiteral("[Web] Listen must be ADDRESS:PORT, not \"%1\"").arg(listen);
        return false;
    }
    if (!ServerSettings::parseOrigins(settings.webAllowOrigins, &c.allowOrigins)) {
        *error = QStringLiteral("[Web] AllowOrigins holds a word that is not an origin: \"%1\"")
                     .arg(settings.webAllowOrigins);
        return false;
    }
    // Limits below 1 are raised to 1: an idle time of 0 minutes becomes 1.
    c.maxSessions = qMax(1, settings.webMaxSessions);
    c.idleMinutes = qMax(1, settings.webIdleMinutes);
    c.slowClientSeconds = qMax(1, settings.webSlowClientSeconds);
    *config = c;
    return true;
}
