/*
 * Reads graphic component files and makes their thumbnails. ComponentFile::parse turns the XML
 * bytes into plain fields through a QDomDocument, and ScadaComponentData::parse copies those
 * fields into the object, so both share one reader. Images are optional: when left out at parse
 * time, images() reads them from the path set with setFpath on first use, and freeImages drops
 * them again.
 */
#include "projectfiles/scadacomponentdata.h"

#include <QBuffer>
#include <QDomDocument>
#include <QFile>
#include <QLoggingCategory>
#include <QSaveFile>

Q_LOGGING_CATEGORY(lcComponents, "zd.projectfiles.components")

namespace {

const QLatin1String ComponentSuffix(".comx");

// Swaps a trailing ".comx" for ".thm", e.g. "lib/valve.comx" gives "lib/valve.thm"; any other name
// gets ".thm" appended.
QString thumbnailPath(const QString &componentPath)
{
    QString base = componentPath;
    if (base.endsWith(ComponentSuffix))
        base.chop(ComponentSuffix.size());
    return base + QLatin1String(".thm");
}

} // namespace

ScadaComponentData::ScadaComponentData(QObject *parent)
    : QObject(parent)
{
}

ScadaComponentData::~ScadaComponentData() = default;

ScadaComponentData *ScadaComponentData::fromXml(
    const QByteArray &xml, bool withImages, QObject *parent)
{
    // The caller or the given parent owns the result; a failed parse deletes the object and
    // returns null.
    auto *component = new ScadaComponentData(parent);
    if (!component->parse(xml, withImages)) {
        delete component;
        return nullptr;
    }
    return component;
}

bool ComponentFile::parse(const QByteArray &xml, bool withImages, ComponentFile *file)
{
    QDomDocument doc;
    QString error;
    int line = 0;
    if (!doc.setContent(xml, &error, &line)) {
        qCDebug(lcComponents) << "component does not parse, line" << line << error;
        return false;
    }
    const QDomElement root = doc.documentElement();
    auto text
        = [&root](const char *name) { return root.firstChildElement(QLatin1String(name)).text(); };
    // A missing element reads as empty text, so strings come out empty and toInt gives 0 for the
    // sizes.
    file->name = text("Name");
    file->category = text("Category");
    file->defaultWidth = text("DefaultWidth").toInt();
    file->defaultHeight = text("DefaultHeight").toInt();
    file->uid = text("Uid");
    if (!withImages)
        return true;

    const QDomElement list = root.firstChildElement(QStringLiteral("ImageList"));
    for (QDomElement e = list.firstChildElement(QStringLiteral("ImageData")); !e.isNull();
         e = e.nextSiblingElement(QStringLiteral("ImageData"))) {
        ImageData image;
        // Each ImageData element becomes one entry, in document order.
        image.data = QByteArray::fromBase64(e.text().toLocal8Bit());
        image.suffix = e.attribute(QStringLiteral("Suffix"));
        image.index = e.attribute(QStringLiteral("Index")).toInt();
        file->images.append(image);
    }
    return true;
}

bool ScadaComponentData::parse(const QByteArray &xml, bool withImages)
{
    ComponentFile file;
    if (!ComponentFile::parse(xml, withImages, &file))
        return false;
    m_name = file.name;
    m_category = file.category;
    m_defaultWidth = file.defaultWidth;
    m_defaultHeight = file.defaultHeight;
    m_uid = file.uid;
    // Without images the current list and the loaded flag stay as they were.
    if (withImages)
        setImages(file.images);
    return true;
}

QList<ImageData> ScadaComponentData::images()
{
    // A failed read leaves the flag false, so the next call tries the file again while this one
    // returns what the list held.
    if (!m_imagesLoaded)
        loadImagesData();
    return m_images;
}

void ScadaComponentData::setImages(const QList<ImageData> &images)
{
    m_images = images;
    m_imagesLoaded = true;
}

bool ScadaComponentData::loadImagesData()
{
    // Reads m_fpath; the path has to be set before images can be loaded.
    QFile file(m_fpath);
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcComponents) << "cannot read component file" << m_fpath << file.errorString();
        return false;
    }
    // Parse into a scratch object so that a file changed into garbage does
    // not wipe the fields already known.
    ScadaComponentData fresh;
    if (!fresh.parse(file.readAll(), true))
        return false;
    setImages(fresh.m_images);
    return true;
}

void ScadaComponentData::freeImages()
{
    m_images.clear();
    m_imagesLoaded = false;
}

QPixmap ScadaComponentData::getThumbForFile(QFile &file)
{
    const QString thmPath = thumbnailPath(file.fileName());
    QPixmap pixmap;
    QFile cached(thmPath);
    // An existing cache file is used even when it cannot be read, giving a null pixmap; it is not
    // made again.
    if (cached.exists()) {
        if (cached.open(QIODevice::ReadOnly))
            pixmap.loadFromData(cached.readAll());
        m_thumbnail = pixmap;
        return pixmap;
    }

    const QList<ImageData> all = images();
    if (!all.isEmpty() && pixmap.loadFromData(all.first().data)) {
        // Fits within 32 x 32 keeping the aspect ratio, e.g. 64 x 32 becomes 32 x 16.
        pixmap = pixmap.scaled(32, 32, Qt::KeepAspectRatio, Qt::FastTransformation);
        QSaveFile out(thmPath);
        // A failed cache write is only logged; the pixmap is still returned.
        if (!out.open(QIODevice::WriteOnly) || !pixmap.save(&out, "PNG") || !out.commit())
            qCWarning(lcComponents) << "cannot write thumbnail" << thmPath;
    }
    // The full images were read only for the thumbnail, so they are dropped; a later images() call
    // reads the file again.
    freeImages();
    m_thumbnail = pixmap;
    return pixmap;
}
