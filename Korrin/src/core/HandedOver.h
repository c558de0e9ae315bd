#pragma once

#include <atomic>
#include <type_traits>
#include <utility>

// ThreadSanitizer's release and acquire marks on an address; empty in a build without it.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KORRIN_THREAD_SANITIZER 1
#endif
#endif
#if !defined(KORRIN_THREAD_SANITIZER) && defined(__SANITIZE_THREAD__)
#define KORRIN_THREAD_SANITIZER 1
#endif

#if defined(KORRIN_THREAD_SANITIZER)
#include <sanitizer/tsan_interface.h>
#define KORRIN_TSAN_RELEASE(address) __tsan_release(const_cast<void*>(static_cast<const void*>(address)))
#define KORRIN_TSAN_ACQUIRE(address) __tsan_acquire(const_cast<void*>(static_cast<const void*>(address)))
#else
#define KORRIN_TSAN_RELEASE(address) static_cast<void>(address)
#define KORRIN_TSAN_ACQUIRE(address) static_cast<void>(address)
#endif

namespace Korrin {

// A closure handed to another thread through a queue that ThreadSanitizer does not see (Qt's event queue:
// QtCore is not instrumented). Each copy releases on the key once it is complete, and the call and the
// destruction acquire it first, so the receiving thread's use of the captures is ordered after their
// writes on the sending one. The key is any address that the closure's copies share; it is held in an
// atomic because the receiving thread reads it before its acquire can order anything.
template <typename Function>
class HandedOver
{
public:
    HandedOver(const void* sharedKey, Function function)
        : m_function(std::move(function))
        , m_key(sharedKey)
    {
        KORRIN_TSAN_RELEASE(key());
    }
    HandedOver(const HandedOver& other)
        : m_function(other.m_function)
        , m_key(other.key())
    {
        KORRIN_TSAN_RELEASE(key());
    }
    HandedOver(HandedOver&& other) noexcept(std::is_nothrow_move_constructible_v<Function>)
        : m_function(std::move(other.m_function))
        , m_key(other.key())
    {
        KORRIN_TSAN_RELEASE(key());
    }
    HandedOver& operator=(const HandedOver&) = delete;
    HandedOver& operator=(HandedOver&&) = delete;
    ~HandedOver() { KORRIN_TSAN_ACQUIRE(key()); }

    auto operator()()
    {
        KORRIN_TSAN_ACQUIRE(key());
        return m_function();
    }

private:
    const void* key() const { return m_key.load(std::memory_order_relaxed); }

    Function m_function;
    std::atomic<const void*> m_key;
};

} // namespace Korrin
