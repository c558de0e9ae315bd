#pragma once

#include <chrono>
#include <functional>

namespace TestSupport {

// Processes the calling thread's Qt events until the condition holds; false when the time-out
// passes first. Also serves threads without queued events: it then checks the condition in a loop.
bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(20));

} // namespace TestSupport
