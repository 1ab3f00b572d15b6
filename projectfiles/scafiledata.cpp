/*
 * Queries and upkeep over a page's item lists: lookups by block uid, item counts, the tag ids and
 * component uids in use, and two repairs the page reader runs after loading, adding layers that
 * items refer to and rebuilding the page function list. Each method scans the lists as they stand
 * at the call and keeps no index of its own.
 */
#include "projectfiles/scafiledata.h"

#include <QCoreApplication>

// TagSlotCount names, one for each tag slot of a block, in slot order.
const char *const ScadaObjectLoadData_t::tagSlotNames[TagSlotCount] = {"tagID_image", "tagID_label",
    "tagID_width", "tagID_height", "tagID_posx", "tagID_posy", "tagID_rotAng", "tagID_txtColor",
    "tagID_maskColor", "tagID_maskOpac", "tagID_eventTarget", "tagID_cusProp1", "tagID_cusProp2",
    "tagID_cusProp3", "tagID_cusProp4", "tagID_cusProp5", "tagID_cusProp6", "tagID_cusProp7"};

const QString WebFrameItemLoadData_t::defaultWeblink
    = QStringLiteral("https://www.example.com/images/placeholder.png");

// Assigning a default-constructed page resets every member, properties included, to the declared
// defaults, e.g. a 1920 x 1080 page with no layers.
void ScaFileData::clear()
{
    *this = ScaFileData();
}

void ScaFileData::erase()
{
    // Items, item list extras and page functions go; properties, layers, scroll tags and templates
    // stay.
    blocks.clear();
    texts.clear();
    schedules.clear();
    charts.clear();
    dbqTexts.clear();
    tables.clear();
    gauges.clear();
    images.clear();
    webFrames.clear();
    unknownItems.clear();
    itemListExtras.clear();
    pageFunctions.clear();
}

QList<int> ScaFileData::layerOrder() const
{
    QList<int> ids;
    ids.reserve(layers.size());
    for (const PageLayer_t &l : layers)
        ids.append(l.id);
    return ids;
}

ScadaObjectLoadData_t *ScaFileData::getBlock(int uid)
{
    // Linear scan; with duplicate uids the first in list order wins. The pointer points into the
    // vector and does not survive a change to its size.
    for (ScadaObjectLoadData_t &b : blocks) {
        if (b.uid == uid)
            return &b;
    }
    return nullptr;
}

const ScadaObjectLoadData_t *ScaFileData::getBlock(int uid) const
{
    // The const overload reuses the non-const scan, which changes nothing.
    return const_cast<ScaFileData *>(this)->getBlock(uid);
}

QList<int> ScaFileData::getTemplateTagIdsInUse(const QString &key) const
{
    return templateTags.value(key);
}

PageItemCounts ScaFileData::itemCounts() const
{
    PageItemCounts c;
    c.blocks = blocks.size();
    c.texts = texts.size();
    c.schedules = schedules.size();
    c.charts = charts.size();
    c.dbqTexts = dbqTexts.size();
    c.tables = tables.size();
    c.gauges = gauges.size();
    c.images = images.size();
    c.webFrames = webFrames.size();
    c.unknown = unknownItems.size();
    return c;
}

QSet<int> ScaFileData::tagIdsInUse() const
{
    QSet<int> ids;
    auto add = [&ids](int id) {
        // Negative ids mean no tag and are skipped; an id used by several items gives one entry.
        if (id >= 0)
            ids.insert(id);
    };
    for (const ScadaObjectLoadData_t &b : blocks) {
        for (int id : b.tagIds)
            add(id);
    }
    for (const ScheduleItemLoadData_t &s : schedules) {
        for (int id : s.tagIds)
            add(id);
    }
    for (const RealTimeChartItemLoadData_t &c : charts) {
        for (const ChartSeries_t &s : c.series)
            add(s.tagId);
    }
    for (const DbQueryTextItemLoadData_t &d : dbqTexts)
        add(d.reportTag);
    for (const GaugeItemLoadData_t &g : gauges)
        add(g.tagId);
    for (const ScrollTag_t &s : scrollTags)
        add(s.tagId);
    // Template tag ids count too, so a tag used only by a table template still appears.
    for (auto it = templateTags.cbegin(); it != templateTags.cend(); ++it) {
        for (int id : it.value())
            add(id);
    }
    return ids;
}

QSet<QString> ScaFileData::componentsInUse() const
{
    QSet<QString> uids;
    for (const ScadaObjectLoadData_t &b : blocks) {
        // Blocks without a component uid are skipped.
        if (!b.componentUid.isEmpty())
            uids.insert(b.componentUid);
    }
    return uids;
}

void ScaFileData::updatePageFunctions()
{
    // Rebuilt from scratch, so entries of removed blocks do not linger; e.g. a block with page
    // function "open" and userConst1 5 gives "open:5".
    pageFunctions.clear();
    for (const ScadaObjectLoadData_t &b : blocks) {
        if (!b.pageFunction.isEmpty())
            pageFunctions.append(b.pageFunction + QStringLiteral(":%1").arg(b.userConst1));
    }
}

void ScaFileData::addMissingLayers()
{
    QSet<int> listed;
    for (const PageLayer_t &l : layers)
        listed.insert(l.id);
    // Each missing id is added once, named "New Layer_<id>" through translation and appended after
    // the listed layers in the order items are met. Texts hold their layer id directly, the other
    // types in their envelope; unknown items are not scanned.
    auto add = [&](int id) {
        if (listed.contains(id))
            return;
        listed.insert(id);
        PageLayer_t l;
        l.id = id;
        l.name = QCoreApplication::translate("ScaFileProcessor", "New Layer_%1").arg(id);
        layers.append(l);
    };
    for (const ScadaObjectLoadData_t &i : blocks)
        add(i.envelope.layerId);
    for (const TextItemLoadData_t &i : texts)
        add(i.layerId);
    for (const ScheduleItemLoadData_t &i : schedules)
        add(i.envelope.layerId);
    for (const RealTimeChartItemLoadData_t &i : charts)
        add(i.envelope.layerId);
    for (const DbQueryTextItemLoadData_t &i : dbqTexts)
        add(i.envelope.layerId);
    for (const TableItemLoadData_t &i : tables)
        add(i.envelope.layerId);
    for (const GaugeItemLoadData_t &i : gauges)
        add(i.envelope.layerId);
    for (const ImageItemLoadData_t &i : images)
        add(i.envelope.layerId);
    for (const WebFrameItemLoadData_t &i : webFrames)
        add(i.envelope.layerId);
}
