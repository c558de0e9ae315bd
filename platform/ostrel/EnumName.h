#pragma once

#include <cstdint>

namespace Ostrel {

// One entry of an enumeration name table literal; a null name ends the list early.
struct EnumName {
    const char* name;
    int32_t value;
};

} // namespace Ostrel
