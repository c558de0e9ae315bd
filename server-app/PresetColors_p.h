#pragma once

#include "ferrow/ColorPMA.h"

#include <QList>
#include <QString>

namespace BreviaServer {

// A comma-separated list of colour names ("#rgb", "#rrggbb", "#aarrggbb", SVG names) as premultiplied
// colours; empty parts are dropped, invalid ones skipped with a warning.
QList<Ferrow::ColorPMA> parsePresetColors(const QString& text);

} // namespace BreviaServer
