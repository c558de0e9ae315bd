/*
 * Prints which operation would block on which thread, then aborts; Core::wait() calls it when the
 * pending executor reports the calling thread as its own.
 */
#include "futures/detail/Core.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace Futures::detail {

void failBlockingWaitOnOwnThread(const char* operation) noexcept
{
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    const pid_t thread = gettid();
    // On Linux the main thread's id equals the process id.
    std::fprintf(stderr,
                 "Thread check failed: %s called on %s %d \"%s\", which must itself run the step that completes "
                 "the future: the wait would never end\n",
                 operation, thread == getpid() ? "the main thread" : "thread", int(thread), name);
    std::fflush(stderr);
    std::abort();
}

} // namespace Futures::detail
