/*
 * Holds one serialised value per attribute and picks the cheapest place for it: the attribute's
 * own eight bytes, extra room behind them, or a separate byte array. The kind byte says which
 * place is in use, so every read, comparison and destruction consults it first, and storeValue is
 * the step that moves a value between places. A change requested by a client goes to the document
 * first and comes back through checkValueChange and applyValueChange. Platform attributes are
 * converted to and from these bytes by the document's type registry.
 */
#include "documents/ServerAttributeSimple.h"

#include "documents/ServerAttributeOperator.h"
#include "documents/ServerDocument.h"
#include "documents/DocumentStorage.h"
#include "documents/ServerDocumentChange.h"
#include "documents/ServerNode.h"

#include "brisko/BundleCore.h"
#include "brisko/BundleReaderCore.h"
#include "brisko/BundleWriterCore.h"
#include "ferrow/Trace.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace Korrin {

namespace {

// The registry of the document, which must exist to serialise a platform attribute.
const Brisko::TypeRegistry& registryOf(const std::shared_ptr<ServerDocument>& document, const char* operation)
{
    if (!document)
        throw std::logic_error(std::string(operation) + " # null document");
    return document->typeRegistry();
}

// A simple attribute with Extra bytes of room beyond its own eight, made for a value of that length.
template <int Extra>
class ServerAttributeSimpleWithRoom final : public ServerAttributeSimple
{
public:
    // The value is stored in this body and not handed to the base constructor, because a virtual
    // call made during base construction would find the base's empty extraRoom and put the value
    // in an array.
    ServerAttributeSimpleWithRoom(ServerDocument* document, const QByteArray& name, const QByteArray& value,
                                  uint32_t typeId)
        : ServerAttributeSimple(document, name, typeId)
    {
        storeValue(value);
        markHasValue();
    }

protected:
    std::span<char> extraRoom() const override { return m_room; }

private:
    mutable char m_room[Extra];
};

// Each room fills one more 16-byte step of the allocator's classes (80 to 128 bytes with the control block).
constexpr int kRoomStep = 16;
// With the eight own bytes this allows values of up to 72 bytes in the attribute, well below the
// 255 that marks a value in an array.
constexpr int kLargestRoom = 64;
static_assert(sizeof(ServerAttributeSimpleWithRoom<kRoomStep>) == 48 + kRoomStep,
              "a simple attribute's room spills into the next allocation class");

} // namespace

// A canvas holds millions: with the 16-byte control block of make_shared a simple attribute fits the
// allocator's 64-byte class.
static_assert(sizeof(ServerAttributeSimple) <= 48, "a simple attribute grew out of its allocation class");

// An empty array is constructed in the raw storage at once, so that storeValue and the destructor
// find a live object there. The attribute does not count as having a value yet.
ServerAttributeSimple::ServerAttributeSimple(ServerDocument* document, const QByteArray& name, uint32_t typeId)
    : ServerAttribute(document, name, typeId)
{
    new (m_value) QByteArray();
    setKindByte(kInArray);
}

ServerAttributeSimple::ServerAttributeSimple(ServerDocument* document, const QByteArray& name,
                                             const QByteArray& value, uint32_t typeId)
    : ServerAttributeSimple(document, name, typeId)
{
    // During this constructor extraRoom is the base version with no room, so a value above eight
    // bytes goes to the array.
    storeValue(value);
    markHasValue();
}

ServerAttributeSimple::~ServerAttributeSimple()
{
    // The document can be gone before its attributes, and then nobody is told.
    if (const std::shared_ptr<ServerDocument> doc = document())
        doc->attributeDeleted(this);
    // Only the array form is a real object; destroying bytes held in place as if they were a
    // QByteArray would treat value bytes as a pointer.
    if (!inPlace())
        array().~QByteArray();
}

