#pragma once

// One tag monitor row as an update tick leaves it (the four model signals in
// one record). Addressed by tag id: rows are rebuilt at every project
// reload, and a tick queued before the reload must find its tags wherever
// they are now (or not at all).

#include <QMetaType>
#include <QString>

struct TagMonitorUpdate {
    int tagId = -1;
    int row = -1; // tag-list position when the tick was made
    QString time; // column 7
    QString counter; // column 8
    QString value; // column 9: data, or text when valueIsText
    bool valueIsText = false;
    bool byFormula = false; // tooltip "Data processed by formula" and the formula colour
};
Q_DECLARE_METATYPE(TagMonitorUpdate)
