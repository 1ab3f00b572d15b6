/*
 * Picks the TLS configuration for the client service and the console line that reports it. If
 * either file setting is non-blank, both must be, and that pair is used or the choice fails with a
 * null configuration. Only when both are blank does it load, or on first use create, the
 * installation's own identity in the settings directory.
 */
#include "engine/runtime/servertlschoice.h"

#include "core/settings/serversettings.h"
#include "protocol/server/servertls.h"
#include "protocol/server/tlsidentity.h"

#include <QCoreApplication>
#include <QDir>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("ServerTlsChoice", text);
}

} // namespace

ServerTlsChoice ServerTlsChoice::choose(
    const ServerSettings &settings, const QString &settingsDirectory)
{
    using namespace qorv::qRti::srvr;
    ServerTlsChoice choice;
    const QString certificate = settings.tlsCertificateFile.trimmed();
    const QString key = settings.tlsKeyFile.trimmed();
    QString error;
    if (!certificate.isEmpty() || !key.isEmpty()) {
        if (certificate.isEmpty() || key.isEmpty())
            error = tr("[Connection] TlsCertificate and TlsKey must both be set");
        else
            choice.tls = serverTlsConfiguration(certificate, key, &error);
        // Also reached when only one file is set: tls stays null, so the console text carries the
        // missing-half error.
        if (choice.tls.isNull()) {
            choice.consoleText
                = tr("Cannot use the TLS certificate of the settings: %1").arg(error);
            choice.consoleType = DebugError;
        }
        return choice;
    }
    bool created = false;
    choice.tls = OwnTlsIdentity::load(settingsDirectory, &created, &error);
    if (choice.tls.isNull()) {
        choice.consoleText = tr("Cannot make this server's TLS key: %1").arg(error);
        choice.consoleType = DebugError;
    } else if (created) {
        choice.consoleText
            = tr("Generated this server's own TLS key and certificate in %1 (the certificate "
                 "for clients to trust: %2)")
                  .arg(QDir::toNativeSeparators(settingsDirectory),
                      QLatin1String(OwnTlsIdentity::CertificateFileName));
        choice.consoleType = DebugOk;
    }
    return choice;
}
