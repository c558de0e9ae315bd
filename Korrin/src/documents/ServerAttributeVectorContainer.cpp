/*
 * Keeps an array of equally sized elements as one run of bytes and edits it by offset, an
 * element's offset being its index times the element size. That size is measured by running the
 * element type's reader once, and it is taken again whenever the document changes. The public
 * setters only describe a change and send it through the document; checkValueChange then judges it
 * against the lock, the count and the size, and applyValueChange edits the bytes relying on that
 * check.
 */
#include "documents/ServerAttributeVectorContainer.h"

#include "documents/ServerDocument.h"
#include "documents/DocumentStorage.h"
#include "documents/ServerDocumentChange.h"
#include "documents/ServerNode.h"

#include "brisko/BundleCore.h"
#include "brisko/BundleReaderCore.h"

#include <stdexcept>

namespace Korrin {

namespace {

// The bytes one element takes: what the element type's reader consumes of a zero-filled buffer.
uint32_t measureElementSize(const Brisko::TypeRegistry::VariantReader& reader)
{
    // A size of 0 stands for an unknown element type, and fits then refuses every array that is
    // not empty.
    if (!reader)
        return 0;
    try {
        const Brisko::BundleCore zeros(QByteArray(64, '\0'));
        Brisko::BundleReaderCore bundleReader(zeros);
        reader(bundleReader);
        return bundleReader.offset();
    } catch (const std::exception&) {
        // A reader that fails on the zeros leaves the size unknown and does not stop the attribute
        // from being made.
        return 0;
    }
}

} // namespace

ServerAttributeVectorContainer::ServerAttributeVectorContainer(ServerDocument* document, const QByteArray& name,
                                                               uint32_t typeId)
    : ServerAttribute(document, name, typeId)
{
    // Called from a constructor, this runs this class's own version. The other constructor depends
    // on it, since fits needs the element size.
    documentChanged();
}

ServerAttributeVectorContainer::ServerAttributeVectorContainer(ServerDocument* document, const QByteArray& name,
                                                               const QByteArray& elements, uint32_t count,
                                                               uint32_t typeId)
    : ServerAttributeVectorContainer(document, name, typeId)
{
    // Checked before any member is set; this path has no checkValueChange in front of it.
    if (!fits(elements, count))
        throw std::invalid_argument("ServerAttributeVectorContainer # " + name.toStdString()
                                    + ": element bytes do not match the element count");
    m_elements = elements;
    m_count = count;
    markHasValue();
}

void ServerAttributeVectorContainer::documentChanged()
{
    // Reader and size are renewed together, as both belong to the registry of the current
    // document. Without a document the reader is empty and the size 0.
    const std::shared_ptr<ServerDocument> doc = document();
    m_elementDeserializer = doc ? doc->typeRegistry().createVariantDeserializer(elementTypeId())
                                : Brisko::TypeRegistry::VariantReader();
    m_elementSize = measureElementSize(m_elementDeserializer);
}

bool ServerAttributeVectorContainer::fits(const QByteArray& elements, uint32_t count) const
{
    // An empty array fits even when the element size is unknown.
    if (count == 0)
        return elements.isEmpty();
    // Multiplied in 64 bits, because in 32 bits a count of 0x40000000 with 4-byte elements would
    // wrap to 0 and match no bytes at all.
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
    // The reader is moved past the earlier elements, to an offset rounded up to a multiple of
    // four: element 2 of 12-byte elements starts at 24, which the rounding leaves as it is.
    const uint32_t offset = (index * m_elementSize + 3) & ~3u;
    reader.read(offset);
    return m_elementDeserializer(reader);
}

bool ServerAttributeVectorContainer::setValues(const QByteArray& elements, uint32_t count, uint32_t clientId)
{
    return applyThroughDocument(ServerDocumentChange::vectorValues(owner(), elements, count), clientId);
}

bool ServerAttributeVectorContainer::elementInsert(uint32_t index, const QByteArray& element, uint32_t clientId)
{
    return applyThroughDocument(
        ServerDocumentChange::element(ServerDocumentChange::Kind::ElementInsert, owner(), index, element),
        clientId);
}

bool ServerAttributeVectorContainer::elementChange(uint32_t index, const QByteArray& element, uint32_t clientId)
{
    return applyThroughDocument(
        ServerDocumentChange::element(ServerDocumentChange::Kind::ElementChange, owner(), index, element),
        clientId);
}

bool ServerAttributeVectorContainer::elementErase(uint32_t index, uint32_t clientId)
{
    return applyThroughDocument(
        ServerDocumentChange::element(ServerDocumentChange::Kind::ElementErase, owner(), index),
        clientId);
}

ServerAttribute::ValueChange ServerAttributeVectorContainer::checkValueChange(const ServerDocumentChange& change,
                                                                              uint32_t clientId) const
{
    using Kind = ServerDocumentChange::Kind;
    // The lock comes first, so a locked array refuses even the values it already holds. Unchanged
    // is not reported here: an equal array is applied again.
    if (isLockedAgainst(clientId))
        return ValueChange::Refused;
    bool fitting = false;
    switch (change.kind) {
    case Kind::VectorValues:
        fitting = fits(change.bytes, change.count);
        break;
    case Kind::ElementInsert:
        // An index equal to the count is allowed and appends; for change and erase below it must
        // name an existing element.
        fitting = change.index <= m_count && fits(change.bytes, 1);
        break;
    case Kind::ElementChange:
        fitting = change.index < m_count && fits(change.bytes, 1);
        break;
    case Kind::ElementErase:
        fitting = change.index < m_count;
        break;
    default:
        break;
    }
    return fitting ? ValueChange::Apply : ValueChange::Refused;
}

// Indexes and sizes are not checked again here, so a change must have passed checkValueChange on
// the same state.
void ServerAttributeVectorContainer::applyValueChange(const ServerDocumentChange& change)
{
    using Kind = ServerDocumentChange::Kind;
    switch (change.kind) {
    case Kind::VectorValues:
        m_elements = change.bytes;
        m_count = change.count;
        markHasValue();
        break;
    case Kind::ElementInsert:
        // With 4-byte elements and index 2 the bytes go in at offset 8 and later elements move up
        // by 4.
        m_elements.insert(int(change.index * m_elementSize), change.bytes);
        ++m_count;
        // The first insertion may be what gives the attribute a value.
        markHasValue();
        break;
    case Kind::ElementChange:
        m_elements.replace(int(change.index * m_elementSize), int(m_elementSize), change.bytes);
        break;
    case Kind::ElementErase:
        // Erasing the last remaining element leaves an empty array that still counts as a value.
        m_elements.remove(int(change.index * m_elementSize), int(m_elementSize));
        --m_count;
        break;
    default:
        break;
    }
}

} // namespace Korrin
