#pragma once

#include "ostrel/Event.h"

namespace Quillon {

class VantorAction;

// The event of the code-action map: an action was added, or its "scheme", "target" or "code" changed.
struct VantorActionMapEvents
{
    Ostrel::Event<VantorAction*> actionChanged;
};

} // namespace Quillon
