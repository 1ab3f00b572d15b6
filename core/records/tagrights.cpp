/*
 * Decides tag read and write access from a user's rights masks and special roles. masksOf copies
 * the four masks of a tag definition into the TagRightMasks form that the checks take.
 */
#include "core/records/tagrights.h"

namespace TagRights {

bool canRead(const TagRightMasks &tag, const UserData_t &user)
{
    if (user.specialroles & RoleAllAccess)
        return true;
    // Both halves must pass: a tag mask of 0b101 passes a user mask of 0b111 but fails one of
    // 0b100.
    return maskPasses(tag.readright1, user.rights) && maskPasses(tag.readright2, user.rights2);
}

bool canWrite(const TagRightMasks &tag, const UserData_t &user)
{
    // Checked before RoleNoWrite, so a user holding both roles may still write.
    if (user.specialroles & RoleAllAccess)
        return true;
    if (user.specialroles & RoleNoWrite)
        return false;
    return maskPasses(tag.writeright1, user.rights) && maskPasses(tag.writeright2, user.rights2);
}

TagRightMasks masksOf(const pEtiketDef_t &tag)
{
    TagRightMasks m;
    m.readright1 = tag.readright1;
    m.readright2 = tag.readright2;
    m.writeright1 = tag.writeright1;
    m.writeright2 = tag.writeright2;
    return m;
}

} // namespace TagRights
