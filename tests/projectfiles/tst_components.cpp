/*
 * Tests ComponentLoader and ScadaComponentData against component files built on the fly: scanning
 * a folder, looking up by uid, decoding images and caching thumbnails. Helpers render a PNG in
 * memory, wrap images in component XML and write it to disk. ComponentLoader is reached through
 * instance(), so its state carries across test functions; loadsTheFolder ends by pointing it at an
 * empty path.
 */
#include "projectfiles/componentloader.h"

#include <QBuffer>
#include <QImage>
#include <QPointer>
#include <QTemporaryDir>
#include <QtTest>

class tst_Components : public QObject {
    Q_OBJECT

    static QByteArray png(int width, int height, Qt::GlobalColor color)
    {
        QImage image(width, height, QImage::Format_ARGB32);
        image.fill(color);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return bytes;
    }

    // The root tag name is taken from the caller; the test shows "Anything" loads just like
    // "Comp". The image XML is inserted unchanged inside ImageList.
    static QByteArray component(
        const QString &root, const QString &uid, const QString &name, const QByteArray &images)
    {
        return QStringLiteral("<%1><Name>%2</Name><Category>Pumps</Category>"
                              "<DefaultWidth>64</DefaultWidth><DefaultHeight>48</DefaultHeight>"
                              "<Uid>%3</Uid><ImageList>")
                   .arg(root, name, uid)
                   .toUtf8()
            + images + "</ImageList></" + root.toUtf8() + ">";
    }

    // QVERIFY inside a void helper returns only from the helper, so a failed open does not stop
    // the calling test.
    static void write(const QString &path, const QByteArray &bytes)
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }

private slots:
    void loadsTheFolder()
    {
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("components"));
        // Makes sub.comx a directory, so the scan must skip directories that end in .comx.
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/sub.comx")));
        const QByteArray images = "<ImageData Suffix=\"png\" Index=\"2\">"
            + png(8, 8, Qt::red).toBase64() + "</ImageData><ImageData>"
            + QByteArray("raw").toBase64() + "</ImageData>";
        // b.comx and a.comx share uid u-1. The broken c.comx and the .txt file are not loaded, so
        // only two components appear and u-2 stays unknown.
        write(folder + "/b.comx", component("Comp", "u-1", "Second", ""));
        write(folder + "/a.comx", component("Anything", "u-1", "First", images));
        write(folder + "/c.comx", "<Comp><Name>broken");
        write(folder + "/d.txt", component("Comp", "u-2", "Ignored", ""));

        ComponentLoader *loader = ComponentLoader::instance();
        loader->setLoadPath(folder);
        QCOMPARE(loader->folderPath(), folder);
        // Everything lands under key 0; value() on an absent key returns an empty list, which the
        // next check relies on.
        const QList<ScadaComponentData *> loaded = loader->componentsData().value(0);
        QCOMPARE(loaded.size(), 2);
        QVERIFY(loader->componentsData().value(1).isEmpty());
        QVERIFY(loader->checkComponent(QStringLiteral("u-1")));
        QVERIFY(!loader->checkComponent(QStringLiteral("u-2")));
        QCOMPARE(loader->componentFileName(QStringLiteral("u-1")), folder + "/a.comx");
        QCOMPARE(loader->componentFileName(QStringLiteral("u-2")), QString());

        // loaded.at(0) is a.comx's "First", so the list follows file-name order, and u-1 maps to
        // a.comx.
        ScadaComponentData *first = loaded.at(0);
        QCOMPARE(first->name(), QStringLiteral("First"));
        QCOMPARE(first->category(), QStringLiteral("Pumps"));
        QCOMPARE(first->defaultWidth(), 64);
        QCOMPARE(first->defaultHeight(), 48);
        QVERIFY(first->imagesLoaded());
        // The first image carries Suffix and Index attributes. The second has neither, giving an
        // empty suffix and index 0, and its data is the decoded base64 bytes, not checked as a
        // picture.
        const QList<ImageData> list = first->images();
        QCOMPARE(list.size(), 2);
        QCOMPARE(list.at(0).suffix, QStringLiteral("png"));
        QCOMPARE(list.at(0).index, 2);
        QCOMPARE(list.at(1).suffix, QString());
        QCOMPARE(list.at(1).index, 0);
        QCOMPARE(list.at(1).data, QByteArray("raw"));

        // A new path frees the previous components.
        QPointer<ScadaComponentData> watch(first);
        loader->setLoadPath(dir.filePath(QStringLiteral("nowhere")));
        QVERIFY(watch.isNull());
        QVERIFY(loader->componentsData().value(0).isEmpty());
        QVERIFY(!loader->checkComponent(QStringLiteral("u-1")));
    }

    void thumbnails()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("pump.comx"));
        const QByteArray images
            = "<ImageData Suffix=\"png\">" + png(64, 32, Qt::blue).toBase64() + "</ImageData>";
        write(file, component("Comp", "p", "Pump", images));

        std::unique_ptr<ScadaComponentData> c(
            ScadaComponentData::fromXml(component("Comp", "p", "Pump", images), true));
        QVERIFY(c);
        c->setFpath(file);
        QFile f(file);
        // A 64x32 source gives a 32x16 thumbnail, and pump.thm is written beside the .comx file.
        // The images are left unloaded afterwards.
        const QPixmap made = c->getThumbForFile(f);
        QCOMPARE(made.size(), QSize(32, 16));
        QVERIFY(QFile::exists(dir.filePath(QStringLiteral("pump.thm"))));
        QVERIFY(!c->imagesLoaded());
        // images() reads the file named by setFpath again when nothing is loaded.
        QCOMPARE(c->images().size(), 1); // read again from the file
        QVERIFY(c->imagesLoaded());

        // The cached thumbnail wins over images changed since.
        write(file,
            component("Comp", "p", "Pump",
                "<ImageData>" + png(10, 40, Qt::green).toBase64() + "</ImageData>"));
        c->freeImages();
        // The new 10x40 image would give a different size, so the unchanged 32x16 shows the cached
        // pump.thm was used.
        QCOMPARE(c->getThumbForFile(f).size(), QSize(32, 16));

        // Input that is not XML gives a null pointer, not an empty component.
        QVERIFY(!ScadaComponentData::fromXml("not xml", true));
    }
};

QTEST_MAIN(tst_Components)
#include "tst_components.moc"