std::shared_ptr<ServerAttributeSimple> ServerAttributeSimple::create(ServerDocument* document, const QByteArray& name,
                                                                     const QByteArray& value, uint32_t typeId)
{
    // A value that other holders share already (a store's repeated colour) stays shared in its array.
    const int beyond = int(value.size()) - kInPlaceBytes;
    // The value is left to the plain class when it fits the first eight bytes, exceeds 72, or is
    // shared. Otherwise the smallest sufficient room is taken: a 20-byte value is 12 beyond and
    // gets 16 bytes of room, while a 30-byte value is 22 beyond and gets 32.
    if (beyond <= 0 || beyond > kLargestRoom || !value.isDetached())
        return std::make_shared<ServerAttributeSimple>(document, name, value, typeId);
    if (beyond <= kRoomStep)
        return std::make_shared<ServerAttributeSimpleWithRoom<kRoomStep>>(document, name, value, typeId);
    if (beyond <= 2 * kRoomStep)
        return std::make_shared<ServerAttributeSimpleWithRoom<2 * kRoomStep>>(document, name, value, typeId);
    if (beyond <= 3 * kRoomStep)
        return std::make_shared<ServerAttributeSimpleWithRoom<3 * kRoomStep>>(document, name, value, typeId);
    return std::make_shared<ServerAttributeSimpleWithRoom<kLargestRoom>>(document, name, value, typeId);
}

QByteArray ServerAttributeSimple::serializedValue() const
{
    // Returning the array shares its buffer, so a long value is not copied here.
    if (!inPlace())
        return array();
    const int size = kindByte();
    if (size <= kInPlaceBytes)
        return QByteArray(m_value, size);
    // The value lies in two separate pieces and is joined: of 20 bytes, 8 come from m_value and 12
    // from the extra room.
    QByteArray bytes(size, Qt::Uninitialized);
    std::memcpy(bytes.data(), m_value, size_t(kInPlaceBytes));
    std::memcpy(bytes.data() + kInPlaceBytes, extraRoom().data(), size_t(size - kInPlaceBytes));
    return bytes;
}

bool ServerAttributeSimple::hasSerializedValue(const QByteArray& value) const
{
    if (!inPlace())
        return value == array();
    const int size = kindByte();
    // Sizes must agree before memcmp, which would otherwise read past the end of the shorter
    // value.
    if (value.size() != size)
        return false;
    if (size <= kInPlaceBytes)
        return std::memcmp(value.constData(), m_value, size_t(size)) == 0;
    return std::memcmp(value.constData(), m_value, size_t(kInPlaceBytes)) == 0
        && std::memcmp(value.constData() + kInPlaceBytes, extraRoom().data(), size_t(size - kInPlaceBytes)) == 0;
}

bool ServerAttributeSimple::holdsValue(const QByteArray& value) const
{
    // Equal bytes in a different buffer give false here, so false does not prove that the values
    // differ; hasSerializedValue answers that.
    if (!inPlace())
        return array().constData() == value.constData() && array().size() == value.size();
    return hasSerializedValue(value);
}

void ServerAttributeSimple::storeValue(const QByteArray& value)
{
    const int size = value.size();
    const std::span<char> room = extraRoom();
    // An empty value belongs in the array as well, so a size of 0 does not occur in the kind byte.
    // In a plain attribute 9 bytes already go to the array; with 16 bytes of room the limit is 24.
    if (size == 0 || size > kInPlaceBytes + int(room.size())) {
        // Value bytes in place are not a QByteArray, so one is constructed over them; an existing
        // array is assigned to, which releases its old buffer.
        if (inPlace())
            new (m_value) QByteArray(value);
        else
            array() = value;
        setKindByte(kInArray);
        return;
    }
    // Held first: the bytes may be those of the array about to go.
    const QByteArray bytes = value;
    // The array must be destroyed before its storage is overwritten, or its reference to the
    // buffer would be lost.
    if (!inPlace())
        array().~QByteArray();
    std::memcpy(m_value, bytes.constData(), size_t(std::min(size, kInPlaceBytes)));
    if (size > kInPlaceBytes)
        std::memcpy(room.data(), bytes.constData() + kInPlaceBytes, size_t(size - kInPlaceBytes));
    // Set last, once the bytes are in place; the size is at most 72 and cannot collide with
    // kInArray.
    setKindByte(uint8_t(size));
}

Brisko::TypeRegistry::VariantReader ServerAttributeSimple::deserializer() const
{
    // Without a registry the reader is empty, which callers must test before use.
    return registry() ? registry()->createVariantDeserializer(typeId()) : Brisko::TypeRegistry::VariantReader();
}

