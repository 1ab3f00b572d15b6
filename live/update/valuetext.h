#pragma once

#include <QString>

namespace ValueText {

// The same text as QString::number(value, 'f', 6), without its cost for the
// values tags carry (the tick formats every tag once a second).
QString fixed6(double value);

// The monitor's value cell: the 6-decimal text read back and written with 10
// decimals, trailing zeros and then a trailing point removed ("12.5", "3").
QString monitorNumber(const QString &fixed6Text);

} // namespace ValueText
