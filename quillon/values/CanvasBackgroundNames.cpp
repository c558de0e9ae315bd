/*
 * Pairs the names of background types and image fits with their enumeration values, in static
 * tables built on first use.
 */
#include "quillon/values/CanvasBackgroundNames.h"

namespace Quillon {

const Ostrel::EnumNames& backgroundTypes()
{
    static const Ostrel::EnumNames names{{"solid", 0}, {"image", 1}, {"effect01", 2}};
    return names;
}

const Ostrel::EnumNames& backgroundImageFitTypes()
{
    static const Ostrel::EnumNames names{{"fill", 0}, {"fit", 1}, {"stretch", 2}, {"tile", 3}};
    return names;
}

} // namespace Quillon
