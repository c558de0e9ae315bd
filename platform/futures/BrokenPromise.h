#pragma once

#include <stdexcept>

namespace Futures {

// The errors of the futures library. BrokenPromise reaches a future whose promise was destroyed
// unfulfilled, including a continuation that an executor destroyed without running it.
class BrokenPromise : public std::logic_error {
public:
    BrokenPromise();
    ~BrokenPromise() override;
};

// value(), result(), hasValue() or hasException() on a future that is not complete yet.
class FutureNotReady : public std::logic_error {
public:
    FutureNotReady();
    ~FutureNotReady() override;
};

// A use of a future without state: default-constructed, or already consumed by then*, get or via.
class FutureInvalid : public std::logic_error {
public:
    FutureInvalid();
    ~FutureInvalid() override;
};

// Promise::getFuture called a second time.
class FutureAlreadyRetrieved : public std::logic_error {
public:
    FutureAlreadyRetrieved();
    ~FutureAlreadyRetrieved() override;
};

// A second fulfilment of a promise.
class PromiseAlreadySatisfied : public std::logic_error {
public:
    PromiseAlreadySatisfied();
    ~PromiseAlreadySatisfied() override;
};

// A use of a promise that was moved from.
class PromiseInvalid : public std::logic_error {
public:
    PromiseInvalid();
    ~PromiseInvalid() override;
};

// Reading a Try that holds neither a value nor an exception, or the exception of a Try with none.
class UsingUninitializedTry : public std::logic_error {
public:
    UsingUninitializedTry();
    ~UsingUninitializedTry() override;
};

// get(timeout) ran out of time before the future completed.
class FutureTimeout : public std::runtime_error {
public:
    FutureTimeout();
    ~FutureTimeout() override;
};

} // namespace Futures
