#pragma once

#include "ostrel/AttributeFlags.h"
#include "ostrel/AttributeT.h"
#include "ostrel/FlagAliasT.h"

#include "ferrow/FlagsT.h"

#include <memory>

namespace Ostrel {

// A flag-set attribute over the flag enumeration E, named through the given table.
template <typename E>
class AttributeFlagsT : public AttributeFlags {
public:
    using Flags = Ferrow::FlagsT<E, unsigned int>;

    AttributeFlagsT(Node* host, QByteArray name, const FlagNames* names = nullptr)
        : AttributeFlags(host, std::move(name), names, &makeAlias)
    {
    }

    Flags flags(Layer layer = CURRENT_VALUE) const { return Flags(static_cast<unsigned int>(asInt(nullptr, layer))); }
    void setFlags(Flags flags, Layer layer = EXPLICIT) { setValue(flags.value(), layer); }
    using AttributeFlags::setValue;

    FlagAliasT<E>* alias(size_t index) const { return static_cast<FlagAliasT<E>*>(aliases()[index].get()); }

private:
    static std::unique_ptr<FlagAlias> makeAlias(AttributeFlags* master, const FlagNames::Alias& alias)
    {
        return std::make_unique<FlagAliasT<E>>(master, alias);
    }
};

// The typed attribute over a flag set is the flag-set attribute.
template <typename E>
class AttributeT<Ferrow::FlagsT<E, unsigned int>, void> : public AttributeFlagsT<E> {
public:
    using AttributeFlagsT<E>::AttributeFlagsT;
};

} // namespace Ostrel
