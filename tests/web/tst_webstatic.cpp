// The browser screens' files as the server hands them out: only the files
// of the folder, with their types and ETags; and the screens built into the
// server hold every file their pages and modules name.

#include "web/staticfiles.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

// Answers and etagRevalidates serve from a small tree written once in initTestCase;
// builtInScreensAreComplete serves the resource tree compiled into the binary.
class tst_WebStatic : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void answers_data();
    void answers();
    void etagRevalidates();
    void builtInScreensAreComplete();

private:
    static void write(const QString &path, const QByteArray &text);
    WebRequest request(const QByteArray &method, const QString &path) const;

    // Lives for the whole run; m_root is its ui subfolder, so secret.txt in m_dir sits one level
    // above the served root for the escape cases.
    QTemporaryDir m_dir;
    QString m_root;
};

void tst_WebStatic::write(const QString &path, const QByteArray &text)
{
    // Creates missing parent folders first, so a nested path such as sub/look.css can be written
    // in one call.
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(text);
}

WebRequest tst_WebStatic::request(const QByteArray &method, const QString &path) const
{
    WebRequest r;
    r.method = method;
    r.path = path;
    return r;
}

void tst_WebStatic::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_root = m_dir.filePath(QStringLiteral("ui"));
    write(m_root + QStringLiteral("/index.html"), "<!DOCTYPE html><title>x</title>");
    write(m_root + QStringLiteral("/app.js"), "export {};");
    write(m_root + QStringLiteral("/sub/look.css"), "body {}");
    // Two bytes under a suffix with no known type, for the octet-stream fallback row.
    write(m_root + QStringLiteral("/data.bin"), "\x01\x02");
    write(m_dir.filePath(QStringLiteral("secret.txt")), "outside");
}

void tst_WebStatic::answers_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<QByteArray>("body");

    // Each row gives method, path and expected status, and for status 200 the expected content
    // type and body; the type and body of other rows are never compared.
    QTest::newRow("root is index.html")
        << QByteArray("GET") << "/" << 200 << QByteArray("text/html; charset=utf-8")
        << QByteArray("<!DOCTYPE html><title>x</title>");
    QTest::newRow("module") << QByteArray("GET") << "/app.js" << 200
                            << QByteArray("text/javascript; charset=utf-8")
                            << QByteArray("export {};");
    QTest::newRow("in a folder") << QByteArray("GET") << "/sub/look.css" << 200
                                 << QByteArray("text/css; charset=utf-8") << QByteArray("body {}");
    QTest::newRow("unknown suffix")
        << QByteArray("GET") << "/data.bin" << 200 << QByteArray("application/octet-stream")
        << QByteArray("\x01\x02");
    // HEAD keeps the status and content type of a GET but expects an empty body.
    QTest::newRow("HEAD without body")
        << QByteArray("HEAD") << "/app.js" << 200 << QByteArray("text/javascript; charset=utf-8")
        << QByteArray();
    QTest::newRow("no listing of a folder")
        << QByteArray("GET") << "/sub" << 404 << QByteArray() << QByteArray();
    QTest::newRow("no listing with a slash")
        << QByteArray("GET") << "/sub/" << 404 << QByteArray() << QByteArray();
    // A leading dot-dot that would reach secret.txt one level up must give 404, not the file.
    QTest::newRow("nothing outside")
        << QByteArray("GET") << "/../secret.txt" << 404 << QByteArray() << QByteArray();
    // Even a dot segment that would land back inside the root (sub/.. leads to app.js) is expected
    // to be refused.
    QTest::newRow("no dot segments")
        << QByteArray("GET") << "/sub/../app.js" << 404 << QByteArray() << QByteArray();
    // The path is the absolute file-system path of secret.txt, which starts with a slash like any
    // URL path; it must not be read as a location on disk.
    QTest::newRow("no absolute path")
        << QByteArray("GET") << m_dir.filePath("secret.txt") << 404 << QByteArray() << QByteArray();
    QTest::newRow("missing") << QByteArray("GET") << "/nope.js" << 404 << QByteArray()
                             << QByteArray();
    QTest::newRow("no POST") << QByteArray("POST") << "/" << 405 << QByteArray() << QByteArray();
}

