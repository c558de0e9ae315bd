#include "ferrow/MemChecker.h"

#include <mutex>

namespace Ferrow {

namespace {

std::mutex& lock()
{
    static std::mutex m;
    return m;
}

std::weak_ptr<MemChecker>& current()
{
    static std::weak_ptr<MemChecker> checker;
    return checker;
}

} // namespace

std::shared_ptr<MemChecker> MemChecker::instance()
{
    std::lock_guard<std::mutex> guard(lock());
    std::shared_ptr<MemChecker> checker = current().lock();
    if (!checker) {
        checker.reset(new MemChecker());
        current() = checker;
    }
    return checker;
}

long MemChecker::handles()
{
    std::lock_guard<std::mutex> guard(lock());
    return current().use_count();
}

} // namespace Ferrow
