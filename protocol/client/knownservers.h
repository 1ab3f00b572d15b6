#pragma once

// The certificates of servers a client trusted on first use, one line per
// host and port, as ssh keeps its known hosts:
//
//   [host]:port SHA256:AB:CD:...
//
// The fingerprint is the SHA-256 of the certificate (DER). A server seen for
// the first time is added; one that presents another certificate later is
// refused until its line is removed from the file.

#include <QString>

class QSslCertificate;

namespace qorv {
namespace qRti {
namespace amb {

class KnownServers {
public:
    enum class Check { Known, Added, Changed, Unwritable };

    explicit KnownServers(const QString &path);

    // Compares the certificate with the one remembered for host:port and
    // remembers it when there is none (Added; Unwritable when the file
    // cannot be written, then the server is not trusted). *remembered is
    // the fingerprint on file for Changed.
    Check check(const QString &host, int port, const QSslCertificate &certificate,
        QString *remembered = nullptr);

    QString path() const { return m_path; }
    // "SHA256:AB:CD:..." of a certificate.
    static QString fingerprint(const QSslCertificate &certificate);
    // The default file: known_servers in the client's settings directory
    // ($XDG_CONFIG_HOME or ~/.config, then Quorvane/zd-client).
    static QString defaultPath();

private:
    QString m_path;
};

} // namespace amb
} // namespace qRti
} // namespace qorv
