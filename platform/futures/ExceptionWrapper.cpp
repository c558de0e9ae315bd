/*
 * Captures exceptions and names them. Both capture paths keep the exception_ptr and, for a
 * std::exception, its address in object_; what() and class_name() use that address first, and
 * other exceptions have to be rethrown to learn their type.
 */
#include "futures/ExceptionWrapper.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <typeinfo>

namespace Futures {

namespace {

std::string demangle(const std::type_info& type)
{
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                     &std::free);
    return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

} // namespace

exception_wrapper::exception_wrapper(std::exception_ptr ptr) noexcept : ptr_(std::move(ptr))
{
    if (!ptr_)
        return;
    try {
        std::rethrow_exception(ptr_);
    } catch (std::exception& e) {
        // The address stays good after this handler because ptr_ keeps the same exception object
        // alive.
        object_ = &e;
    } catch (...) {
    }
}

exception_wrapper exception_wrapper::fromCurrentException() noexcept
{
    try {
        // With no exception being handled, this throw ends in std::terminate.
        throw;
    } catch (std::exception& e) {
        return exception_wrapper(std::current_exception(), e);
    } catch (...) {
        exception_wrapper wrapper;
        wrapper.ptr_ = std::current_exception();
        return wrapper;
    }
}

std::string exception_wrapper::what() const
{
    return object_ ? std::string(object_->what()) : std::string();
}

std::string exception_wrapper::class_name() const
{
    // Dereferencing makes typeid report the dynamic type, not std::exception.
    if (object_)
        return demangle(typeid(*object_));
    if (!ptr_)
        return {};
    try {
        std::rethrow_exception(ptr_);
    } catch (...) {
        // The type can be asked for only while the exception is being handled, hence the rethrow.
        const std::type_info* type = abi::__cxa_current_exception_type();
        return type ? demangle(*type) : std::string();
    }
}

void exception_wrapper::throw_exception() const
{
    if (!ptr_)
        throw std::logic_error("Empty exception_wrapper");
    std::rethrow_exception(ptr_);
}

} // namespace Futures
