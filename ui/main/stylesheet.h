#pragma once

#include <QString>

namespace StyleSheet {

// Every "*.qss" of the resource directory ":/styles", in directory order,
// with the colour variables replaced after each file.
QString load();
QString applyColours(QString sheet);

} // namespace StyleSheet
