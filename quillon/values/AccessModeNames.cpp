/*
 * Pairs access level names with their numbers in a table built on first call.
 */
#include "quillon/values/AccessModeNames.h"

namespace Quillon {

const Ostrel::EnumNames& accessModes()
{
    static const Ostrel::EnumNames names{{"none", 0}, {"view", 1}, {"edit", 2}, {"owner", 3}, {"nobody", 4}};
    return names;
}

} // namespace Quillon
