#include "client/AttributeCodecs.h"

#include "ostrel/Attribute.h"

#include <typeinfo>
#include <utility>

namespace Korrin {

const AttributeCodec& AttributeCodecs::codecOf(const Brisko::TypeRegistry& registry, Ostrel::Attribute& attribute)
{
    Brisko::TypeRegistry::SharedSerializerFactory serializer = registry.serializerFactory(&attribute);
    const AttributeCodec*& current = m_current[&typeid(attribute)];
    if (current && current->registeredSerializer == serializer
        && (current->typeId == Brisko::ValueTypeId::None
            || current->registeredDeserializer == registry.deserializerFactory(current->typeId)))
        return *current;

    // The registry answers by the attribute's exact class, so one attribute stands for all of its class.
    auto codec = std::make_unique<AttributeCodec>();
    codec->registeredSerializer = serializer;
    if (serializer) {
        uint32_t extra = 0;
        if ((*serializer)(&attribute, codec->typeId, extra))
            codec->serializer = std::move(serializer);
    }
    if (codec->typeId != Brisko::ValueTypeId::None) {
        codec->registeredDeserializer = registry.deserializerFactory(codec->typeId);
        if (codec->registeredDeserializer && (*codec->registeredDeserializer)(&attribute))
            codec->deserializer = codec->registeredDeserializer;
    }
    current = codec.get();
    m_all.push_back(std::move(codec));
    return *current;
}

} // namespace Korrin
