#pragma once

// Which sanitizer the build runs under, for tests whose memory bounds or leak checks depend on it: gcc
// names it with __SANITIZE_ADDRESS__ / __SANITIZE_THREAD__, clang with __has_feature.
#if defined(__has_feature)
#define BREVIA_HAS_FEATURE(x) __has_feature(x)
#else
#define BREVIA_HAS_FEATURE(x) 0
#endif

#if defined(__SANITIZE_ADDRESS__) || BREVIA_HAS_FEATURE(address_sanitizer)
#define BREVIA_ADDRESS_SANITIZER 1
#else
#define BREVIA_ADDRESS_SANITIZER 0
#endif

#if defined(__SANITIZE_THREAD__) || BREVIA_HAS_FEATURE(thread_sanitizer)
#define BREVIA_THREAD_SANITIZER 1
#else
#define BREVIA_THREAD_SANITIZER 0
#endif

namespace TestSupport {

constexpr bool kAddressSanitizer = BREVIA_ADDRESS_SANITIZER;
constexpr bool kThreadSanitizer = BREVIA_THREAD_SANITIZER;
// Freed memory is kept in a quarantine or shadowed, so resident memory tells little of what code holds.
constexpr bool kSanitizedAllocator = kAddressSanitizer || kThreadSanitizer;

} // namespace TestSupport
