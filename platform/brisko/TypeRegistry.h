#pragma once

#include "brisko/BundleReaderCore.h"
#include "brisko/BundleWriterCore.h"
#include "brisko/ValueTypeId.h"
#include "ostrel/Attribute.h"

#include <QByteArray>
#include <QVariant>

#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>
#include <typeindex>
#include <unordered_map>

namespace Brisko {

// The attribute value bytes this registry reads and writes (value format 1). Values carry no header, so a
// form never changes in place: a new form gets a new type id.
inline constexpr uint32_t kValueFormatVersion = 1;

// Attribute value serialisers by numeric type id (ValueTypeId names the built-in ones). A default-constructed
// registry knows the built-in value types: bool, colour, float, int, long, unsigned long and time stamp, text,
// unsigned int and every enumeration attribute, and the variant forms of every built-in id. Copyable; not
// thread-safe while it is being changed.
class TypeRegistry
{
public:
    // Writes the bound attribute's effective value.
    using Writer = std::function<void(BundleWriterCore&)>;
    // Reads one value into the bound attribute on EXPLICIT; throws std::out_of_range on short input and
    // leaves trailing bytes unread.
    using Reader = std::function<void(BundleReaderCore&)>;
    using VariantWriter = std::function<void(BundleWriterCore&, const QVariant&)>;
    using VariantReader = std::function<QVariant(BundleReaderCore&)>;
    // Given an attribute of the registered class: sets the type id and the extra value, returns its writer.
    using SerializerFactory = std::function<Writer(const Ostrel::Attribute*, uint32_t& typeId, uint32_t& extra)>;
    // Given an attribute: its reader, or an empty function when the attribute cannot take this type id.
    using DeserializerFactory = std::function<Reader(Ostrel::Attribute*)>;
    using Creator = std::function<std::unique_ptr<Ostrel::Attribute>()>;
    // The registered factories, shared by everyone who holds them: a later registration replaces the
    // registry's entry and leaves the held one as it was.
    using SharedSerializerFactory = std::shared_ptr<const SerializerFactory>;
    using SharedDeserializerFactory = std::shared_ptr<const DeserializerFactory>;

    struct Serializer
    {
        Writer write;
        uint32_t typeId = ValueTypeId::None;
        uint32_t extra = 0;
        explicit operator bool() const { return write && typeId != ValueTypeId::None; }
    };

    TypeRegistry();

    // The writer and type id for the attribute's class (its exact run-time type; enumeration attributes
    // fall back to UInt32). Empty with type id None when the class is unknown or attribute is null.
    Serializer createSerializer(const Ostrel::Attribute* attribute) const;
    // A reader of values of typeId into attribute; empty when the id is unknown or the attribute cannot
    // take that byte form. Accepted cross-reads: Int32 and UInt32 (32-bit integers, enumerations), Int64
    // and UInt64 (64-bit integers, time stamps), ColorPMA into a colour (un-premultiplied).
    Reader createDeserializer(uint32_t typeId, Ostrel::Attribute* attribute) const;
    // The factories behind createSerializer (for the attribute's class) and createDeserializer (for
    // typeId), to bind to an attribute when needed instead of keeping a bound copy; null where those
    // return empty for every attribute.
    SharedSerializerFactory serializerFactory(const Ostrel::Attribute* attribute) const;
    SharedDeserializerFactory deserializerFactory(uint32_t typeId) const;
    // A new attribute of the class that creates values of typeId, with no host and an empty name; null
    // when the id has no creator.
    std::unique_ptr<Ostrel::Attribute> createAttribute(uint32_t typeId) const;
    // The extra value registered with typeId (0 when none).
    uint32_t extra(uint32_t typeId) const;

    VariantReader createVariantDeserializer(uint32_t typeId) const;
    VariantWriter createVariantSerializer(uint32_t typeId) const;
    // Whether value holds a value of typeId that its variant reader reads. The built-in forms are
    // checked in place, without building the value; a reader set later is run instead.
    bool decodes(uint32_t typeId, const QByteArray& value) const;
    // A later registration for the same id replaces the earlier one.
    void setVariantDeserializer(uint32_t typeId, VariantReader reader);
    void setVariantSerializer(uint32_t typeId, VariantWriter writer);

    // Registers the attribute class T under typeId: the deserializer factory, a creator of T (when T is
    // constructible from a host and a name) and extra under the id, the serializer factory under the class.
    // A later registration replaces the earlier entries.
    template <typename T>
    void registerCustomType(uint32_t typeId, SerializerFactory serializerFactory,
                            DeserializerFactory deserializerFactory, uint32_t extra)
    {
        static_assert(std::is_base_of_v<Ostrel::Attribute, T>, "registered types are attributes");
        Creator creator;
        if constexpr (std::is_constructible_v<T, Ostrel::Node*, QByteArray>)
            creator = [] { return std::unique_ptr<Ostrel::Attribute>(new T(nullptr, QByteArray())); };
        registerType(std::type_index(typeid(T)), typeId, std::move(serializerFactory),
                     std::move(deserializerFactory), std::move(creator), extra);
    }

    // Replaces the serializer factory of class To by that of its base class From (To keeps the form of
    // its base); nothing when From is not registered. From's factory casts to From, hence the constraint.
    template <typename From, typename To>
    void copySerializer()
    {
        static_assert(std::is_base_of_v<From, To>, "a serializer is copied from a base class to a subclass");
        copySerializer(std::type_index(typeid(From)), std::type_index(typeid(To)));
    }

private:
    struct IdEntry
    {
        SharedDeserializerFactory deserializer;
        Creator creator;
        uint32_t extra = 0;
    };

    void registerType(std::type_index type, uint32_t typeId, SerializerFactory serializer,
                      DeserializerFactory deserializer, Creator creator, uint32_t extra);
    void copySerializer(std::type_index from, std::type_index to);
    void registerBuiltins();
    // The data model's colour, 2-vector, location and size classes.
    void registerDataModelPairs();
    void registerVariants();

    std::unordered_map<std::type_index, SharedSerializerFactory> m_serializers;
    std::unordered_map<uint32_t, IdEntry> m_ids;
    std::unordered_map<uint32_t, VariantReader> m_variantReaders;
    // Moves past one value of the id's built-in form, throwing where its variant reader would.
    using VariantSkipper = void (*)(BundleReaderCore&);
    std::unordered_map<uint32_t, VariantSkipper> m_variantSkippers;
    std::unordered_map<uint32_t, VariantWriter> m_variantWriters;
};

} // namespace Brisko
