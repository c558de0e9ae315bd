#pragma once

#include <cstdint>
#include <functional>

namespace Tolvik {

// The share of one event-loop pass that deferrable work of the application's thread may take. Reading the
// links and sending documents to new subscribers ask spent() before each piece; once the pass has had its
// share, they hand the rest to later(), which runs it in later passes, in the order it was handed over, a
// share at a time. Work that arrives while deferred work waits queues behind it (waiting()), so that no link
// or subscriber is passed over for long. Between two passes the event loop runs its timers and the links'
// writes: a burst of work (a thousand clients joining at once) never holds the thread for long.
//
// A pass is one turn of the event loop: it opens with the first spent() of the turn and closes when the loop
// next comes round to poll (the dispatcher's aboutToBlock). Off the application's thread, without one, or outside a
// running event loop nothing is ever spent and nothing waits: work deferred there might wait for a loop that
// never comes (start-up, shut-down, a caller that polls).
class PassBudget
{
public:
    // True once the open pass has taken its share; opens a pass when none is open.
    static bool spent();
    // True where the budget applies: the application's thread inside its running event loop.
    static bool applies();
    // Runs the job in a later pass, after the jobs handed over before it; at least one job runs per pass.
    // Where the budget does not apply, the job runs at once.
    static void later(std::function<void()> job);
    // True while handed-over jobs wait.
    static bool waiting();
    // The share of a pass, in milliseconds (12 unless set; tests set 0 to make every pass one piece long).
    static void setShareMs(int64_t ms);
    static int64_t shareMs();
};

} // namespace Tolvik
