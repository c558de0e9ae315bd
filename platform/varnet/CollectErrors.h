#pragma once

#include "futures/Future.h"

#include <vector>

namespace Varnet {

// Waits for every future. No failure (or an empty list): success. One failure: that error unchanged.
// Several: std::runtime_error "Operation failed: " + the distinct what() texts of the standard
// exceptions among them, in future order, joined by ", "; "Operation failed" when none had a text.
Futures::Future<Futures::Unit> collectErrors(std::vector<Futures::Future<Futures::Unit>>&& futures);
Futures::Future<Futures::Unit> collectErrors(std::vector<Futures::Future<Futures::Unit>>& futures);

} // namespace Varnet
