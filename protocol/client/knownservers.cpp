/*
 * Keeps a text file of trusted server certificates, one line per host and port: the entry name, a
 * space, and the certificate's SHA-256 fingerprint. check() reads the whole file and decides from
 * the first line whose name matches. If no line matches, it adds an entry by rewriting the whole
 * file through QSaveFile.
 */
#include "protocol/client/knownservers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSslCertificate>
#include <QStringList>

namespace qorv {
namespace qRti {
namespace amb {

namespace {
QString entryName(const QString &host, int port)
{
    // The host is lower-cased so case variants share one entry: host "Server" on port 8443 becomes
    // "[server]:8443".
    return QStringLiteral("[%1]:%2").arg(host.toLower()).arg(port);
}
} // namespace

KnownServers::KnownServers(const QString &path)
    : m_path(path)
{
}

QString KnownServers::fingerprint(const QSslCertificate &certificate)
{
    const QByteArray digest = certificate.digest(QCryptographicHash::Sha256).toHex().toUpper();
    QString text = QStringLiteral("SHA256:");
    // Puts a colon between hex pairs: a 32-byte digest gives 32 pairs and 31 colons after the
    // prefix.
    for (int i = 0; i < digest.size(); i += 2) {
        if (i)
            text += QLatin1Char(':');
        text += QLatin1String(digest.mid(i, 2));
    }
    return text;
}

QString KnownServers::defaultPath()
{
    // An unset or empty XDG_CONFIG_HOME falls back to ~/.config.
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/Quorvane/zd-client/known_servers");
}

KnownServers::Check KnownServers::check(
    const QString &host, int port, const QSslCertificate &certificate, QString *remembered)
{
    const QString name = entryName(host, port);
    const QString print = fingerprint(certificate);
    QByteArray content;
    QFile file(m_path);
    // A missing or unreadable file reads as empty, so the server counts as a first contact.
    if (file.open(QIODevice::ReadOnly))
        content = file.readAll();
    file.close();
    const QStringList lines = QString::fromUtf8(content).split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        // simplified() folds runs of whitespace, so tabs or extra spaces between the two words
        // still match. Lines with fewer than two words are skipped.
        const QStringList words = line.simplified().split(QLatin1Char(' '));
        if (words.size() < 2 || words.first() != name)
            continue;
        if (words.at(1) == print)
            return Check::Known;
        if (remembered)
            *remembered = words.at(1);
        return Check::Changed;
    }

    // First contact: remember the certificate. The whole file is rewritten
    // so that a reader never sees half a line.
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    QSaveFile out(m_path);
    if (!out.open(QIODevice::WriteOnly))
        return Check::Unwritable;
    // Makes the new entry start on its own line even if the file's last line lacks a newline.
    if (!content.isEmpty() && !content.endsWith('\n'))
        content += '\n';
    content += (name + QLatin1Char(' ') + print + QLatin1Char('\n')).toUtf8();
    out.write(content);
    // commit() replaces the file only if every write succeeded; otherwise the old file stays and
    // Unwritable is returned.
    return out.commit() ? Check::Added : Check::Unwritable;
}

} // namespace amb
} // namespace qRti
} // namespace qorv
