#pragma once

#include "ostrel/Attribute.h"

namespace Quillon {

// The copy rule of one attribute: when the source holds a value on the user layer, the target's user
// layer takes the source's current value; otherwise the target keeps what it has on every layer. A tuple
// counts as set when either component is, and is assigned whole (one change notification).
template <typename A>
void copyAttributeIfDefinedOnUserLayer(A& target, const A& source)
{
    if (!source.isValueDefinedOnLayer(Ostrel::Attribute::EXPLICIT))
        return;
    if constexpr (requires { target.setValue(source.value(Ostrel::Attribute::CURRENT_VALUE), Ostrel::Attribute::EXPLICIT); })
        target.setValue(source.value(Ostrel::Attribute::CURRENT_VALUE), Ostrel::Attribute::EXPLICIT);
    else
        target = source.value();
}

} // namespace Quillon
