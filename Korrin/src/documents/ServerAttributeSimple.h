#pragma once

#include "documents/ServerAttribute.h"

#include "brisko/TypeRegistry.h"
#include "ostrel/AttributeT.h"

#include <QByteArray>
#include <QVariant>

#include <cstdint>
#include <memory>
#include <optional>

namespace Ostrel {
class Attribute;
}

namespace Korrin {

// An attribute holding one value as the bytes its type's serialiser writes. Values pass between
// clients and storage undecoded; the server decodes one only where it needs the value itself.
class ServerAttributeSimple : public ServerAttribute
{
public:
    ServerAttributeSimple(ServerDocument* document, const QByteArray& name, uint32_t typeId);
    ServerAttributeSimple(ServerDocument* document, const QByteArray& name, const QByteArray& value, uint32_t typeId);
    ~ServerAttributeSimple() override;

    ServerAttributeSimple* asSimpleAttribute() override { return this; }

    const QByteArray& serializedValue() const { return m_value; }
    // Changes the value through the document's change path on behalf of clientId and the
    // document's acting connection: an equal value changes nothing (true); a lock of another
    // client refuses it (false); otherwise operators, the document and the storage hear of it.
    virtual bool setSerializedValue(const QByteArray& value, uint32_t clientId);

    // The value decoded by the type's variant reader; invalid (with an error) without one.
    QVariant asVariant() const;
    // Whether the bytes decode as this attribute's type.
    bool isValid(const QByteArray& value) const;
    bool isValid() const { return isValid(m_value); }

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
    ValueChange checkValueChange(const ServerDocumentChange& change, uint32_t clientId) const override;
    // Sets the value and tells the attribute's operators.
    void applyValueChange(const ServerDocumentChange& change) override;

private:
    // The reader of the value's type, looked up when a value is decoded (rarely): one pointer per
    // attribute where a reader of its own would take four.
    Brisko::TypeRegistry::VariantReader deserializer() const;

    QByteArray m_value;
};

} // namespace Korrin
