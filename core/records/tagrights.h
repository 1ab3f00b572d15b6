#pragma once

// Per-tag read and write rights: each tag carries read and write masks for
// rights 0 to 63 and 64 to 127, each user the matching masks and special
// roles. Every service that hands out tag values or takes writes (the TLS
// client service, the web API) decides with these, so that a user sees and
// changes the same tags whichever way he connects.

#include "core/records/records.h"

// Bits of UserData_t::specialroles.
enum SpecialRole : int {
    RoleAllAccess = 2, // reads and writes every tag, masks ignored
    RoleNoWrite = 4, // writes refused (unless RoleAllAccess)
};

// The masks of one tag; a tag without definition has masks 0.
struct TagRightMasks {
    qint64 readright1 = 0;
    qint64 readright2 = 0;
    qint64 writeright1 = 0;
    qint64 writeright2 = 0;
};

namespace TagRights {

// Every bit of the tag's mask must be set in the user's mask; 0 passes.
constexpr bool maskPasses(qint64 tagMask, qint64 userMask)
{
    return (tagMask & userMask) == tagMask;
}
bool canRead(const TagRightMasks &tag, const UserData_t &user);
bool canWrite(const TagRightMasks &tag, const UserData_t &user);
TagRightMasks masksOf(const pEtiketDef_t &tag);

} // namespace TagRights
