#include "ServerObjectIds_p.h"

#include <atomic>

namespace Korrin {

// Pre-increments one atomic counter, so calls from several threads get different ids.
uint64_t nextServerObjectId()
{
    static std::atomic<uint64_t> counter{1};
    return ++counter;
}

} // namespace Korrin
