/*
 * Type-erases a callable behind a small table of function pointers. The constructor puts the
 * callable, or a pointer to it, in buffer_ and points ops_ at the matching model's table; calls,
 * moves and destruction then go through that table. A null ops_ means empty, so code that fills or
 * empties buffer_ must keep ops_ in step.
 */
#pragma once

#include <cstddef>
#include <functional>
#include <new>
#include <type_traits>
#include <utility>

namespace Futures {

template <class Signature>
class Function;

// A move-only callable wrapper. Callables up to 48 bytes that move without throwing are stored
// inline; larger ones live on the heap. Calling an empty Function throws std::bad_function_call.
template <class R, class... Args>
class Function<R(Args...)> {
public:
    static constexpr std::size_t kInlineSize = 48;

    Function() noexcept = default;
    Function(std::nullptr_t) noexcept {}

    template <class F>
        requires(!std::is_same_v<std::decay_t<F>, Function> &&
                 std::is_invocable_r_v<R, std::decay_t<F>&, Args...>)
    Function(F&& f)
    {
        using Stored = std::decay_t<F>;
        if constexpr (std::is_pointer_v<Stored> || std::is_member_pointer_v<Stored>) {
            // A null function or member pointer leaves the Function empty, so it tests false and a
            // call throws std::bad_function_call.
            if (f == nullptr)
                return;
        }
        if constexpr (fitsInline<Stored>) {
            ::new (static_cast<void*>(buffer_)) Stored(std::forward<F>(f));
            ops_ = &InlineModel<Stored>::ops;
        } else {
            ::new (static_cast<void*>(buffer_)) Stored*(new Stored(std::forward<F>(f)));
            ops_ = &HeapModel<Stored>::ops;
        }
    }

    Function(Function&& other) noexcept { takeFrom(other); }

    Function& operator=(Function&& other) noexcept
    {
        // Without this test a self-move would destroy the callable in reset() and end up empty.
        if (this != &other) {
            reset();
            takeFrom(other);
        }
        return *this;
    }

    Function& operator=(std::nullptr_t) noexcept
    {
        reset();
        return *this;
    }

    Function(const Function&) = delete;
    Function& operator=(const Function&) = delete;

    ~Function() { reset(); }

    R operator()(Args... args)
    {
        if (!ops_)
            throw std::bad_function_call();
        return ops_->call(buffer_, std::forward<Args>(args)...);
    }

    explicit operator bool() const noexcept { return ops_ != nullptr; }

    // True when the callable sits in the inline buffer (or the Function is empty).
    bool isStoredInline() const noexcept { return !ops_ || ops_->isInline; }

private:
    struct Ops {
        R (*call)(void*, Args&&...);
        void (*move)(void* from, void* to) noexcept;
        void (*destroy)(void*) noexcept;
        bool isInline;
    };

    // With 8-byte pointers, a lambda capturing six takes 48 bytes and stays inline; a seventh
    // makes 56 and sends it to the heap. The no-throw condition is what allows move(), and so
    // Function's own moves, to be noexcept.
    template <class F>
    static constexpr bool fitsInline = sizeof(F) <= kInlineSize &&
                                       alignof(F) <= alignof(std::max_align_t) &&
                                       std::is_nothrow_move_constructible_v<F>;

    template <class F>
    static R invoke(F& f, Args&&... args)
    {
        // The void branch drops the callable's result, so a Function returning void also accepts
        // callables that return something.
        if constexpr (std::is_void_v<R>)
            std::invoke(f, std::forward<Args>(args)...);
        else
            return std::invoke(f, std::forward<Args>(args)...);
    }

    template <class F>
    struct InlineModel {
        static F& object(void* p) noexcept { return *std::launder(static_cast<F*>(p)); }
        static R call(void* p, Args&&... args) { return invoke(object(p), std::forward<Args>(args)...); }
        static void move(void* from, void* to) noexcept
        {
            ::new (to) F(std::move(object(from)));
            object(from).~F();
        }
        static void destroy(void* p) noexcept { object(p).~F(); }
        static constexpr Ops ops{&call, &move, &destroy, true};
    };

    template <class F>
    struct HeapModel {
        static F*& pointer(void* p) noexcept { return *std::launder(static_cast<F**>(p)); }
        static R call(void* p, Args&&... args) { return invoke(*pointer(p), std::forward<Args>(args)...); }
        // Only the pointer is copied; the callable keeps its address, so its own move constructor
        // may throw or be absent.
        static void move(void* from, void* to) noexcept { ::new (to) F*(pointer(from)); }
        static void destroy(void* p) noexcept { delete pointer(p); }
        static constexpr Ops ops{&call, &move, &destroy, false};
    };

    void takeFrom(Function& other) noexcept
    {
        if (other.ops_) {
            other.ops_->move(other.buffer_, buffer_);
            ops_ = other.ops_;
            // move() has already destroyed the source's inline object or handed over its heap
            // pointer; a table left here would make other destroy it a second time.
            other.ops_ = nullptr;
        }
    }

    // The callable is marked gone before it is destroyed, so a destructor that reaches back
    // into this Function (a captured promise breaking its waiters) finds it empty.
    void reset() noexcept
    {
        if (const Ops* ops = ops_) {
            ops_ = nullptr;
            ops->destroy(buffer_);
        }
    }

    // Aligned to the limit fitsInline checks against, and left uninitialized while the Function is
    // empty.
    alignas(std::max_align_t) unsigned char buffer_[kInlineSize];
    const Ops* ops_ = nullptr;
};

} // namespace Futures
