#pragma once

#include "brisko/BundleCore.h"
#include "brisko/TypeRegistry.h"
#include "brisko/ValueTypeId.h"

#include <QByteArray>

#include <cstdint>
#include <memory>
#include <typeinfo>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

namespace Ostrel {
class Attribute;
}

namespace Korrin {

// What a type registry gives the attributes of one run-time class: the factories of its writer and of the
// reader of its type id, and that type id. Null factories where the registry has none that works.
struct AttributeCodec
{
    Brisko::TypeRegistry::SharedSerializerFactory serializer;
    Brisko::TypeRegistry::SharedDeserializerFactory deserializer;
    uint32_t typeId = Brisko::ValueTypeId::None;
    // The registry's entries this codec was made from, to tell when they have been replaced.
    Brisko::TypeRegistry::SharedSerializerFactory registeredSerializer;
    Brisko::TypeRegistry::SharedDeserializerFactory registeredDeserializer;

    bool isComplete() const { return serializer && deserializer && typeId != Brisko::ValueTypeId::None; }
};

// The codecs of a replica's attribute classes, so that watching a canvas's many attributes checks and binds
// the factories of its few classes once each. A codec outlives the registry entries it was made from: when
// they are replaced, later attributes of the class get a new codec and the monitors holding the old one keep
// it. Main thread only.
class AttributeCodecs
{
public:
    // The codec of the attribute's class under the registry's current entries.
    const AttributeCodec& codecOf(const Brisko::TypeRegistry& registry, Ostrel::Attribute& attribute);
    // Whether the codec writes the attribute's effective value as these bytes. The value is written into
    // one buffer kept for every comparison, so that comparing allocates nothing once the buffer has grown.
    bool writesValue(const AttributeCodec& codec, const Ostrel::Attribute& attribute, const QByteArray& bytes);

private:
    // By the class's type_info object, found by its address without hashing the class's name; a class
    // with a second such object (from another library) gets its own entry, an equal codec.
    boost::unordered_flat_map<const std::type_info*, const AttributeCodec*> m_current;
    std::vector<std::unique_ptr<const AttributeCodec>> m_all;
    Brisko::BundleCore m_compared;
};

} // namespace Korrin
