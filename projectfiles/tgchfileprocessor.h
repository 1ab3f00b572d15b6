#pragma once

// Reader and writer of the channel/tag/alarm definition file ("CTDefinitions"
// XML) that moves definitions between projects and tools, and the import of
// tag lists from semicolon-separated text.

#include "core/records/records.h"

#include <QList>
#include <QString>

class QByteArray;
class QDomElement;
class QAbstractItemModel;

// The records read from a definition file. The tree owns its records: they
// are freed with it.
struct FileDataTree {
    FileDataTree() = default;
    ~FileDataTree();
    FileDataTree(const FileDataTree &) = delete;
    FileDataTree &operator=(const FileDataTree &) = delete;

    QList<pKanalDef_t *> channels;
    QList<pEtiketDef_t *> tags;
    QList<pAlarmItem_t *> alarms;
};

// A definition file open in the editor: its path and the editor's channel
// tree and tag table (column layout of modelcolumns.h).
struct OpenedFile {
    QString path;
    QAbstractItemModel *channelModel = nullptr;
    QAbstractItemModel *tagModel = nullptr;
};

class TgchFileProcessor {
public:
    // A tree whose channel list starts with the placeholder channel "None".
    // A document that does not parse yields that channel only; use
    // parseError() to tell it from an empty file. The caller owns the tree.
    static FileDataTree *loadFileData(const QByteArray &xml);
    // Null when the file cannot be opened.
    static FileDataTree *loadFileData(const QString &path);
    // Tags of a "x;address;name;type" list, without channel. Null when the
    // file cannot be opened. "alternative" picks the little-endian and
    // word-swapped types.
    static FileDataTree *loadTagsFromCSV(const QString &path, bool alternative);

    // Empty when the bytes parse as XML, otherwise "line L, column C: text".
    static QString parseError(const QByteArray &xml);

    static pKanalDef_t *channelDataFromXML(QDomElement *element);
    static pEtiketDef_t *tagDataFromXml(QDomElement *element);
    static pAlarmItem_t *alarmDataFromXml(QDomElement *element);

    // The file is replaced only when the whole document was written: false
    // (and the old file untouched) when it cannot be written, or when a text
    // holds characters that XML cannot carry.
    static bool writeToFile(const FileDataTree *tree, const QString &path);
    // The bytes writeToFile(tree, path) writes; false as there.
    static bool toXml(const FileDataTree *tree, QByteArray *xml);
    static bool writeToFile(
        QAbstractItemModel *channels, QAbstractItemModel *tags, const QString &path);
    static bool writeToFile(const OpenedFile *file);

    // Text of a number in the file: whole numbers in full, others with the
    // fewest digits that read back as the same double.
    static QString numberText(double value);
};
