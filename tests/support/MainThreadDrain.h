#pragma once

namespace TestSupport {

// Runs what a closed client still owes the main thread: the SDK main-thread executor's tasks, deferred
// deletes (of closed sockets, say) and posted events, a few passes over, since each can queue more.
void drainMainThread();

} // namespace TestSupport
