#pragma once

#include "futures/Future.h"

#include <exception>
#include <string>

namespace TestSupport {

// The text of the error a completed future failed with, or "no failure" when it holds a value.
template <typename T>
std::string failureText(Futures::Future<T>& future)
{
    try {
        future.value();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no failure";
}

} // namespace TestSupport
