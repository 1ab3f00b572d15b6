#pragma once

// One screen page: its items, properties, layers and scroll tags, as read
// from and written to a page file (see ScaFileProcessor).

#include "projectfiles/scaitems.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QVector>

struct PageLayer_t {
    int id = 0;
    QString name;
    bool visible = true;
    int value1 = -1;
    int value2 = -1;
};

struct ScrollTag_t {
    ScrollTag_t() = default;
    ScrollTag_t(int tag, const QString &scrollText)
        : tagId(tag)
        , text(scrollText)
    {
    }

    int tagId = 0;
    QString text = QStringLiteral("Text");
    // Attributes of its "Tag" element that this reader does not know.
    QVector<XmlNode::Attribute> otherAttributes;
};

// Item counts of a page, in the order of the item types.
struct PageItemCounts {
    int blocks = 0;
    int texts = 0;
    int schedules = 0;
    int charts = 0;
    int dbqTexts = 0;
    int tables = 0;
    int gauges = 0;
    int images = 0;
    int webFrames = 0;
    int unknown = 0;

    int total() const
    {
        return blocks + texts + schedules + charts + dbqTexts + tables + gauges + images + webFrames
            + unknown;
    }
};

class ScaFileData {
public:
    // Items, one list per type, in the order of the type table.
    QVector<ScadaObjectLoadData_t> blocks;
    QVector<TextItemLoadData_t> texts;
    QVector<ScheduleItemLoadData_t> schedules;
    QVector<RealTimeChartItemLoadData_t> charts;
    QVector<DbQueryTextItemLoadData_t> dbqTexts;
    QVector<TableItemLoadData_t> tables;
    QVector<GaugeItemLoadData_t> gauges;
    QVector<ImageItemLoadData_t> images;
    QVector<WebFrameItemLoadData_t> webFrames;
    // Items of a type this reader does not know, kept as they were read.
    QVector<XmlNode> unknownItems;

    // Page properties.
    QString pageName;
    QString fileName;
    QString relativePath;
    int pageId = 0;
    int pageType = 0;
    bool geoView = false;
    QString geoData = QStringLiteral("0");
    QString markerCategories = QStringLiteral("0");
    QString geoCenterPos = QStringLiteral("51.5,0,10");
    bool customPageSize = false;
    bool addScrollingText = false;
    int scaleToWindow = 0;
    int pageWidth = 1920;
    int pageHeight = 1080;
    QString pageBgImage;
    QString pageIcon;
    qint64 accessRights = 0;
    qint64 accessRights2 = 0;

    // In the order of the page's layer list.
    QList<PageLayer_t> layers;
    QList<ScrollTag_t> scrollTags;
    // Table template key -> the tag ids it fills in.
    QHash<QString, QList<int>> templateTags;
    // "pageFunction:userConst1" of every block with a page function.
    QStringList pageFunctions;

    // What the reader did not know around the items: elements of the root
    // before and after the known ones, attributes of the root, elements of
    // "ItemList" other than "Item", and of "PageProperties".
    QVector<XmlNode> rootElementsBefore;
    QVector<XmlNode> rootElementsAfter;
    QVector<XmlNode::Attribute> rootAttributes;
    QVector<XmlNode> itemListExtras;
    XmlExtras propertyExtras;
    // Elements of "ScrollTags" other than "Tag".
    QVector<XmlNode> scrollTagsExtras;

    // An empty page with default properties.
    void clear();
    // Frees the item records; properties and layers stay.
    void erase();

    QList<int> layerOrder() const;
    // The first block with that uid, or null.
    ScadaObjectLoadData_t *getBlock(int uid);
    const ScadaObjectLoadData_t *getBlock(int uid) const;
    // Empty when the key is absent.
    QList<int> getTemplateTagIdsInUse(const QString &key) const;

    PageItemCounts itemCounts() const;
    // Every tag id an item, a scroll tag or a template of the page refers
    // to (ids below 0 mean "none").
    QSet<int> tagIdsInUse() const;
    // The component uids of the page's blocks.
    QSet<QString> componentsInUse() const;
    // Rebuilds pageFunctions from the blocks.
    void updatePageFunctions();
    // Adds a layer for every layer id an item uses that the list lacks.
    void addMissingLayers();
};
