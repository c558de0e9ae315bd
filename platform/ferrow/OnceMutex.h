#pragma once

#include <mutex>

namespace Ferrow {

// The process-wide recursive mutex guarding once-per-process initialisations.
std::recursive_mutex& onceMutex();

// The same mutex, by reference (bound when the library loads; the mutex itself is a local static).
extern std::recursive_mutex& s_onceMutex;

} // namespace Ferrow
