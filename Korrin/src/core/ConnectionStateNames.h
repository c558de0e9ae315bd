#pragma once

#include "core/ConnectionState.h"

namespace Korrin {

// The state's name, "unknown" for a value outside the table.
const char* toConnectionStateString(ConnectionState state);

} // namespace Korrin
