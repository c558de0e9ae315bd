#pragma once

#include <atomic>

class QObject;

namespace Ferrow {

class Thread;

// Checks that code runs on the thread that owns it: the main thread, the thread a QObject lives in,
// or a Ferrow::Thread's own thread. Used through FERROW_ASSERT_MAIN_THREAD() and
// FERROW_ASSERT_THREAD(owner), which are active when BREVIA_THREAD_CHECKS is defined. A failed
// check prints the operation and both threads to stderr and aborts: it is a programmer error.
class ThreadAffinity {
public:
    // The thread that owns the server and the SDK's main-thread executor: the process's first thread, on
    // which main() creates the Qt application and runs its event loop, unless a thread has claimed the role.
    // Inline and without a call: it is asked for every message the main-thread executors and the sync
    // handlers take.
    static bool isMainThread() noexcept
    {
        const long claimed = s_claimedMainThread.load(std::memory_order_acquire);
        const Identity& self = s_self;
        if (self.id == 0) [[unlikely]]
            return identifyAndCheck();
        return claimed == 0 ? self.first : claimed == self.id;
    }
    // Makes the calling thread the main thread until restoreMainThread: a whole server run on a thread of
    // its own drives the main-thread executor there. Returns the previous owner for restoreMainThread
    // (0: the process's first thread). One server thread at a time; the first thread waits meanwhile.
    static long claimMainThread() noexcept;
    static void restoreMainThread(long previous) noexcept;
    static bool isCurrent(const QObject* owner) noexcept;
    static bool isCurrent(const Thread& owner) noexcept;

    static void assertMainThread(const char* operation) noexcept
    {
        if (!isMainThread()) [[unlikely]]
            failMainThread(operation);
    }
    template <class Owner>
    static void assertOwner(const Owner& owner, const char* operation) noexcept
    {
        if (!isCurrent(owner)) [[unlikely]]
            failOwner(owner, operation);
    }

private:
    // The calling thread as its first check found it; the system calls are made once per thread. (A process
    // forked from another thread without exec keeps the answer of its forking thread.)
    struct Identity {
        long id = 0;        // the kernel's thread id, 0 until the first check
        bool first = false; // whether the thread is the process's first one
    };

    // Records the calling thread's identity, then answers isMainThread.
    static bool identifyAndCheck() noexcept;
    static long currentThreadId() noexcept;

    // The kernel id of the thread that claimed the main-thread role, 0 while the process's first thread has it.
    static std::atomic<long> s_claimedMainThread;
    // Initial-exec: the library is loaded with the program, so every thread reads its copy at a fixed offset
    // from the thread pointer instead of asking the dynamic linker where it is.
    static constinit thread_local Identity s_self __attribute__((tls_model("initial-exec")));

    [[noreturn]] static void failMainThread(const char* operation) noexcept;
    [[noreturn]] static void failOwner(const QObject* owner, const char* operation) noexcept;
    [[noreturn]] static void failOwner(const Thread& owner, const char* operation) noexcept;
};

} // namespace Ferrow

#ifdef BREVIA_THREAD_CHECKS
#define FERROW_ASSERT_MAIN_THREAD() ::Ferrow::ThreadAffinity::assertMainThread(__PRETTY_FUNCTION__)
#define FERROW_ASSERT_THREAD(owner) ::Ferrow::ThreadAffinity::assertOwner((owner), __PRETTY_FUNCTION__)
#else
#define FERROW_ASSERT_MAIN_THREAD() static_cast<void>(0)
#define FERROW_ASSERT_THREAD(owner) static_cast<void>(sizeof(owner))
#endif
