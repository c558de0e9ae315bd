#pragma once

#include "documents/ServerAttribute.h"

#include "brisko/TypeRegistry.h"
#include "ostrel/AttributeT.h"

#include <QByteArray>
#include <QVariant>

#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <span>

namespace Ostrel {
class Attribute;
}

namespace Korrin {

// An attribute holding one value as the bytes its type's serialiser writes. Values pass between
// clients and storage undecoded; the server decodes one only where it needs the value itself.
// A value of up to eight bytes (a number, a bool, a point, a size) is kept in the attribute itself,
// a longer one in a byte array of its own. An attribute made by create with a longer value has room for
// it in itself as well (a colour, a short text), so that the value costs no allocation of its own.
class ServerAttributeSimple : public ServerAttribute
{
public:
    ServerAttributeSimple(ServerDocument* document, const QByteArray& name, uint32_t typeId);
    ServerAttributeSimple(ServerDocument* document, const QByteArray& name, const QByteArray& value, uint32_t typeId);
    ~ServerAttributeSimple() override;

    // A new attribute holding the value, with room in itself for a value of its size unless the value's bytes
    // are shared with another holder (those stay shared): a later value that does not fit goes to a byte array,
    // as for any simple attribute.
    static std::shared_ptr<ServerAttributeSimple> create(ServerDocument* document, const QByteArray& name,
                                                         const QByteArray& value, uint32_t typeId);

    ServerAttributeSimple* asSimpleAttribute() override { return this; }

    // The value's bytes; one held in place is copied into a new byte array.
    QByteArray serializedValue() const;
    // Whether the value's bytes are these, without copying them.
    bool hasSerializedValue(const QByteArray& value) const;
    // Whether the value is these bytes, as cheaply as the value is held: compared in place for a value kept in
    // the attribute itself, and for one in a byte array only whether it is that array's buffer.
    bool holdsValue(const QByteArray& value) const;
    // Changes the value through the document's change path on behalf of clientId and the
    // document's acting connection: an equal value changes nothing (true); a lock of another
    // client refuses it (false); otherwise operators, the document and the storage hear of it.
    virtual bool setSerializedValue(const QByteArray& value, uint32_t clientId);

    // The value decoded by the type's variant reader; invalid (with an error) without one.
    QVariant asVariant() const;
    // Whether the bytes decode as this attribute's type.
    bool isValid(const QByteArray& value) const;
    bool isValid() const { return isValid(serializedValue()); }

    // Decodes the value into a platform attribute; throws when the registry cannot read the type
    // into it or the bytes are short.
    void valueToAttr(Ostrel::Attribute& target) const;
    // Serialises the platform attribute as the new value on behalf of clientId. Throws
    // std::invalid_argument "... # wrong attribute type" when its type id differs.
    void setValueFromAttr(const Ostrel::Attribute& source, uint32_t clientId);

    // A new attribute holding the platform attribute's value and type id; throws when the
    // registry has no serialiser for it.
    static std::shared_ptr<ServerAttributeSimple> createAttr(ServerDocument* document, const QByteArray& name,
                                                             const Ostrel::Attribute& source);
    template <typename T>
    static std::shared_ptr<ServerAttributeSimple> createT(ServerDocument* document, const QByteArray& name,
                                                          const T& value)
    {
        Ostrel::AttributeT<T> source(nullptr, name);
        source.setValue(value, Ostrel::Attribute::EXPLICIT);
        return createAttr(document, name, source);
    }

    // The decoded value, empty while there is none.
    template <typename T>
    std::optional<T> value() const
    {
        if (!hasValue())
            return std::nullopt;
        Ostrel::AttributeT<T> target(nullptr, name());
        valueToAttr(target);
        return target.value(Ostrel::Attribute::EXPLICIT);
    }

protected:
    // Sets the bytes: in place when they fit, else in the byte array.
    void storeValue(const QByteArray& value);
    // The bytes beyond the first eight that a value may take in the attribute itself; none unless made by create.
    virtual std::span<char> extraRoom() const { return {}; }

    ValueChange checkValueChange(const ServerDocumentChange& change, uint32_t clientId) const override;
    // Sets the value and tells the attribute's operators.
    void applyValueChange(const ServerDocumentChange& change) override;

private:
    // The reader of the value's type, looked up when a value is decoded (rarely): one pointer per
    // attribute where a reader of its own would take four.
    Brisko::TypeRegistry::VariantReader deserializer() const;

    bool inPlace() const { return kindByte() != kInArray; }
    QByteArray& array() { return *std::launder(reinterpret_cast<QByteArray*>(m_value)); }
    const QByteArray& array() const { return *std::launder(reinterpret_cast<const QByteArray*>(m_value)); }

    // The kind byte holds the size of a value in place, or kInArray; an empty value stays in the (empty)
    // array, so that a null value keeps reading as null. A value in place longer than eight bytes starts in
    // m_value and goes on in the extra room.
    static constexpr uint8_t kInArray = 0xFF;
    static constexpr int kInPlaceBytes = int(sizeof(QByteArray));
    static_assert(kInPlaceBytes == 8);

    // The value's bytes when in place (its first eight), else a QByteArray made here.
    alignas(QByteArray) char m_value[sizeof(QByteArray)];
};

} // namespace Korrin
