#pragma once

#include <QString>

namespace FormulaInternal {

// True when the program is made only of number literals, arithmetic,
// comparison and logical operators, reads of immutable built-ins (Math.*,
// Number.*, isNaN, ...) and names that a fresh engine does not know (reading
// one throws before anything else can happen to it): evaluating it cannot
// change any state of the engine, cannot call user code and cannot loop, so
// one engine can run such programs one after another with the result of a
// fresh engine.
// Programs with Math.random are excluded, so equal text gives an equal result.
bool isPureExpression(const QString &program);

} // namespace FormulaInternal
