/*
 * Recovers the straight colour by division, which a near-zero alpha would make meaningless.
 */
#include "ferrow/ColorPMA.h"

#include <cfloat>
#include <cmath>

namespace Ferrow {

Color ColorPMA::toStraight() const
{
    if (std::fabs(a) > FLT_EPSILON)
        return Color(r / a, g / a, b / a, a);
    return Color(r, g, b, a);
}

} // namespace Ferrow
