#pragma once

#include <mutex>

namespace Ferrow {

// The process-wide recursive mutex guarding once-per-process initialisations.
std::recursive_mutex& onceMutex();

} // namespace Ferrow