bool ServerAttributeSimple::setSerializedValue(const QByteArray& value, uint32_t clientId)
{
    return applyThroughDocument(ServerDocumentChange::simpleValue(owner(), value), clientId);
}

ServerAttribute::ValueChange ServerAttributeSimple::checkValueChange(const ServerDocumentChange& change,
                                                                     uint32_t clientId) const
{
    // Equality is tested before the lock, so a client that sends the value already held is not
    // refused even while another client holds the lock.
    if (hasSerializedValue(change.bytes))
        return ValueChange::Unchanged;
    return isLockedAgainst(clientId) ? ValueChange::Refused : ValueChange::Apply;
}

void ServerAttributeSimple::applyValueChange(const ServerDocumentChange& change)
{
    // The value is stored before the operators run, so that they read the new one from the
    // attribute.
    storeValue(change.bytes);
    markHasValue();
    if (operators().empty())
        return;
    // A commit tried on its muted document is heard by the operators when it is applied.
    if (const std::shared_ptr<ServerDocument> doc = document(); doc && doc->isMuted())
        return;
    for (const std::shared_ptr<ServerAttributeOperator>& op : operators())
        op->valueSetSimple(*this);
}

QVariant ServerAttributeSimple::asVariant() const
{
    const Brisko::TypeRegistry::VariantReader read = deserializer();
    // A type the registry cannot read is logged and gives an invalid variant, where valueToAttr
    // throws.
    if (!read) {
        Ferrow::Trace::error("ServerAttributeSimple::asVariant # Lacking serializer for %s", name().constData());
        return QVariant();
    }
    const Brisko::BundleCore bundle(serializedValue());
    Brisko::BundleReaderCore reader(bundle);
    return read(reader);
}

bool ServerAttributeSimple::isValid(const QByteArray& value) const
{
    // Without a registry nothing can be decoded, so no bytes count as valid.
    return registry() && registry()->decodes(typeId(), value);
}

void ServerAttributeSimple::valueToAttr(Ostrel::Attribute& target) const
{
    // The deserialiser is bound to the target when it is made; running it on the reader fills the
    // target.
    const Brisko::TypeRegistry::Reader read =
        registryOf(document(), "ServerAttributeSimple::valueToAttr").createDeserializer(typeId(), &target);
    if (!read)
        throw std::invalid_argument("ServerAttributeSimple::valueToAttr # no deserializer for " + name().toStdString());
    const Brisko::BundleCore bundle(serializedValue());
    Brisko::BundleReaderCore reader(bundle);
    read(reader);
}

void ServerAttributeSimple::setValueFromAttr(const Ostrel::Attribute& source, uint32_t clientId)
{
    const std::shared_ptr<ServerDocument> doc = document();
    // A lost document is logged and the value left alone; a wrong type below throws instead.
    if (!doc) {
        Ferrow::Trace::error("ServerAttributeSimple::setValueFromAttr # null document");
        return;
    }
    const Brisko::TypeRegistry::Serializer serializer = doc->typeRegistry().createSerializer(&source);
    // The stored bytes carry no type of their own, so bytes of another type would later be decoded
    // as this one.
    if (!serializer || serializer.typeId != typeId())
        throw std::invalid_argument("ServerAttributeSimple::setValueFromAttr # wrong attribute type");
    Brisko::BundleCore bundle;
    Brisko::BundleWriterCore writer(bundle);
    serializer.write(writer);
    setSerializedValue(bundle.bytes(), clientId);
}

std::shared_ptr<ServerAttributeSimple> ServerAttributeSimple::createAttr(ServerDocument* document,
                                                                         const QByteArray& name,
                                                                         const Ostrel::Attribute& source)
{
    if (!document)
        throw std::logic_error("ServerAttributeSimple::createAttr # null document");
    // The type id is taken from the serialiser found for the source, so id and bytes belong
    // together from the start.
    const Brisko::TypeRegistry::Serializer serializer = document->typeRegistry().createSerializer(&source);
    if (!serializer)
        throw std::invalid_argument("ServerAttributeSimple::createAttr # no serializer for " + name.toStdString());
    Brisko::BundleCore bundle;
    Brisko::BundleWriterCore writer(bundle);
    serializer.write(writer);
    return create(document, name, bundle.bytes(), serializer.typeId);
}

} // namespace Korrin
