#pragma once

#include <QByteArray>

#include <cstdint>
#include <tuple>

namespace Brisko {
class TypeRegistry;
}

namespace Korrin {

// What many attributes share: the name, the value type and the type registry of the document that
// reads the values. The attributes of one kind across a canvas's nodes point at one key
// (AttributeNameTable) instead of carrying the three each.
struct ServerAttributeKey
{
    QByteArray name;
    uint32_t typeId = 0;
    // The document's registry, kept for when the document is gone; null without a document.
    const Brisko::TypeRegistry* registry = nullptr;

    bool operator<(const ServerAttributeKey& other) const
    {
        return std::tie(typeId, registry, name) < std::tie(other.typeId, other.registry, other.name);
    }
};

} // namespace Korrin
