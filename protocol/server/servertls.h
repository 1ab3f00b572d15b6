#pragma once

// TLS set-up of the server: the key and certificate built into the program,
// or a pair of files an installation names. Only TLS 1.2 and later.

#include <QSslConfiguration>
#include <QString>

namespace qorv {
namespace qRti {
namespace srvr {

// The built-in pair (":/certs/localhost.key", ":/certs/localhost.cert").
QSslConfiguration defaultServerTlsConfiguration();

// A PEM certificate (the first one in the file is the server's; further ones
// are sent as its chain) and a PEM private key without pass phrase, RSA or EC.
// On failure returns a null configuration and says why in *error.
QSslConfiguration serverTlsConfiguration(
    const QString &certificatePath, const QString &keyPath, QString *error);

} // namespace srvr
} // namespace qRti
} // namespace qorv
