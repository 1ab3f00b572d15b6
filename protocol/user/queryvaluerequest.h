#pragma once

// A single-value history request (average of the previous hour, change
// within the current day …), carried by DbqTextRequestMessage.

#include <QMetaType>
#include <QtGlobal>

struct pQueryValueRequest_t {
    qint8 reportType = 0;
    // 0 minute, 1 hour, 2 day, 3 week, 4 month, 5 year
    qint8 reportUnit = 0;
    int timeFactor = 0;
    int reportTag = 0; // tag id
    // Filled by the report manager before dispatching; not transmitted.
    qint64 startTime = 0;
    qint64 endTime = 0;
};

Q_DECLARE_METATYPE(pQueryValueRequest_t)
