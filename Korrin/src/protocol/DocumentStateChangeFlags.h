#pragma once

#include <cstdint>

namespace Korrin {

// What a change of state back to "active_autosave" does with the document's in-memory content;
// other state changes ignore it.
enum DocumentStateChangeFlags : int32_t {
    NoStateChangeFlags = 0,
    KeepChanges = 1,    // write the in-memory content to storage
    DiscardChanges = 2, // reload the content from storage
};

} // namespace Korrin