void tst_WebStatic::answers()
{
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(int, status);
    QFETCH(QByteArray, type);
    QFETCH(QByteArray, body);
    // A root with a trailing slash here and without one in etagRevalidates, so both forms are
    // exercised.
    const StaticFiles files(m_root + QStringLiteral("/"));
    const WebReply reply = files.serve(request(method, path));
    QCOMPARE(reply.status, status);
    if (status != 200)
        return;
    QCOMPARE(reply.contentType, type);
    QCOMPARE(reply.body, body);
}

void tst_WebStatic::etagRevalidates()
{
    const StaticFiles files(m_root);
    const WebReply first = files.serve(request("GET", QStringLiteral("/app.js")));
    QByteArray etag;
    // Found by exact, case-sensitive name; if several ETag headers came, the last one wins.
    for (const auto &h : first.headers) {
        if (h.first == "ETag")
            etag = h.second;
    }
    // A quoted tag longer than ten bytes including both quotes, so an empty or unquoted value
    // fails here.
    QVERIFY(etag.startsWith('"') && etag.endsWith('"') && etag.size() > 10);

    WebRequest again = request("GET", QStringLiteral("/app.js"));
    // The matching tag is second in a comma list, so the server must look past the first entry to
    // answer 304.
    again.ifNoneMatch = "\"other\", " + etag;
    const WebReply cached = files.serve(again);
    QCOMPARE(cached.status, 304);
    QVERIFY(cached.body.isEmpty());

    // A list without the file's tag must give the full answer again.
    again.ifNoneMatch = "\"other\"";
    QCOMPARE(files.serve(again).status, 200);
    // Another file's tag does not stand for this one.
    WebRequest css = request("GET", QStringLiteral("/sub/look.css"));
    css.ifNoneMatch = etag;
    QCOMPARE(files.serve(css).status, 200);
}

void tst_WebStatic::builtInScreensAreComplete()
{
    // Registers the webui resources so :/webui can be opened from this test binary.
    Q_INIT_RESOURCE(webui);
    const StaticFiles files(QStringLiteral(":/webui"));
    const WebReply index = files.serve(request("GET", QStringLiteral("/")));
    QCOMPARE(index.status, 200);
    // Every file the page and its modules name is there; nothing is
    // loaded from elsewhere.
    QStringList pending {QStringLiteral("/")};
    QSet<QString> seen;
    // Group 1 takes a double-quoted src or href value up to any #, group 2 the path of a
    // single-quoted ./ module import; e.g. from './api.js' gives api.js and href="look.css#x"
    // gives look.css.
    const QRegularExpression reference(
        QStringLiteral("(?:src|href)=\"([^\"#]+)\"|from '\\./([^']+)'"));
    // Breadth-first walk from the page: each path is fetched once and must answer 200.
    while (!pending.isEmpty()) {
        const QString path = pending.takeFirst();
        // Modules that import each other would otherwise be fetched again and again.
        if (seen.contains(path))
            continue;
        seen.insert(path);
        const WebReply reply = files.serve(request("GET", path));
        QVERIFY2(reply.status == 200, qPrintable(path));
        // CSS and other files only have to exist; only the page and .js modules are scanned for
        // further names.
        if (!path.endsWith(QLatin1String(".js")) && path != QLatin1String("/"))
            continue;
        auto it = reference.globalMatch(QString::fromUtf8(reply.body));
        while (it.hasNext()) {
            const auto m = it.next();
            // One group is filled per match: group 1 for attributes, group 2 for imports.
            const QString name = m.captured(1).isEmpty() ? m.captured(2) : m.captured(1);
            // A name with // (a full or protocol-relative link) would load from elsewhere, so it
            // fails with the page and the name in the message.
            QVERIFY2(!name.contains(QLatin1String("//")), qPrintable(path + ": " + name));
            // Names are taken against the root, not the naming file, so './x.js' in a module under
            // sub/ is looked for at /x.js.
            pending.append(QLatin1Char('/') + name);
        }
    }
    // A floor on the number of distinct paths reached, so a page that names almost nothing cannot
    // pass.
    QVERIFY(seen.size() >= 8);
}

QTEST_GUILESS_MAIN(tst_WebStatic)
#include "tst_webstatic.moc"
