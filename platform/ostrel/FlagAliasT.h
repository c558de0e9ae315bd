#pragma once

#include "ostrel/FlagAlias.h"

namespace Ostrel {

template <typename E>
class AttributeFlagsT;

// The alias attribute of a flag-set attribute over the flag enumeration E.
template <typename E>
class FlagAliasT : public FlagAlias {
public:
    // Built while the master is still being constructed, hence the untyped master argument.
    FlagAliasT(AttributeFlags* master, const FlagNames::Alias& alias) : FlagAlias(master, alias) {}

    AttributeFlagsT<E>* master() const { return static_cast<AttributeFlagsT<E>*>(masterAttribute()); }
};

} // namespace Ostrel
