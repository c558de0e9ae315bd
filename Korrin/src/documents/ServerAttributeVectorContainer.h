#pragma once

#include "documents/ServerAttribute.h"

#include "brisko/TypeRegistry.h"

#include <QByteArray>
#include <QVariant>

#include <cstdint>

namespace Korrin {

// An attribute holding an array of fixed-size elements of one value type, stored one after the
// other. The element size comes from the type registry; a change whose bytes do not fit it, or
// whose index lies outside the array, is refused and leaves no trace.
class ServerAttributeVectorContainer : public ServerAttribute
{
public:
    ServerAttributeVectorContainer(ServerDocument* document, const QByteArray& name, uint32_t typeId);
    // Throws std::invalid_argument when the bytes are not count whole elements.
    ServerAttributeVectorContainer(ServerDocument* document, const QByteArray& name, const QByteArray& elements,
                                   uint32_t count, uint32_t typeId);

    ServerAttributeVectorContainer* asVectorContainerAttribute() override { return this; }

    const QByteArray& elements() const { return m_elements; }
    uint32_t count() const { return m_count; }
    // The size of one element in bytes; 0 when the registry does not know the element type.
    uint32_t elementSize() const { return m_elementSize; }
    uint32_t elementTypeId() const { return typeId() & 0xFFFFFF; }

    // The element's bytes, or empty for an index at or beyond count.
    QByteArray at(uint32_t index) const;
    // The element decoded, or an invalid variant.
    QVariant elementAsVariant(uint32_t index) const;

    // Each returns whether the change was applied. Insert takes an index up to count.
    bool setValues(const QByteArray& elements, uint32_t count, uint32_t clientId);
    bool elementInsert(uint32_t index, const QByteArray& element, uint32_t clientId);
    bool elementChange(uint32_t index, const QByteArray& element, uint32_t clientId);
    bool elementErase(uint32_t index, uint32_t clientId);

    // Whether bytes hold exactly count whole elements of this attribute's type.
    bool fits(const QByteArray& elements, uint32_t count) const;

protected:
    void documentChanged() override;
    ValueChange checkValueChange(const ServerDocumentChange& change, uint32_t clientId) const override;
    void applyValueChange(const ServerDocumentChange& change) override;

private:
    QByteArray m_elements;
    uint32_t m_count = 0;
    uint32_t m_elementSize = 0;
    Brisko::TypeRegistry::VariantReader m_elementDeserializer;
};

} // namespace Korrin
