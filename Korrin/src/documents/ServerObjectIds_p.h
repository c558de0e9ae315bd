#pragma once

#include <cstdint>

namespace Korrin {

// The next process-wide id of a server node or attribute; the first one handed out is 2.
uint64_t nextServerObjectId();

} // namespace Korrin
