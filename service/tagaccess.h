#pragma once

// Per-tag read and write rights and formulas as the client service needs
// them for every request: a flat table by tag id, built once per project
// load, so that a read of 1024 tags touches no hash and copies no tag
// definition. Main thread only. The rights themselves are TagRights'.

#include "core/records/tagrights.h"

#include <QList>
#include <QString>
#include <QVector>

struct TagAccess : TagRightMasks {
    QString formula; // empty when the formula does not change the value
};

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
