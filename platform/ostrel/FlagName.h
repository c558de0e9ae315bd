#pragma once

#include <cstdint>

namespace Ostrel {

// One entry of a flag name table literal; a null name ends the list. alias asks for a boolean
// alias attribute exposing this name's bits.
struct FlagName {
    const char* name;
    uint64_t value;
    bool alias;
};

} // namespace Ostrel
