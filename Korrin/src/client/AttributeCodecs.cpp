#include "client/AttributeCodecs.h"

#include "brisko/BundleWriterCore.h"
#include "ostrel/Attribute.h"

#include <typeinfo>
#include <utility>

namespace Korrin {

namespace {

// The largest compared value whose buffer is kept for the next comparison.
constexpr uint32_t kKeptComparisonBytes = 64 * 1024;

} // namespace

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

bool AttributeCodecs::writesValue(const AttributeCodec& codec, const Ostrel::Attribute& attribute,
                                  const QByteArray& bytes)
{
    m_compared.clear();
    Brisko::BundleWriterCore writer(m_compared);
    uint32_t typeId = 0;
    uint32_t extra = 0;
    (*codec.serializer)(&attribute, typeId, extra)(writer);
    const bool equal = m_compared.bytes() == bytes;
    // A rare large value does not keep its buffer for the replica's lifetime.
    if (m_compared.size() > kKeptComparisonBytes)
        m_compared = Brisko::BundleCore();
    return equal;
}

} // namespace Korrin
