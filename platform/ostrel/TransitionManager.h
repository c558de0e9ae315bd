#pragma once

#include <vector>

namespace Ostrel {

// Base of the per-value-type transition managers. Every live manager is listed in instances() from its
// construction to its destruction, so that there is one manager per value type in the whole process.
// Managers and their animations belong to the thread that owns the attributes.
class TransitionManager
{
public:
    TransitionManager();
    TransitionManager(const TransitionManager&) = delete;
    TransitionManager& operator=(const TransitionManager&) = delete;
    virtual ~TransitionManager();

    // Advances every animation of this manager by the time step dt.
    virtual void update(float dt) = 0;
    // The number of attached animations that are still running (a delay counts).
    virtual int countActiveTransitions() const = 0;

    // A snapshot of every live manager, in construction order.
    static std::vector<TransitionManager*> instances();
};

} // namespace Ostrel
