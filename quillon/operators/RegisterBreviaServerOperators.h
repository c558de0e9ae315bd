#pragma once

#include "quillon/operators/ColorPresetDefaults.h"

namespace Quillon {

// Stores the colour preset defaults and registers the server-side canvas operators with the server's
// per-document-type registry: auto-pin (only for a delay above 0), presentations, init-canvas and the
// colour preset reset, in that order, so that each hook of a canvas reaches them in that order. Once per
// process, on the Qt main thread, before the first canvas is loaded; a second call is refused.
void registerBreviaServerOperators(float autoPinAfterSeconds, const ColorPresetDefaults& defaults);

} // namespace Quillon
