#pragma once

#include "ferrow/ColorPMA.h"

#include <QList>

namespace Quillon {

// The colour palettes that the server configuration gives canvases in place of the built-in ones; an
// empty list stands for the built-in list.
struct ColorPresetDefaults
{
    // The pen colours: the annotation presets, also used for connectors.
    QList<Ferrow::ColorPMA> annotationColorPresets;
    QList<Ferrow::ColorPMA> noteBackgroundColorPresets;
};

// The lists exactly as the operator registration stored them; both empty before it.
const ColorPresetDefaults& configuredColorPresetDefaults();
// The stored lists with each empty one replaced by the canvas's built-in list.
ColorPresetDefaults effectiveColorPresetDefaults();

} // namespace Quillon
