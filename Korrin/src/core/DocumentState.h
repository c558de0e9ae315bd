#pragma once

#include <cstdint>

namespace Korrin {

// Lifecycle state of a stored document; the names are "active_autosave", "disabled_autosave",
// "archived" and "invalidated" (core/DocumentStateNames.h converts them). Declared without its values
// in core/DocumentStateFwd.h; a value-initialised state is ActiveAutosave.
enum DocumentState : int32_t {
    ActiveAutosave = 0,
    DisabledAutosave = 1,
    Archived = 2,
    Invalidated = 3,
};

} // namespace Korrin
