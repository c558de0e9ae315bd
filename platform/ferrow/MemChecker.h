#pragma once

#include <memory>

namespace Ferrow {

// The memory checker. This platform checks nothing: the handle only marks the span in which a
// program wants checking, from instance() until the last handle goes.
class MemChecker
{
public:
    static std::shared_ptr<MemChecker> instance();
    // Handles alive now.
    static long handles();

private:
    MemChecker() = default;
};

} // namespace Ferrow
