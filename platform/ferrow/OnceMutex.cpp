/*
 * Creates one recursive mutex on first use, shared by all callers.
 */
#include "ferrow/OnceMutex.h"

namespace Ferrow {

std::recursive_mutex& onceMutex()
{
    static std::recursive_mutex mutex;
    return mutex;
}

} // namespace Ferrow
