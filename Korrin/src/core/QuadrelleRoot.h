#pragma once

#include <QString>

namespace Korrin {

// The directory of the installed data files: $QV_QUADRELLE_ROOT when set (even empty), otherwise
// found by walking up from the executable. Computed once per process; empty when not found.
QString findQuadrelleRoot();
// Once per process: registers the Qt search path "quadrelle" at the root + "/BreviaAssets".
void setupQuadrelleSearchPath();

} // namespace Korrin
