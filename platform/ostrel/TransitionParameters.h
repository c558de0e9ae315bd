#pragma once

#include "ostrel/BezierTimingFunction.h"

namespace Ostrel {

// How an attribute moves its visible value to a new one. Times are in the unit of the step given to
// TransitionManager::update; a duration above 0 switches transitions on, anything else switches them off.
struct TransitionParameters
{
    float duration = 0.0f;
    float delay = 0.0f;
    BezierTimingFunction timing;
};

} // namespace Ostrel
