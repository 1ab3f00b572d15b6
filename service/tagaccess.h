#pragma once

// Per-tag read and write rights and formulas as the client service needs
// them for every request: a flat table by tag id, built once per project
// load, so that a read of 1024 tags touches no hash and copies no tag
// definition. Main thread only.

#include "core/records/records.h"

#include <QList>
#include <QString>
#include <QVector>

// Bits of UserData_t::specialroles.
enum SpecialRole : int {
    RoleAllAccess = 2, // reads and writes every tag, masks ignored
    RoleNoWrite = 4, // writes refused (unless RoleAllAccess)
};

struct TagAccess {
    qint64 readright1 = 0;
    qint64 readright2 = 0;
    qint64 writeright1 = 0;
    qint64 writeright2 = 0;
    QString formula; // empty when the formula does not change the value
};

namespace TagRights {

// Every bit of the tag's mask must be set in the user's mask; 0 passes.
constexpr bool maskPasses(qint64 tagMask, qint64 userMask)
{
    return (tagMask & userMask) == tagMask;
}
bool canRead(const TagAccess &tag, const UserData_t &user);
bool canWrite(const TagAccess &tag, const UserData_t &user);

} // namespace TagRights

class TagAccessTable {
public:
    void load(const QList<pEtiketDef_t> &tags);
    void clear() { m_tags.clear(); }
    // A tag without definition has masks 0 and no formula.
    const TagAccess &tag(int tagId) const;
    int size() const { return m_tags.size(); }

private:
    QVector<TagAccess> m_tags; // index = tag id (0 to 63999)
    TagAccess m_none;
};
