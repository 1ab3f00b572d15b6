#pragma once

// One graphic component of the project's component library: an XML file
// with the suffix ".comx" holding name, category, default size, uid and
// Base64 images. Images are loaded lazily from the file.

#include <QList>
#include <QObject>
#include <QPixmap>
#include <QString>

class QFile;

struct ImageData {
    QByteArray data;
    QString suffix; // image format, e.g. "png"
    int index = 0;
};

// What a component file holds, as plain data: for readers without a GUI
// (the web API runs headless and off the main thread, where no pixmap may be made).
struct ComponentFile {
    QString uid;
    QString name;
    QString category;
    int defaultWidth = 0;
    int defaultHeight = 0;
    QList<ImageData> images; // empty unless read with them

    // False when the bytes are not XML. Any root element name is accepted.
    static bool parse(const QByteArray &xml, bool withImages, ComponentFile *file);
};

class ScadaComponentData : public QObject {
    Q_OBJECT
public:
    explicit ScadaComponentData(QObject *parent = nullptr);
    ~ScadaComponentData() override;

    // A component parsed from the bytes of a component file; null when the
    // bytes are not XML. Any root element name is accepted.
    static ScadaComponentData *fromXml(
        const QByteArray &xml, bool withImages, QObject *parent = nullptr);

    QString uid() const { return m_uid; }
    void setUid(const QString &uid) { m_uid = uid; }
    QString name() const { return m_name; }
    void setName(const QString &name) { m_name = name; }
    QString category() const { return m_category; }
    void setCategory(const QString &category) { m_category = category; }
    int defaultWidth() const { return m_defaultWidth; }
    void setDefaultWidth(int width) { m_defaultWidth = width; }
    int defaultHeight() const { return m_defaultHeight; }
    void setDefaultHeight(int height) { m_defaultHeight = height; }
    QString fpath() const { return m_fpath; }
    void setFpath(const QString &path) { m_fpath = path; }
    QPixmap thumbnail() const { return m_thumbnail; }
    void setThumbnail(const QPixmap &thumbnail) { m_thumbnail = thumbnail; }
    bool imagesLoaded() const { return m_imagesLoaded; }

    // The images, read from the component file on first use.
    QList<ImageData> images();
    void setImages(const QList<ImageData> &images);
    // Re-reads the images from the file; false when it cannot be read.
    bool loadImagesData();
    void freeImages();

    // Thumbnail of a component file: the cached ".thm" file beside it, or
    // one made from the first image, scaled to 32 x 32 and cached.
    QPixmap getThumbForFile(QFile &file);

private:
    bool parse(const QByteArray &xml, bool withImages);

    QString m_uid;
    QString m_name;
    QString m_category;
    int m_defaultWidth = 0;
    int m_defaultHeight = 0;
    QString m_fpath;
    QList<ImageData> m_images;
    QPixmap m_thumbnail;
    bool m_imagesLoaded = false;
};
