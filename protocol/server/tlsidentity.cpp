/*
 * Makes and loads a server's own TLS identity with OpenSSL and Qt. load() looks for the key and
 * certificate files in one directory; when either is absent it calls create(). create() generates
 * an EC P-256 key, builds and self-signs an X.509 certificate, turns both into PEM text through
 * pem() and stores them with writeFile(). A freshly made pair and an existing one are both read
 * back through serverTlsConfiguration(), so they reach the caller by the same path. OpenSSL
 * objects are held in unique_ptr aliases, so every early return frees them.
 */
#include "protocol/server/tlsidentity.h"

#include "protocol/server/servertls.h"

#include <QDir>
#include <QFileInfo>
#include <QHostInfo>
#include <QSaveFile>

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <functional>
#include <memory>

namespace qorv {
namespace qRti {
namespace srvr {

namespace {

// Deleter carries the OpenSSL free function in its type, so each unique_ptr alias below releases
// its object with the matching free call when it goes out of scope.
template<typename T, void (*Free)(T *)> struct Deleter {
    void operator()(T *p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

// Takes the earliest error from OpenSSL's error queue and formats it as "<what> failed: <text>".
// It then clears the rest of the queue so that a later call does not report a stale entry. With an
// empty queue the text part stays empty, because the buffer starts zeroed.
QString opensslError(const char *what)
{
    const unsigned long code = ERR_get_error();
    char text[256] = {};
    if (code)
        ERR_error_string_n(code, text, sizeof text);
    ERR_clear_error();
    return QStringLiteral("%1 failed: %2").arg(QLatin1String(what), QLatin1String(text));
}

// Builds one v3 extension from its configuration text, such as "critical,CA:FALSE". The context
// names cert as both issuer and subject, which the "hash" subject key identifier of a self-signed
// certificate relies on. The temporary extension is freed whether or not adding it succeeds.
bool addExtension(X509 *cert, int nid, const QByteArray &value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.constData());
    if (!ext)
        return false;
    const bool added = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return added;
}

// Runs a PEM writer against an in-memory BIO and copies the bytes into a QByteArray before the BIO
// is freed. A failed allocation, or a writer that does not return 1, yields an empty array, which
// create() treats as an encoding failure.
QByteArray pem(const std::function<int(BIO *)> &write)
{
    Bio bio(BIO_new(BIO_s_mem()));
    if (!bio || write(bio.get()) != 1)
        return QByteArray();
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return QByteArray(data, int(size));
}

bool writeFile(const QString &path, const QByteArray &bytes, QFileDevice::Permissions mode,
    QString *error)
{
    // QSaveFile writes to a temporary file and replaces path only on commit(), so a failure part
    // way through leaves any earlier file as it was.
    QSaveFile file(path);
    // The mode is set before a byte is written: the key is never readable by others.
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(mode)
        || file.write(bytes) != bytes.size() || !file.commit()) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

} // namespace

// Every certificate step is chained into one && expression, so the first failing call stops the
// rest and a single error is reported.
bool OwnTlsIdentity::create(const QString &certificatePath, const QString &keyPath, QString *error)
{
    Key key(EVP_EC_gen("P-256"));
    if (!key) {
        *error = opensslError("EC key generation");
        return false;
    }
    Certificate cert(X509_new());
    const QByteArray host = QHostInfo::localHostName().toUtf8();
    QByteArray names = "DNS:localhost,IP:127.0.0.1,IP:::1";
    if (!host.isEmpty() && host != "localhost")
        names = "DNS:" + host + ',' + names;
    std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>> serial(BN_new());
    X509_NAME *subject = cert ? X509_get_subject_name(cert.get()) : nullptr;
    // Version value 2 means X.509 v3, which the extensions need. The serial is at most 127 random
    // bits, so it is positive and fits the 20-byte limit. Validity starts one hour back, so a
    // client whose clock runs slightly behind still accepts it, and lasts 20 years of 365 days.
    // Issuer equals subject because the key signs its own certificate with SHA-256.
    const bool made = cert && subject && serial && X509_set_version(cert.get(), 2) == 1
        && BN_rand(serial.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1
        && BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get()))
        && X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600)
        && X509_gmtime_adj(X509_getm_notAfter(cert.get()), 20L * 365 * 24 * 3600)
        && X509_set_pubkey(cert.get(), key.get()) == 1
        && X509_NAME_add_entry_by_txt(subject, "O", MBSTRING_UTF8,
               reinterpret_cast<const unsigned char *>("ZuziriDerazu"), -1, -1, 0)
            == 1
        && X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
               reinterpret_cast<const unsigned char *>(
                   host.isEmpty() ? "localhost" : host.constData()),
               -1, -1, 0)
            == 1
        && X509_set_issuer_name(cert.get(), subject) == 1
        && addExtension(cert.get(), NID_basic_constraints, "critical,CA:FALSE")
        && addExtension(cert.get(), NID_key_usage, "critical,digitalSignature")
        && addExtension(cert.get(), NID_ext_key_usage, "serverAuth")
        && addExtension(cert.get(), NID_subject_key_identifier, "hash")
        && addExtension(cert.get(), NID_subject_alt_name, names)
        && X509_sign(cert.get(), key.get(), EVP_sha256()) > 0;
    if (!made) {
        *error = opensslError("certificate signing");
        return false;
    }
    // The key is written in the traditional PEM form without encryption: no cipher and no
    // passphrase are passed.
    const QByteArray keyPem = pem([&key](BIO *bio) {
        return PEM_write_bio_PrivateKey_traditional(
            bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    });
    const QByteArray certPem
        = pem([&cert](BIO *bio) { return PEM_write_bio_X509(bio, cert.get()); });
    if (keyPem.isEmpty() || certPem.isEmpty()) {
        *error = opensslError("PEM encoding");
        return false;
    }
    // The key is written first, with owner read/write only (0600), and the certificate with 0644.
    // If the key write fails, no certificate file is written.
    return writeFile(keyPath, keyPem, QFileDevice::ReadOwner | QFileDevice::WriteOwner, error)
        && writeFile(certificatePath, certPem,
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                | QFileDevice::ReadOther,
            error);
}

QSslConfiguration OwnTlsIdentity::load(const QString &directory, bool *created, QString *error)
{
    *created = false;
    const QDir dir(directory);
    const QString keyPath = dir.filePath(QLatin1String(KeyFileName));
    const QString certificatePath = dir.filePath(QLatin1String(CertificateFileName));
    // If either file is missing, both are made again; create() overwrites whichever of them did
    // exist.
    const bool haveKey = QFileInfo::exists(keyPath);
    if (!haveKey || !QFileInfo::exists(certificatePath)) {
        // A certificate without its key (or the other way round) is of no
        // use: a new pair replaces it.
        if (!QDir().mkpath(directory)) {
            *error = QStringLiteral("cannot create %1").arg(directory);
            return QSslConfiguration();
        }
        if (!create(certificatePath, keyPath, error))
            return QSslConfiguration();
        *created = true;
    }
    // A pair that exists but fails to load is not made again; the result of serverTlsConfiguration
    // is returned as it is.
    return serverTlsConfiguration(certificatePath, keyPath, error);
}

} // namespace srvr
} // namespace qRti
} // namespace qorv
