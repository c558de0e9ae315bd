#pragma once

#include <QString>

namespace Korrin {

// The quadrelle-root search, walking up from the given executable path; a null text when nothing
// was found. findQuadrelleRoot() uses it with the running executable.
QString searchQuadrelleRoot(const QString& executablePath);

} // namespace Korrin
