#pragma once

// Screen pages and components as JSON, for programs that draw them without
// reading the page files themselves (the web API): every item with its
// type, geometry, properties and the tag ids it shows; a component with its
// images in Base64.

#include <QJsonObject>

class ScaFileData;
struct ComponentFile;

namespace PageJson {

// Name, file, id, type, size, access rights and the tag ids of the page.
QJsonObject summary(const ScaFileData &page, const QString &fileName);
// The summary plus layers, scroll tags and "items": per item "type",
// "geometry" (x, y, width, height, rotation, z, flips; texts have only x
// and y), "properties" (every other field by its file name) and "tags"
// (the tag ids it refers to, ascending, without duplicates).
QJsonObject page(const ScaFileData &page, const QString &fileName);
// uid, name, category, width, height and "images" ({index, suffix, data}).
QJsonObject component(const ComponentFile &component);

} // namespace PageJson
