/*
 * Builds the server's TLS configuration from a PEM certificate file and a PEM key file. Both files
 * are read whole, then the certificate chain and the key are parsed. On success the configuration
 * accepts TLS 1.2 or later, offers only the ciphers aeadCiphers() selects, and asks clients for no
 * certificate. Any failure returns a default-constructed configuration and puts the reason in
 * *error.
 */
#include "protocol/server/servertls.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslCipher>
#include <QSslKey>

namespace qorv {
namespace qRti {
namespace srvr {

namespace {

bool readAll(const QString &path, QByteArray *bytes, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    *bytes = file.readAll();
    return true;
}

QSslKey privateKey(const QByteArray &pem)
{
    // Tries RSA first and, when that gives a null key, EC; a key of any other algorithm comes back
    // null.
    QSslKey key(pem, QSsl::Rsa, QSsl::Pem, QSsl::PrivateKey);
    if (key.isNull())
        key = QSslKey(pem, QSsl::Ec, QSsl::Pem, QSsl::PrivateKey);
    return key;
}

} // namespace

QList<QSslCipher> aeadCiphers()
{
    // TLS 1.3 suites are all AEAD; of TLS 1.2 only AES-GCM and
    // ChaCha20-Poly1305 with an ephemeral key exchange (forward secrecy).
    QList<QSslCipher> ciphers;
    for (const QSslCipher &c : QSslConfiguration::supportedCiphers()) {
        const QString name = c.name();
        const bool aead = name.contains(QLatin1String("GCM"))
            || name.contains(QLatin1String("CHACHA20-POLY1305"))
            || name.contains(QLatin1String("CHACHA20_POLY1305"));
        const bool tls13 = name.startsWith(QLatin1String("TLS_"));
        const bool ephemeral
            = name.startsWith(QLatin1String("ECDHE-")) || name.startsWith(QLatin1String("DHE-"));
        // Example: ECDHE-RSA-AES256-GCM-SHA384 is kept (AEAD with an ephemeral exchange),
        // AES256-GCM-SHA384 is dropped (no ephemeral exchange), and ECDHE-RSA-AES256-SHA384 is
        // dropped (not AEAD).
        if (aead && (tls13 || ephemeral))
            ciphers.append(c);
    }
    return ciphers;
}

namespace {

QSslConfiguration configuration(const QList<QSslCertificate> &chain, const QSslKey &key)
{
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setProtocol(QSsl::TlsV1_2OrLater);
    tls.setCiphers(aeadCiphers());
    // Only the server proves its identity; clients are not asked for a certificate.
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    tls.setLocalCertificateChain(chain);
    tls.setPrivateKey(key);
    return tls;
}

} // namespace

QSslConfiguration serverTlsConfiguration(
    const QString &certificatePath, const QString &keyPath, QString *error)
{
    QByteArray certificateBytes;
    QByteArray keyBytes;
    // Short-circuits: when the certificate file cannot be read, the key file is not opened and
    // *error names the certificate file.
    if (!readAll(certificatePath, &certificateBytes, error) || !readAll(keyPath, &keyBytes, error))
        return QSslConfiguration();
    const QList<QSslCertificate> chain = QSslCertificate::fromData(certificateBytes, QSsl::Pem);
    if (chain.isEmpty() || chain.first().isNull()) {
        *error = QStringLiteral("%1 holds no PEM certificate").arg(certificatePath);
        return QSslConfiguration();
    }
    const QSslKey key = privateKey(keyBytes);
    if (key.isNull()) {
        *error = QStringLiteral("%1 holds no unencrypted PEM private key (RSA or EC)").arg(keyPath);
        return QSslConfiguration();
    }
    return configuration(chain, key);
}

} // namespace srvr
} // namespace qRti
} // namespace qorv
