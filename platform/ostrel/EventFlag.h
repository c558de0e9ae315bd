#pragma once

#include "ferrow/FlagsT.h"

namespace Ostrel {

// Options of a typed-event listener. Only the one-shot bit has an effect.
enum class EventFlag : unsigned int {
    OneShot = 1u << 0, // called by at most one raise, then dropped
};

using EventFlags = Ferrow::FlagsT<EventFlag, unsigned int>;

} // namespace Ostrel
