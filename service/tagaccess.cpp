/*
 * Builds a table of rights masks and formulas indexed directly by tag id, and answers lookups from
 * it.
 */
#include "service/tagaccess.h"

#include "live/formula/formulaevaluator.h"

#include <algorithm>

namespace {
// Ids the tag data segment holds; others never carry a definition here.
constexpr int TagIdLimit = 64000;
} // namespace

void TagAccessTable::load(const QList<pEtiketDef_t> &tags)
{
    // The table is sized to the highest id in 0..63999; with no such id it stays empty.
    int maxId = -1;
    for (const pEtiketDef_t &t : tags) {
        if (t.tag_id >= 0 && t.tag_id < TagIdLimit)
            maxId = std::max(maxId, t.tag_id);
    }
    m_tags = QVector<TagAccess>(maxId + 1);
    for (const pEtiketDef_t &t : tags) {
        if (t.tag_id < 0 || t.tag_id >= TagIdLimit)
            continue;
        // With duplicate ids, the later definition wins.
        TagAccess &a = m_tags[t.tag_id];
        static_cast<TagRightMasks &>(a) = TagRights::masksOf(t);
        a.formula = FormulaEvaluator::applies(t.formula) ? t.formula : QString();
    }
}

const TagAccess &TagAccessTable::tag(int tagId) const
{
    // Ids out of range share m_none.
    if (tagId < 0 || tagId >= m_tags.size())
        return m_none;
    return m_tags.at(tagId);
}
