#pragma once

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
    static bool isMainThread() noexcept;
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
