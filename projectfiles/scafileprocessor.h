#pragma once

// Reader and writer of screen page files ("*.sca"): root "ScadaFile" with
// "Remote", "ItemList" (one "Item" per item), "PageProperties" and
// "ScrollTags". What the reader does not know (item types, elements,
// attributes) is kept and written back unchanged.

#include "projectfiles/scafiledata.h"

#include <QByteArray>
#include <QString>

class QDomElement;

class ScaFileProcessor {
public:
    // The page in the bytes; fileName is the page file's name, used when the
    // page names none. Null when the bytes do not parse: error then says
    // "line L, column C: what". The caller owns the page.
    static ScaFileData *loadFileData(
        const QByteArray &xml, const QString &fileName, QString *error = nullptr);
    // Null when the file cannot be read or does not parse.
    static ScaFileData *loadFile(const QString &path, QString *error = nullptr);

    // Writes the page to a temporary file and renames it over path, so a
    // failed save leaves the old file as it was. False when the file cannot
    // be written or a text holds characters XML cannot carry.
    static bool saveFileData(const ScaFileData *data, const QString &path, QString *error = nullptr);
    // The page file's bytes; false when a text cannot be carried.
    static bool toXml(const ScaFileData *data, QByteArray *xml, QString *error = nullptr);

    // Readers of one "Item" element; the caller owns the record.
    static ScadaObjectLoadData_t *scadaObjectFromXML(QDomElement *item);
    static TextItemLoadData_t *textItemFromXML(QDomElement *item);
    static ScheduleItemLoadData_t *schItemFromXML(QDomElement *item);
    static RealTimeChartItemLoadData_t *rtchartItemFromXML(QDomElement *item);
    static DbQueryTextItemLoadData_t *dbqTextItemFromXML(QDomElement *item);
    static TableItemLoadData_t *tableItemFromXML(QDomElement *item);
    static GaugeItemLoadData_t *gaugeItemFromXML(QDomElement *item);
    static ImageItemLoadData_t *imageItemFromXML(QDomElement *item);
    static WebFrameItemLoadData_t *webFrameItemFromXML(QDomElement *item);

    // The "layerOrder" text of the layers, and back. Names are escaped so
    // that "," and ";" in a name cannot break the list.
    static QString layerOrderText(const QList<PageLayer_t> &layers);
    static QList<PageLayer_t> layersFromText(const QString &text);

    // A page's file name is a plain name and its relative path stays below
    // the folder it is relative to: no absolute path, no "..".
    static bool isSafeFileName(const QString &name);
    static bool isSafeRelativePath(const QString &path);
};
