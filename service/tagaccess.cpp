#include "service/tagaccess.h"

#include "live/formula/formulaevaluator.h"

#include <algorithm>

namespace {
// Ids the tag data segment holds; others never carry a definition here.
constexpr int TagIdLimit = 64000;
} // namespace

namespace TagRights {

bool canRead(const TagAccess &tag, const UserData_t &user)
{
    if (user.specialroles & RoleAllAccess)
        return true;
    return maskPasses(tag.readright1, user.rights) && maskPasses(tag.readright2, user.rights2);
}

bool canWrite(const TagAccess &tag, const UserData_t &user)
{
    if (user.specialroles & RoleAllAccess)
        return true;
    if (user.specialroles & RoleNoWrite)
        return false;
    return maskPasses(tag.writeright1, user.rights) && maskPasses(tag.writeright2, user.rights2);
}

} // namespace TagRights

void TagAccessTable::load(const QList<pEtiketDef_t> &tags)
{
    int maxId = -1;
    for (const pEtiketDef_t &t : tags) {
        if (t.tag_id >= 0 && t.tag_id < TagIdLimit)
            maxId = std::max(maxId, t.tag_id);
    }
    m_tags = QVector<TagAccess>(maxId + 1);
    for (const pEtiketDef_t &t : tags) {
        if (t.tag_id < 0 || t.tag_id >= TagIdLimit)
            continue;
        TagAccess &a = m_tags[t.tag_id];
        a.readright1 = t.readright1;
        a.readright2 = t.readright2;
        a.writeright1 = t.writeright1;
        a.writeright2 = t.writeright2;
        a.formula = FormulaEvaluator::applies(t.formula) ? t.formula : QString();
    }
}

const TagAccess &TagAccessTable::tag(int tagId) const
{
    if (tagId < 0 || tagId >= m_tags.size())
        return m_none;
    return m_tags.at(tagId);
}
