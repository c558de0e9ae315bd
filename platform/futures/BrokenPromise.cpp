/*
 * Gives each futures error its fixed what() text. Each destructor is the class's only declared
 * virtual function, so defining it here keeps the vtable and type information in this one object
 * file instead of in every user.
 */
#include "futures/BrokenPromise.h"

namespace Futures {

BrokenPromise::BrokenPromise() : std::logic_error("Broken promise") {}
BrokenPromise::~BrokenPromise() = default;

FutureNotReady::FutureNotReady() : std::logic_error("Future not ready") {}
FutureNotReady::~FutureNotReady() = default;

FutureInvalid::FutureInvalid() : std::logic_error("Future invalid") {}
FutureInvalid::~FutureInvalid() = default;

FutureAlreadyRetrieved::FutureAlreadyRetrieved() : std::logic_error("Future already retrieved") {}
FutureAlreadyRetrieved::~FutureAlreadyRetrieved() = default;

PromiseAlreadySatisfied::PromiseAlreadySatisfied() : std::logic_error("Promise already satisfied") {}
PromiseAlreadySatisfied::~PromiseAlreadySatisfied() = default;

PromiseInvalid::PromiseInvalid() : std::logic_error("Promise invalid") {}
PromiseInvalid::~PromiseInvalid() = default;

UsingUninitializedTry::UsingUninitializedTry() : std::logic_error("Using uninitialized try") {}
UsingUninitializedTry::~UsingUninitializedTry() = default;

// Derives from std::runtime_error, so a handler for std::logic_error, which takes the errors
// above, lets a time-out pass.
FutureTimeout::FutureTimeout() : std::runtime_error("Timed out") {}
FutureTimeout::~FutureTimeout() = default;

} // namespace Futures
