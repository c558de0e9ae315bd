#pragma once

#include <chrono>

namespace Gantry {

// The delay after a temporary accept failure: 5 ms first, then doubling up to 1 s.
std::chrono::milliseconds nextAcceptDelay(std::chrono::milliseconds last);

} // namespace Gantry
