#pragma once

#include "varnet/LimitedTimeExecutor.h"

namespace Varnet {

// The process-wide SDK main-thread executor; lives until the process ends.
LimitedTimeExecutor* mainThread();

// The same executor as mainThread(), under the name input-handling code uses.
LimitedTimeExecutor* beforeInput();

} // namespace Varnet
