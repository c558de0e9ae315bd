#pragma once

#include <exception>
#include <string>
#include <type_traits>
#include <utility>

namespace Futures {

// An exception held by value: the std::exception_ptr plus a cached pointer to the object when it
// derives from std::exception. Copies share the exception object.
class exception_wrapper {
public:
    exception_wrapper() noexcept = default;

    // Finds out once whether the exception derives from std::exception.
    explicit exception_wrapper(std::exception_ptr ptr) noexcept;

    // 'object' must be the exception 'ptr' refers to (as in a catch block with current_exception());
    // that object is never const, which makes the cast sound.
    exception_wrapper(std::exception_ptr ptr, const std::exception& object) noexcept
        : ptr_(std::move(ptr)), object_(ptr_ ? const_cast<std::exception*>(&object) : nullptr)
    {
    }

    template <class E>
        requires(std::is_base_of_v<std::exception, std::decay_t<E>> &&
                 !std::is_same_v<std::decay_t<E>, exception_wrapper>)
    exception_wrapper(E&& exception) : exception_wrapper(std::make_exception_ptr(std::forward<E>(exception)))
    {
    }

    // The exception being handled; call only inside a catch block.
    static exception_wrapper fromCurrentException() noexcept;

    explicit operator bool() const noexcept { return static_cast<bool>(ptr_); }
    bool has_exception_ptr() const noexcept { return static_cast<bool>(ptr_); }

    const std::exception_ptr& to_exception_ptr() const noexcept { return ptr_; }

    // Null when empty or when the exception does not derive from std::exception.
    std::exception* get_exception() noexcept { return object_; }
    const std::exception* get_exception() const noexcept { return object_; }

    // The exception's what() text; empty when empty or non-standard.
    std::string what() const;

    // The demangled dynamic type name of the exception; empty when empty.
    std::string class_name() const;

    template <class E>
    bool is_compatible_with() const noexcept
    {
        return with_exception<E>([](const E&) {});
    }

    // Calls f(E&) when the exception is-a E; returns whether it did.
    template <class E, class F>
    bool with_exception(F&& f)
    {
        return handle<E>(*this, std::forward<F>(f));
    }

    template <class E, class F>
    bool with_exception(F&& f) const
    {
        return handle<const E>(*this, std::forward<F>(f));
    }

    [[noreturn]] void throw_exception() const;

private:
    template <class E, class Self, class F>
    static bool handle(Self& self, F&& f)
    {
        if (!self.ptr_)
            return false;
        if constexpr (std::is_base_of_v<std::exception, std::remove_cv_t<E>>) {
            if (auto* object = dynamic_cast<E*>(self.object_)) {
                std::forward<F>(f)(*object);
                return true;
            }
            return false;
        } else {
            try {
                std::rethrow_exception(self.ptr_);
            } catch (E& object) {
                std::forward<F>(f)(object);
                return true;
            } catch (...) {
            }
            return false;
        }
    }

    std::exception_ptr ptr_;
    std::exception* object_ = nullptr;
};

} // namespace Futures
