#pragma once

#include "core/DocumentStateNames.h"
#include "core/DocumentState.h"

#include "ostrel/AttributeT.h"
#include "ostrel/EnumNames.h"

// The document state attribute reads and writes the state names "active_autosave", "disabled_autosave",
// "archived" and "invalidated".
template <>
struct Ostrel::EnumNamesOf<Korrin::DocumentState>
{
    static const Ostrel::EnumNames& names() { return Korrin::documentStateEnumNames(); }
};

namespace Korrin {

using DocumentStateAttribute = Ostrel::AttributeT<DocumentState>;

} // namespace Korrin
