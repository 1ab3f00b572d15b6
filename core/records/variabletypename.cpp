/*
 * Maps a VariableType code to its display name through a table indexed by the code.
 */
#include "core/records/variabletypename.h"

#include "core/records/records.h"

namespace Records {

QString variableTypeName(int variableType)
{
    // The order must follow the VariableType enumerators, 0 up to Bool at 16, which makes
    // seventeen entries.
    static const char *const names[] = {"Int16", "UInt16", "Int32", "UInt32", "Int64", "UInt64",
        "Float32", "Float64", "Int16LE", "UInt16LE", "Int32WordSwap", "UInt32WordSwap",
        "Int64WordSwap", "UInt64WordSwap", "Float32WordSwap", "Float64WordSwap", "Bool"};
    // The range check comes before indexing, so -1 or 17 returns an empty string.
    if (variableType < 0 || variableType > VariableTypeMax)
        return QString();
    return QLatin1String(names[variableType]);
}

} // namespace Records
