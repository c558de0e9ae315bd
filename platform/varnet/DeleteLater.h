#pragma once

#include "varnet/MainThread.h"

#include <memory>
#include <utility>

namespace Varnet {

// Moves the caller's reference into a lowest-priority task of the main-thread executor, so the
// object dies on the main thread if that was its last reference. The caller's pointer is left
// empty. A task discarded unrun releases the reference where it is discarded.
template <class T>
void deleteLaterInMainThread(std::shared_ptr<T>& pointer)
{
    mainThread()->addWithPriority([ref = std::move(pointer)]() mutable { ref.reset(); }, -128);
}

template <class T>
void deleteLaterInMainThread(std::shared_ptr<T>&& pointer)
{
    deleteLaterInMainThread(pointer);
}

} // namespace Varnet
