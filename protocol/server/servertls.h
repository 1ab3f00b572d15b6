#pragma once

// TLS set-up of the server from a certificate file and a key file: the
// installation's own (named in the settings) or the pair the server made
// for itself at its first start (tlsidentity.h). No key is built into the
// program. Only TLS 1.3 and 1.2, with AEAD ciphers only.

#include <QList>
#include <QSslCipher>
#include <QSslConfiguration>
#include <QString>

namespace qorv {
namespace qRti {
namespace srvr {

// A PEM certificate (the first one in the file is the server's; further ones
// are sent as its chain) and a PEM private key without pass phrase, RSA or EC.
// On failure returns a null configuration and says why in *error.
// The ciphers a server offers: TLS 1.3 suites and TLS 1.2 AES-GCM and
// ChaCha20-Poly1305 with ECDHE or DHE key exchange.
QList<QSslCipher> aeadCiphers();

QSslConfiguration serverTlsConfiguration(
    const QString &certificatePath, const QString &keyPath, QString *error);

} // namespace srvr
} // namespace qRti
} // namespace qorv
