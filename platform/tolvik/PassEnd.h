#pragma once

#include <functional>

namespace Tolvik {

// Work kept for the end of the calling thread's event-loop pass: one zero-delay timer per thread, made once
// and started again when the first job of a pass comes, runs every job posted before it fires. Jobs of the
// produce phase run before those of the write phase, and a pass ends only when both are empty, so what
// producers hand to transports during the pass leaves in the same pass as what was queued before: several
// bundles to one peer go out as one write.
//
// On a thread without a Qt application (or off the application's thread) each job runs from a one-off
// zero-delay timer of its own.
class PassEnd
{
public:
    enum Phase { Produce = 0, Write = 1 };

    static void post(Phase phase, std::function<void()> job);
};

} // namespace Tolvik
