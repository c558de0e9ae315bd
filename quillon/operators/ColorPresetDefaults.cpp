/*
 * Holds one process-wide set of configured colour palettes and fills its empty lists from the
 * canvas's built-in ones on request.
 */
#include "quillon/operators/ColorPresetDefaults.h"

#include "ColorPresetDefaults_p.h"

#include "quillon/documents/SharedCanvas.h"

namespace Quillon {

namespace {

QList<Ferrow::ColorPMA> toList(const std::vector<Ferrow::ColorPMA>& colors)
{
    return QList<Ferrow::ColorPMA>(colors.begin(), colors.end());
}

ColorPresetDefaults& stored()
{
    static ColorPresetDefaults defaults;
    return defaults;
}

} // namespace

void storeColorPresetDefaults(const ColorPresetDefaults& defaults)
{
    stored() = defaults;
}

const ColorPresetDefaults& configuredColorPresetDefaults()
{
    return stored();
}

ColorPresetDefaults effectiveColorPresetDefaults()
{
    // Works on a copy, so the stored lists stay as configured. Each list is replaced on its own: a
    // configured pen palette can go with built-in note colours.
    ColorPresetDefaults defaults = stored();
    if (defaults.annotationColorPresets.isEmpty())
        defaults.annotationColorPresets = toList(SharedCanvas::annotationPresetsDefaults());
    if (defaults.noteBackgroundColorPresets.isEmpty())
        defaults.noteBackgroundColorPresets = toList(SharedCanvas::noteBackgroundPresetsDefaults());
    return defaults;
}

} // namespace Quillon
