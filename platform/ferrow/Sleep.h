/*
 * Blocks the calling thread for a span in milliseconds or seconds.
 */
#pragma once

#include <cstdint>

namespace Ferrow::Sleep {

void sleepMs(int64_t ms);
void sleepS(double seconds);

} // namespace Ferrow::Sleep
