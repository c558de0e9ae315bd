#pragma once

#include <QString>

namespace Palmyre {

// The installation root: the parent of the folder that holds the platform's libraries.
QString bramwellRoot();

} // namespace Palmyre
