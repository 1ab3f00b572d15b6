/*
 * Maps a file name from a client to a canonical path inside one of three folders, or to a refusal
 * text. resolve picks the folder from the name's prefix and resolvePath from an explicit kind.
 * Both end in resolveBelow, which joins a relative name to its folder, or in resolveComponent,
 * which checks a path that is already built. Every folder test compares canonical paths through
 * isInside, so links and "../" are judged by where they really lead. A Resolved with an empty path
 * carries a refusal text instead.
 */
#include "service/requestedfiles.h"

#include <QDir>
#include <QFileInfo>

namespace {

const QLatin1String ComponentPrefix("req_comx_file_");
const QLatin1String WebPrefix("req_www_file_");

// This is run on the name both before and after backslashes become slashes. A drive path is
// recognised by a letter followed by a colon at the start.
bool looksAbsolute(const QString &name)
{
    // "/etc/passwd", "\\server\share", "C:/..." and "C:\...".
    return name.startsWith(QLatin1Char('/')) || name.startsWith(QLatin1Char('\\'))
        || (name.size() >= 2 && name.at(1) == QLatin1Char(':') && name.at(0).isLetter());
}

} // namespace

QString RequestedFiles::webDir() const
{
    if (!m_webDir.isEmpty())
        return m_webDir;
    return QDir::homePath() + QStringLiteral("/wwww");
}

QString RequestedFiles::componentDir() const
{
    if (!m_componentDir.isEmpty())
        return m_componentDir;
    return m_projectDir + QStringLiteral("/components");
}

// Both sides are canonicalised, so a missing file or folder gives false. Appending a slash to the
// base keeps "/p/components" from admitting "/p/componentsX/a". For the same reason the folder is
// not inside itself.
bool RequestedFiles::isInside(const QString &path, const QString &dir)
{
    const QString real = QFileInfo(path).canonicalFilePath();
    const QString base = QFileInfo(dir).canonicalFilePath();
    if (real.isEmpty() || base.isEmpty())
        return false;
    return real.startsWith(base.endsWith(QLatin1Char('/')) ? base : base + QLatin1Char('/'));
}

RequestedFiles::Resolved RequestedFiles::resolve(const QString &name) const
{
    if (name.startsWith(ComponentPrefix)) {
        // Everything after the prefix is the id. A name that is only the prefix gives an empty id,
        // which is refused whatever the lookup returns.
        const QString uid = name.mid(ComponentPrefix.size());
        const QString file = m_componentLookup ? m_componentLookup(uid) : QString();
        if (uid.isEmpty() || file.isEmpty()) {
            Resolved r;
            r.kind = ComponentFile;
            r.refusal = QStringLiteral("unknown component id \"%1\"").arg(uid);
            return r;
        }
        // The loader gives a path; it still has to lie in the component folder.
        return resolveComponent(file, QStringLiteral("component \"%1\"").arg(uid));
    }
    if (name.startsWith(WebPrefix))
        return resolveBelow(name.mid(WebPrefix.size()), webDir(), WebFile);
    return resolveBelow(name, m_projectDir, ProjectFolderFile);
}

RequestedFiles::Resolved RequestedFiles::resolvePath(const QString &name, int kind) const
{
    switch (kind) {
    case ComponentFile:
        if (!QDir::isAbsolutePath(name))
            return resolveBelow(name, componentDir(), ComponentFile);
        // The existence check comes first so that a missing absolute file reports "Cannot find",
        // rather than the "is not in" refusal that isInside would give it.
        if (!QFileInfo::exists(name)) {
            Resolved r;
            r.kind = ComponentFile;
            r.refusal = QStringLiteral("Cannot find requested file %1")
                            .arg(QDir::toNativeSeparators(name));
            return r;
        }
        return resolveComponent(name, QStringLiteral("\"%1\"").arg(name));
    case WebFile:
        return resolveBelow(name, webDir(), WebFile);
    default:
        return resolveBelow(name, m_projectDir, ProjectFolderFile);
    }
}

RequestedFiles::Resolved RequestedFiles::resolveComponent(
    const QString &path, const QString &what) const
{
    Resolved r;
    r.kind = ComponentFile;
    if (!isInside(path, componentDir())) {
        r.refusal = QStringLiteral("%1 is not in %2").arg(what, componentDir());
        return r;
    }
    r.path = QFileInfo(path).canonicalFilePath();
    r.fileName = QFileInfo(r.path).fileName();
    // The folder check also admits directories, so a folder below the component folder is refused
    // here, and its path is cleared again.
    if (!QFileInfo(r.path).isFile()) {
        r.refusal = QStringLiteral("%1 is not a file").arg(what);
        r.path.clear();
    }
    return r;
}

RequestedFiles::Resolved RequestedFiles::resolveBelow(
    const QString &relative, const QString &dir, int kind) const
{
    Resolved r;
    r.kind = kind;
    QString name = relative;
    // Both separators are accepted by turning backslashes into slashes before joining.
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (name.isEmpty() || dir.isEmpty()) {
        r.refusal = QStringLiteral("no file named");
        return r;
    }
    // This has to be checked before filePath, which would return an absolute name unchanged and
    // ignore dir.
    if (looksAbsolute(relative) || looksAbsolute(name)) {
        r.refusal = QStringLiteral("\"%1\" is an absolute path").arg(relative);
        return r;
    }
    const QString candidate = QDir(dir).filePath(name);
    const QFileInfo info(candidate);
    // Existence is tested first so that a missing file reports its full path instead of failing
    // the folder check, which needs the file to exist.
    if (!info.exists()) {
        r.refusal = QStringLiteral("Cannot find requested file %1").arg(QDir::toNativeSeparators(candidate));
        return r;
    }
    // Example: "../secret" under "/p" canonicalises to "/secret", which does not start with "/p/",
    // so it is refused.
    if (!isInside(candidate, dir)) {
        r.refusal = QStringLiteral("\"%1\" lies outside %2").arg(relative, dir);
        return r;
    }
    const QFileInfo real(info.canonicalFilePath());
    if (!real.isFile()) {
        r.refusal = QStringLiteral("\"%1\" is not a file").arg(relative);
        return r;
    }
    r.path = real.filePath();
    // The client is told the last part of the name it asked for, not the last part of a link
    // target.
    r.fileName = QFileInfo(name).fileName();
    return r;
}
