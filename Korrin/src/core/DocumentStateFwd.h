#pragma once

#include <cstdint>

namespace Korrin {

// The document state without its values (core/DocumentState.h), for headers that only pass it on:
// a change of the values then rebuilds only the code that uses them.
enum DocumentState : int32_t;

} // namespace Korrin
