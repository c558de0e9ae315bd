#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace Gantry {

// The time source of the subscriptions' keep-alive line feeds: real timers, or (for tests) ticks
// that the caller gives, each counting as one interval of every open subscription.
class KeepAliveClock
{
public:
    static bool manual();
    static void setManual(bool manual);
    // Fires every registered subscription's timer once.
    static void tick();
    // The registered function is called on tick() from the ticking thread; it must only post.
    static uint64_t add(std::function<void()> onTick);
    static void remove(uint64_t id);
    static size_t registered();
};

} // namespace Gantry
