#pragma once

// A soft assertion: when cond does not hold, the file and line go to the
// console as an [ERR] line ("SOFT ASSERT: ..."), and to the zd.assert
// category, then action runs and the server carries on. For conditions
// that are bugs when they fail but must not take the server down:
//
//   ZD_ASSERT(database, return false);
//   ZD_ASSERT(row < rowCount(), continue);

#define ZD_ASSERT(cond, action)                                                                    \
    if (Q_LIKELY(cond)) {                                                                          \
    } else {                                                                                       \
        SoftAssert::fail(#cond, __FILE__, __LINE__);                                               \
        action;                                                                                    \
    }                                                                                              \
    do {                                                                                           \
    } while (0)

#include <QtGlobal>

class QString;

namespace SoftAssert {

// Reports a failed condition; thread-safe.
void fail(const char *condition, const char *file, int line);
// "SOFT ASSERT: \"cond\" in core/app/x.cpp:12", the path from the source root.
QString text(const char *condition, const char *file, int line);

} // namespace SoftAssert
