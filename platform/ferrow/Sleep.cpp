/*
 * Sleeps on the calling thread through std::this_thread; spans of zero or less return at once.
 */
#include "ferrow/Sleep.h"

#include <chrono>
#include <thread>

namespace Ferrow::Sleep {

void sleepMs(int64_t ms)
{
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void sleepS(double seconds)
{
    if (seconds > 0)
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

} // namespace Ferrow::Sleep
