#pragma once

#include <QJsonObject>
#include <QString>

namespace Korrin {

// Reads a JSON file's top-level object; empty on any failure, which is logged with the tag.
QJsonObject loadJson(const QString& tag, const QString& path);
// Writes the object indented through a replacing write; the old file stays whole on failure.
bool saveJson(const QString& tag, const QString& path, const QJsonObject& object);

} // namespace Korrin
