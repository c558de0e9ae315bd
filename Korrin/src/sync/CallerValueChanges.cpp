/*
 * Collects value changes and new attributes for a canvas, checks them as a set and then applies
 * them in the order they were queued. add and addAttribute only fill the queue; a queued entry
 * with a node is an addition, one without is a change of an existing attribute. check walks the
 * queue against the document as it stands, and apply runs check first, so nothing is written
 * unless the whole set passes. The queue is the only state that changes, and a successful apply
 * empties it.
 */
#include "sync/CallerValueChanges.h"

#include "sync/AttributeChangeSupport.h"

#include "documents/ServerAttribute.h"
#include "documents/ServerAttributeSimple.h"
#include "documents/ServerAttributeTypeDefinition.h"
#include "documents/ServerDocument.h"
#include "documents/ServerDocumentChange.h"
#include "documents/ServerNode.h"

#include "brisko/ValueTypeId.h"
#include "ferrow/ThreadAffinity.h"

#include <stdexcept>

namespace Korrin {

namespace {

// The type of the documents that hold a canvas's tree.
constexpr const char kCanvasDocumentType[] = "qv-brevia";

} // namespace

// The caller's planned pointer is dropped, so the object it points to may go away before check or
// apply runs.
CallerValueChanges::CallerValueChanges(std::shared_ptr<ServerDocument> document,
                                       ServerChangePermissions::Subject caller, uint32_t callerId)
    : m_document(std::move(document))
    , m_caller(std::move(caller))
    , m_callerId(callerId)
{
    m_caller.planned = nullptr;
}

// Nothing is tested here; a null attribute is accepted and refused later by check.
void CallerValueChanges::add(std::shared_ptr<ServerAttribute> attribute, QByteArray value)
{
    m_changes.push_back({std::move(attribute), std::move(value), nullptr});
}

// Makes the attribute at once but leaves it off the node until apply. With a null node the entry
// has no node set, so check handles it like a change of an existing attribute.
void CallerValueChanges::addAttribute(std::shared_ptr<ServerNode> node, QByteArray name, QByteArray value,
                                      uint32_t typeId)
{
    ServerDocument* document = node ? node->document().get() : nullptr;
    auto attribute = ServerAttributeSimple::create(document, name, value, typeId);
    // The value is kept beside the attribute because an attribute of the same name may already be
    // there, and then only the value is used.
    m_changes.push_back({std::move(attribute), std::move(value), std::move(node)});
}

// Called only for entries whose node is set. The new attribute's type id is tested first, then the
// value is tested against the attribute that will really hold it.
std::optional<CallerValueChanges::Refusal> CallerValueChanges::checkAddition(
    const Change& change, const ServerChangePermissions& permissions) const
{
    const ServerNode& node = *change.node;
    if (node.document() != m_document || !node.isAttached())
        return Refusal{Refusal::NoNode, QStringLiteral("Node not found")};
    ServerAttribute& attribute = *change.attribute;
    if (attribute.typeId() == 0)
        return Refusal{Refusal::InvalidValue, QStringLiteral("Empty type")};
    if (attribute.typeId() == Brisko::ValueTypeId::Asset)
        return Refusal{Refusal::NoAttribute, QStringLiteral("Assets can't be modified using this API")};
    // A transient node may receive attributes here, but the declared types and the read-only mark
    // are not consulted for it.
    if (!node.isTransient()) {
        const ServerAttributeTypeDefinition* definition =
            node.attributeTypeDefinition(attribute.name(), attribute.typeId());
        if (definition && definition->readOnly)
            return Refusal{Refusal::ReadOnly, QStringLiteral("Tried to write to read-only attribute")};
        if (node.contradictsDeclaredType(attribute.name(), attribute.typeId()))
            return Refusal{Refusal::InvalidValue, QStringLiteral("Invalid attribute value")};
    }
    // One of that name already there takes the value, as a client's introduction of it does.
    const std::shared_ptr<ServerAttribute> existing = node.childAttribute(attribute.name());
    // If the name is taken, the bytes must decode as the existing attribute's type, not as the
    // type given to addAttribute. For a text attribute already there, a value given with an
    // integer type id is decoded as text.
    const ServerAttributeSimple* simple = existing ? existing->asSimpleAttribute() : attribute.asSimpleAttribute();
    if (!simple)
        return Refusal{Refusal::NoAttribute, QStringLiteral("Simple attribute not found")};
    // Only an attribute already there can be locked by another client.
    if (existing && existing->lock().isLockedAgainst(m_callerId))
        return Refusal{Refusal::Locked, QStringLiteral("Attribute is locked")};
    try {
        AttributeChangeSupport::requireValidValue(*simple, change.value);
    } catch (const std::invalid_argument& refused) {
        return Refusal{Refusal::InvalidValue, QString::fromUtf8(refused.what())};
    }
    // The right asked for is that of introducing an attribute even when one exists and merely
    // takes the value.
    if (!permissions.isAllowed(MESSAGE_ATTRIBUTE_SIMPLE_INTRODUCE, existing ? existing : change.attribute,
                               change.node))
        return Refusal{Refusal::PermissionDenied, QStringLiteral("Permission denied")};
    return std::nullopt;
}

// Stops at the first refusal in queue order. An empty queue passes for a canvas, but a null or
// other document is refused even then.
std::optional<CallerValueChanges::Refusal> CallerValueChanges::check() const
{
    FERROW_ASSERT_MAIN_THREAD();
    if (!m_document || m_document->documentType() != kCanvasDocumentType)
        return Refusal{Refusal::NotCanvas, QStringLiteral("Not a canvas")};
    const ServerChangePermissions permissions(m_caller);
    for (const Change& change : m_changes) {
        if (change.node) {
            if (std::optional<Refusal> refusal = checkAddition(change, permissions))
                return refusal;
            continue;
        }
        ServerAttribute* attribute = change.attribute.get();
        // An attribute that is null or has no parent node ends in the same refusal as one whose
        // node has left the tree or belongs to another document.
        const std::shared_ptr<ServerNode> node = attribute ? attribute->parentNode() : nullptr;
        if (!node || node->document() != m_document || !node->isAttached())
            return Refusal{Refusal::NoAttribute, QStringLiteral("Attribute not found")};
        const ServerAttributeSimple* simple = attribute->asSimpleAttribute();
        if (!simple)
            return Refusal{Refusal::NoAttribute, QStringLiteral("Simple attribute not found")};
        if (attribute->typeId() == Brisko::ValueTypeId::Asset)
            return Refusal{Refusal::NoAttribute, QStringLiteral("Assets can't be modified using this API")};
        // A lock held by m_callerId itself does not stand in the way.
        if (attribute->lock().isLockedAgainst(m_callerId))
            return Refusal{Refusal::Locked, QStringLiteral("Attribute is locked")};
        try {
            AttributeChangeSupport::requireValidValue(*simple, change.value);
        } catch (const std::invalid_argument& refused) {
            return Refusal{Refusal::InvalidValue, QString::fromUtf8(refused.what())};
        }
        if (!permissions.isAllowed(MESSAGE_ATTRIBUTE_SIMPLE_CHANGE, change.attribute, nullptr))
            return Refusal{Refusal::PermissionDenied, QStringLiteral("Permission denied")};
    }
    return std::nullopt;
}

// A refusal returns before the queue is cleared, so the set stays queued. Suppose "x" is absent
// and is added twice with the same type, first as 1, then as 2: both pass check, the first adds
// the attribute, the second finds it and sets it, and the node ends with one "x" holding 2.
std::optional<CallerValueChanges::Refusal> CallerValueChanges::apply()
{
    if (std::optional<Refusal> refusal = check())
        return refusal;
    // No subscriber is the caller's: each one hears of every change.
    const ChangeOriginator originator{nullptr, m_callerId};
    for (const Change& change : m_changes) {
        // A new attribute that an earlier one of the set added takes this one's value.
        const std::shared_ptr<ServerAttribute> existing =
            change.node ? change.node->childAttribute(change.attribute->name()) : change.attribute;
        // Looked up afresh for each addition, because the answer can differ from the one check saw
        // once earlier entries are applied.
        if (existing)
            m_document->applyChange(ServerDocumentChange::simpleValue(existing, change.value), originator);
        else
            m_document->applyChange(ServerDocumentChange::attributeAdded(change.node, change.attribute), originator);
    }
    // Leaves the object ready for a new set and keeps a second apply from writing these values
    // again.
    m_changes.clear();
    return std::nullopt;
}

} // namespace Korrin
