#pragma once

// The key pair a server makes for itself when the installation names no
// certificate: an EC P-256 key and a self-signed certificate for this host,
// localhost, 127.0.0.1 and ::1, made once and kept beside the settings (the
// key readable by its owner only), so that no two installations share a key.

#include <QSslConfiguration>
#include <QString>

namespace qorv {
namespace qRti {
namespace srvr {

struct OwnTlsIdentity {
    static constexpr const char *KeyFileName = "zuziriderazu-tls.key";
    static constexpr const char *CertificateFileName = "zuziriderazu-tls.crt";

    // Loads the pair from directory, making it first when there is none
    // (*created then true). A null configuration, with the reason in *error,
    // when it can be neither read nor made.
    static QSslConfiguration load(const QString &directory, bool *created, QString *error);

    // Makes a new pair; the key file is created with mode 0600.
    static bool create(const QString &certificatePath, const QString &keyPath, QString *error);
};

} // namespace srvr
} // namespace qRti
} // namespace qorv
