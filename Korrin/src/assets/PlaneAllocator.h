#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdlib>
#include <new>

namespace Korrin {

// Allocator for decoded image planes: the decoder writes every byte, so resizing leaves the bytes
// uninitialised instead of clearing them first, and large planes ask for huge pages, which cuts the
// page faults of a fresh 24-megapixel plane from thousands to a handful.
template <typename T>
struct PlaneAllocator {
    using value_type = T;
    static constexpr size_t kHugePage = size_t(2) << 20;

    PlaneAllocator() = default;
    template <typename U>
    PlaneAllocator(const PlaneAllocator<U>&) noexcept
    {
    }

    T* allocate(size_t count)
    {
        const size_t bytes = count * sizeof(T);
        if (bytes < kHugePage) {
            if (void* p = std::malloc(bytes ? bytes : 1))
                return static_cast<T*>(p);
            throw std::bad_alloc();
        }
        const size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
        void* p = std::aligned_alloc(kHugePage, rounded);
        if (!p)
            throw std::bad_alloc();
        madvise(p, rounded, MADV_HUGEPAGE); // a hint: without huge pages the plane works the same
        return static_cast<T*>(p);
    }
    void deallocate(T* p, size_t) noexcept { std::free(p); }

    // Elements are left uninitialised on resize; the decoder fills them.
    template <typename U>
    void construct(U* p) noexcept
    {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(static_cast<Args&&>(args)...);
    }

    template <typename U>
    bool operator==(const PlaneAllocator<U>&) const noexcept
    {
        return true;
    }
};

} // namespace Korrin
