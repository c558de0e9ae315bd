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
// writes on the sending one. The key is any address that the closure's copies share; it is only ever
// accessed atomically because the receiving thread reads it before its acquire can order anything.
template <typename Function>
class HandedOver
{
public:
    HandedOver(const void* sharedKey, Function function)
        : m_function(std::move(function))
    {
        setKey(sharedKey);
    }
    HandedOver(const HandedOver& other)
        : m_function(other.m_function)
    {
        setKey(other.key());
    }
    HandedOver(HandedOver&& other) noexcept(std::is_nothrow_move_constructible_v<Function>)
        : m_function(std::move(other.m_function))
    {
        setKey(other.key());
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
    // The key is written and read only atomically, its first write included: a member initialiser (or an
    // std::atomic's constructor) would be a plain write that the receiving thread's read races with.
    void setKey(const void* key)
    {
        std::atomic_ref<const void*>(m_key).store(key, std::memory_order_relaxed);
        KORRIN_TSAN_RELEASE(key);
        // The closure's own memory (its allocation, the key) is ordered through one address of its type, which
        // the receiving thread acquires before it reads the key.
        KORRIN_TSAN_RELEASE(&s_order);
    }
    const void* key() const
    {
        KORRIN_TSAN_ACQUIRE(&s_order);
        return std::atomic_ref<const void*>(const_cast<const void*&>(m_key)).load(std::memory_order_relaxed);
    }

    static inline const char s_order = 0;

    Function m_function;
    // Left without an initialiser on purpose: setKey writes it first.
    alignas(std::atomic_ref<const void*>::required_alignment) const void* m_key;
};

} // namespace Korrin
