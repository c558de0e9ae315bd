#pragma once

#include "quillon/operators/ColorPresetDefaults.h"

namespace Quillon {

// Stores the configured lists for the process; the operator registration calls it once, on the Qt main
// thread, before any canvas is loaded.
void storeColorPresetDefaults(const ColorPresetDefaults& defaults);

} // namespace Quillon
