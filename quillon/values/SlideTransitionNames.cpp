/*
 * Pairs slide transition names with their numbers, built on first call.
 */
#include "quillon/values/SlideTransitionNames.h"

namespace Quillon {

const Ostrel::EnumNames& transitionTypes()
{
    static const Ostrel::EnumNames names{{"none", 0}, {"pan-and-zoom", 1}, {"fade", 2}};
    return names;
}

} // namespace Quillon
