/*
 * Loads every file under a folder into memory once, with its content type and an ETag, and answers
 * GET and HEAD requests only from that map, with 304 while the browser's tag still matches.
 */
#include "web/staticfiles.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QFile>

StaticFiles::StaticFiles(const QString &folder)
{
    const QString root = QDir::cleanPath(folder);
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        // Files that cannot be opened are left out and so answer 404.
        if (!f.open(QIODevice::ReadOnly))
            continue;
        File file;
        file.body = f.readAll();
        file.type = contentType(path);
        // The ETag is the first 20 hex digits of the body's SHA-1, in double quotes.
        file.etag = '"'
            + QCryptographicHash::hash(file.body, QCryptographicHash::Sha1).toHex().left(20) + '"';
        // The key is the path after the root: ":/webui/js/app.js" under ":/webui" becomes
        // "/js/app.js".
        m_files.insert(path.mid(root.size()), file);
    }
}

QByteArray StaticFiles::contentType(const QString &fileName)
{
    static const QHash<QString, QByteArray> types {
        {QStringLiteral("html"), "text/html; charset=utf-8"},
        {QStringLiteral("js"), "text/javascript; charset=utf-8"},
        {QStringLiteral("css"), "text/css; charset=utf-8"},
        {QStringLiteral("json"), "application/json"},
        {QStringLiteral("svg"), "image/svg+xml"},
        {QStringLiteral("png"), "image/png"},
        {QStringLiteral("ico"), "image/x-icon"},
        {QStringLiteral("woff2"), "font/woff2"},
    };
    // The type comes from the text after the last dot, in lower case: "Logo.PNG" gives "png"; no
    // dot or an unknown extension gives application/octet-stream.
    const int dot = fileName.lastIndexOf(QLatin1Char('.'));
    return types.value(dot < 0 ? QString() : fileName.mid(dot + 1).toLower(),
        QByteArrayLiteral("application/octet-stream"));
}

WebReply StaticFiles::serve(const WebRequest &request) const
{
    if (request.method != "GET" && request.method != "HEAD") {
        WebReply r = WebReply::error(405, QStringLiteral("only GET and HEAD here"));
        r.headers.append({QByteArrayLiteral("Allow"), QByteArrayLiteral("GET, HEAD")});
        return r;
    }
    // Only the names read at the start exist: "..", "//" or a folder match none.
    const QString path
        = request.path == QLatin1String("/") ? QStringLiteral("/index.html") : request.path;
    const auto it = m_files.constFind(path);
    if (it == m_files.cend())
        return WebReply::error(404, QStringLiteral("not found"));
    WebReply r;
    r.headers.append({QByteArrayLiteral("ETag"), it->etag});
    r.headers.append({QByteArrayLiteral("Cache-Control"), QByteArrayLiteral("no-cache")});
    bool cached = false;
    // If-None-Match may list several tags separated by commas; a match with any of them, or "*",
    // counts.
    for (const QByteArray &tag : request.ifNoneMatch.split(','))
        cached = cached || tag.trimmed() == it->etag || tag.trimmed() == "*";
    if (cached) {
        // A 304 carries the ETag but no content type and no body.
        r.status = 304;
        r.contentType.clear();
        return r;
    }
    r.contentType = it->type;
    // HEAD gets the same status, headers and type as GET, without the body.
    if (request.method == "GET")
        r.body = it->body;
    return r;
}
