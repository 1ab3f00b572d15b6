#pragma once

// The names of the VariableType codes, as users read and write them.

#include <QString>

namespace Records {

// "Int16", "Float32WordSwap", "Bool" ...; empty for an unknown code.
QString variableTypeName(int variableType);

} // namespace Records
