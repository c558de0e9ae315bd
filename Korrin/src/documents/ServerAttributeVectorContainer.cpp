#include "documents/ServerAttributeVectorContainer.h"

#include "documents/ServerDocument.h"
#include "documents/ServerNode.h"
#include "documents/DocumentStorage.h"

#include "brisko/BundleCore.h"
#include "brisko/BundleReaderCore.h"

#include <stdexcept>

namespace Korrin {

namespace {

// The bytes one element takes: what the element type's reader consumes of a zero-filled buffer.
uint32_t measureElementSize(const Brisko::TypeRegistry::VariantReader& reader)
{
    if (!reader)
        return 0;
    try {
        const Brisko::BundleCore zeros(QByteArray(64, '\0'));
        Brisko::BundleReaderCore bundleReader(zeros);
        reader(bundleReader);
        return bundleReader.offset();
    } catch (const std::exception&) {
        return 0;
    }
}

} // namespace

ServerAttributeVectorContainer::ServerAttributeVectorContainer(ServerDocument* document, const QByteArray& name,
                                                               uint32_t typeId)
    : ServerAttribute(document, name, typeId)
{
    documentChanged();
}

ServerAttributeVectorContainer::ServerAttributeVectorContainer(ServerDocument* document, const QByteArray& name,
                                                               const QByteArray& elements, uint32_t count,
                                                               uint32_t typeId)
    : ServerAttributeVectorContainer(document, name, typeId)
{
    if (!fits(elements, count))
        throw std::invalid_argument("ServerAttributeVectorContainer # " + name.toStdString()
                                    + ": element bytes do not match the element count");
    m_elements = elements;
    m_count = count;
    markHasValue();
}

void ServerAttributeVectorContainer::documentChanged()
{
    const std::shared_ptr<ServerDocument> doc = document();
    m_elementDeserializer = doc ? doc->typeRegistry().createVariantDeserializer(elementTypeId())
                                : Brisko::TypeRegistry::VariantReader();
    m_elementSize = measureElementSize(m_elementDeserializer);
}

bool ServerAttributeVectorContainer::fits(const QByteArray& elements, uint32_t count) const
{
    if (count == 0)
        return elements.isEmpty();
    return m_elementSize != 0 && uint64_t(elements.size()) == uint64_t(count) * m_elementSize;
}

QByteArray ServerAttributeVectorContainer::at(uint32_t index) const
{
    if (index >= m_count)
        return QByteArray();
    return m_elements.mid(int(index * m_elementSize), int(m_elementSize));
}

QVariant ServerAttributeVectorContainer::elementAsVariant(uint32_t index) const
{
    if (!m_elementDeserializer || index >= m_count)
        return QVariant();
    const Brisko::BundleCore bundle(m_elements);
    Brisko::BundleReaderCore reader(bundle);
    const uint32_t offset = (index * m_elementSize + 3) & ~3u;
    reader.read(offset);
    return m_elementDeserializer(reader);
}

bool ServerAttributeVectorContainer::setValues(const QByteArray& elements, uint32_t count, uint32_t clientId)
{
    if (isLockedAgainst(clientId) || !fits(elements, count))
        return false;
    m_elements = elements;
    m_count = count;
    markHasValue();
    if (const std::shared_ptr<ServerNode> node = attachedParent()) {
        const auto self = std::static_pointer_cast<ServerAttributeVectorContainer>(shared_from_this());
        if (const std::shared_ptr<ServerDocument> doc = document())
            doc->attributeVectorChanged(self);
        if (const std::shared_ptr<DocumentStorage> storage = node->persistentStorage())
            storage->setAttributeVector(this);
    }
    return true;
}

bool ServerAttributeVectorContainer::elementInsert(uint32_t index, const QByteArray& element, uint32_t clientId)
{
    if (isLockedAgainst(clientId) || index > m_count || !fits(element, 1))
        return false;
    m_elements.insert(int(index * m_elementSize), element);
    ++m_count;
    markHasValue();
    if (const std::shared_ptr<ServerNode> node = attachedParent()) {
        const auto self = std::static_pointer_cast<ServerAttributeVectorContainer>(shared_from_this());
        if (const std::shared_ptr<ServerDocument> doc = document())
            doc->attributeVectorElementInserted(self, index);
        if (const std::shared_ptr<DocumentStorage> storage = node->persistentStorage())
            storage->attributeVectorElementInsert(this, index);
    }
    return true;
}

bool ServerAttributeVectorContainer::elementChange(uint32_t index, const QByteArray& element, uint32_t clientId)
{
    if (isLockedAgainst(clientId) || index >= m_count || !fits(element, 1))
        return false;
    m_elements.replace(int(index * m_elementSize), int(m_elementSize), element);
    if (const std::shared_ptr<ServerNode> node = attachedParent()) {
        const auto self = std::static_pointer_cast<ServerAttributeVectorContainer>(shared_from_this());
        if (const std::shared_ptr<ServerDocument> doc = document())
            doc->attributeVectorElementChanged(self, index);
        if (const std::shared_ptr<DocumentStorage> storage = node->persistentStorage())
            storage->attributeVectorElementChange(this, index);
    }
    return true;
}

bool ServerAttributeVectorContainer::elementErase(uint32_t index, uint32_t clientId)
{
    if (isLockedAgainst(clientId) || index >= m_count)
        return false;
    const std::shared_ptr<ServerNode> node = attachedParent();
    if (node) {
        if (const std::shared_ptr<DocumentStorage> storage = node->persistentStorage())
            storage->attributeVectorElementErase(this, index);
    }
    m_elements.remove(int(index * m_elementSize), int(m_elementSize));
    --m_count;
    if (node) {
        if (const std::shared_ptr<ServerDocument> doc = document())
            doc->attributeVectorElementErased(
                std::static_pointer_cast<ServerAttributeVectorContainer>(shared_from_this()), index);
    }
    return true;
}

} // namespace Korrin
