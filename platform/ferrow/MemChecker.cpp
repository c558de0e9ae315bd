/*
 * Hands every caller the same checker while a handle lives, through a weak pointer behind one
 * mutex; a later call makes a new one.
 */
#include "ferrow/MemChecker.h"

#include "locking/Mutex.h"
#include "locking/ScopedLock.h"


namespace Ferrow {

namespace {

Locking::Mutex& lock()
{
    static Locking::Mutex m;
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
    Locking::ScopedLock guard(lock());
    std::shared_ptr<MemChecker> checker = current().lock();
    if (!checker) {
        // The constructor is private, so std::make_shared could not call it.
        checker.reset(new MemChecker());
        current() = checker;
    }
    return checker;
}

long MemChecker::handles()
{
    Locking::ScopedLock guard(lock());
    return current().use_count();
}

} // namespace Ferrow
