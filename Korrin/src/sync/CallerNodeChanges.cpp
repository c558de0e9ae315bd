/*
 * Carries out single structural edits of a canvas document, namely adding, removing or moving a
 * node, for a caller without a connection. Each public operation first runs its checks in order
 * and returns the first refusal; only after the last check does it touch the document. Changes are
 * attributed to no subscriber, by a null originator or runOnBehalfOf(nullptr), so none is left out
 * as the author. The object holds just the document and the caller's permission subject, and
 * nothing is queued between calls.
 */
#include "sync/CallerNodeChanges.h"

#include "sync/AttributeChangeSupport.h"

#include "documents/ServerAttributeSimple.h"
#include "documents/ServerAttributeTypeDefinition.h"
#include "documents/ServerDataLock.h"
#include "documents/ServerDocument.h"
#include "documents/ServerDocumentChange.h"
#include "documents/ServerNode.h"

#include "brisko/ValueTypeId.h"
#include "ferrow/ThreadAffinity.h"

#include <stdexcept>
#include <utility>

namespace Korrin {

namespace {

// The type of the documents that hold a canvas's tree.
constexpr const char kCanvasDocumentType[] = "qv-brevia";

} // namespace

// The caller's planned pointer is dropped, so what it points to need not outlive this object.
CallerNodeChanges::CallerNodeChanges(std::shared_ptr<ServerDocument> document, ServerChangePermissions::Subject caller)
    : m_document(std::move(document))
    , m_caller(std::move(caller))
{
    m_caller.planned = nullptr;
}

// Sets only the document type and the right to edit; the other fields keep the defaults of
// Subject.
ServerChangePermissions::Subject CallerNodeChanges::editingCaller(const ServerDocument& document)
{
    ServerChangePermissions::Subject caller;
    caller.documentType = document.documentType();
    caller.viewOnly = false;
    return caller;
}

// Also covers a null document, so the operations may use m_document freely once this has passed.
std::optional<CallerNodeChanges::Refusal> CallerNodeChanges::checkDocument() const
{
    if (!m_document || m_document->documentType() != kCanvasDocumentType)
        return Refusal{Refusal::NotCanvas, QStringLiteral("Not a canvas")};
    return std::nullopt;
}

// Transient nodes do not count as part of the tree here, even when attached. A node of another
// document is turned away too, whatever its guid.
bool CallerNodeChanges::inTree(const ServerNode& node) const
{
    return node.document() == m_document && node.isAttached() && !node.isTransient();
}

// Builds the node completely outside the tree and hands it over in one change at the end. Until
// then only the local pointer holds it, so a refusal at any value, even the last, simply discards
// it and the document stays as it was.
std::optional<CallerNodeChanges::Refusal> CallerNodeChanges::addNode(const std::shared_ptr<ServerNode>& parent,
                                                                     const QByteArray& type, const QByteArray& guid,
                                                                     const std::vector<Value>& values)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (std::optional<Refusal> refusal = checkDocument())
        return refusal;
    if (guid.isEmpty() || !parent || !inTree(*parent))
        return Refusal{Refusal::NoNode, QStringLiteral("Node not found")};
    // A guid that was deleted from this document cannot be brought back by adding a node with it.
    if (m_document->hasNodeBeenDeleted(guid))
        return Refusal{Refusal::Deleted, QStringLiteral("Node has been deleted")};
    auto node = std::make_shared<ServerNode>(m_document.get());
    node->guid = guid;
    node->type = type;
    // The guid doubles as the name under the parent, which is why the lookup for a taken name
    // further down uses the guid.
    node->name = guid;
    // One permission object answers for the node and then for its attributes; a caller allowed the
    // node may still be refused over one of its values.
    const ServerChangePermissions permissions(m_caller);
    if (!permissions.isAllowed(MESSAGE_NODE_INTRODUCE, *node, parent))
        return Refusal{Refusal::PermissionDenied, QStringLiteral("Permission denied")};
    if (parent->childNode(guid))
        return Refusal{Refusal::NameTaken, QStringLiteral("A node with this name already exists")};
    // The node carries its attributes before it joins the tree, as a commit's new node does.
    for (const Value& value : values) {
        if (value.typeId == 0)
            return Refusal{Refusal::InvalidValue, QStringLiteral("Empty type")};
        if (value.typeId == Brisko::ValueTypeId::Asset)
            return Refusal{Refusal::InvalidValue, QStringLiteral("Assets can't be modified using this API")};
        // A definition may be missing; then the read-only rule does not apply, and the type check
        // below still runs.
        const ServerAttributeTypeDefinition* definition = node->attributeTypeDefinition(value.name, value.typeId);
        if (definition && definition->readOnly)
            return Refusal{Refusal::InvalidValue, QStringLiteral("Tried to write to read-only attribute")};
        // The node starts without attributes added here, so the second test catches a name given
        // twice: with values "x", "y", "x" the third finds the first "x" and the whole node is
        // refused.
        if (node->contradictsDeclaredType(value.name, value.typeId) || node->childAttribute(value.name))
            return Refusal{Refusal::InvalidValue, QStringLiteral("Invalid attribute value")};
        auto attribute = ServerAttributeSimple::create(m_document.get(), value.name, value.bytes, value.typeId);
        // The shared check reports by exception; its text becomes the refusal's text.
        try {
            AttributeChangeSupport::requireValidValue(*attribute, value.bytes);
        } catch (const std::invalid_argument& refused) {
            return Refusal{Refusal::InvalidValue, QString::fromUtf8(refused.what())};
        }
        if (!permissions.isAllowed(MESSAGE_ATTRIBUTE_SIMPLE_INTRODUCE, attribute, node))
            return Refusal{Refusal::PermissionDenied, QStringLiteral("Permission denied")};
        // Added without notification, as the node is not yet in the tree. It also makes the name
        // visible to the duplicate test of the next round.
        node->addChildAttribute(attribute, false);
    }
    // No subscriber is the caller's: each one hears of the node, and the store keeps it.
    m_document->applyChange(ServerDocumentChange::nodeAdded(parent, node),
                            ChangeOriginator{nullptr, ServerDataLock::kServerClientId});
    return std::nullopt;
}

std::optional<CallerNodeChanges::Refusal> CallerNodeChanges::removeNode(const std::shared_ptr<ServerNode>& node)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (std::optional<Refusal> refusal = checkDocument())
        return refusal;
    if (!node || !inTree(*node))
        return Refusal{Refusal::NoNode, QStringLiteral("Node not found")};
    // The root gets its own text here; without this test it would go on to the parent check.
    if (node == m_document->rootNode())
        return Refusal{Refusal::NoNode, QStringLiteral("Cannot delete root node")};
    // Held before the removal, which is done through the parent by the node's name.
    const std::shared_ptr<ServerNode> parent = node->parent();
    if (!parent)
        return Refusal{Refusal::NoNode, QStringLiteral("Node doesn't have a parent")};
    if (!ServerChangePermissions(m_caller).isAllowed(MESSAGE_NODE_DELETE_BY_GUID, *node, nullptr))
        return Refusal{Refusal::PermissionDenied, QStringLiteral("Permission denied")};
    // As a client's deletion of it: the node leaves its parent, then every subscriber and the store hear that
    // it and its subtree are gone.
    m_document->runOnBehalfOf(nullptr, [&] {
        parent->removeChildNode(node->name);
        m_document->nodeDeleted(node);
    });
    return std::nullopt;
}

// The order of the tests fixes which refusal is reported when several apply. With a tree root > A
// > B, moving A under B is refused as circular, because B has A as an ancestor; moving B under the
// root passes that test.
std::optional<CallerNodeChanges::Refusal> CallerNodeChanges::checkMove(const std::shared_ptr<ServerNode>& node,
                                                                       const std::shared_ptr<ServerNode>& newParent) const
{
    FERROW_ASSERT_MAIN_THREAD();
    if (std::optional<Refusal> refusal = checkDocument())
        return refusal;
    if (!node || !inTree(*node) || node == m_document->rootNode() || !node->parent())
        return Refusal{Refusal::NoNode, QStringLiteral("Node not found")};
    if (!newParent || !inTree(*newParent))
        return Refusal{Refusal::NoNode, QStringLiteral("New parent not found")};
    // A move below the node itself or one of its descendants would cut the subtree off the tree.
    if (newParent == node || newParent->hasAncestor(node.get()))
        return Refusal{Refusal::Circular, QStringLiteral("Circular reparenting not allowed")};
    if (!ServerChangePermissions(m_caller).isAllowed(MESSAGE_NODE_HOST_CHANGE, *node, newParent))
        return Refusal{Refusal::PermissionDenied, QStringLiteral("Permission denied")};
    // Names must be unique among the children of one parent. Moving a node to the parent it
    // already has finds the node itself, which is no conflict, so that case is let through.
    const std::shared_ptr<ServerNode> sibling = newParent->childNode(node->name);
    if (sibling && sibling != node)
        return Refusal{Refusal::NameTaken, QStringLiteral("A node with this name already exists")};
    return std::nullopt;
}

// Runs checkMove again on each call, so an earlier answer from it is not relied on should the tree
// have changed since.
std::optional<CallerNodeChanges::Refusal> CallerNodeChanges::moveNode(const std::shared_ptr<ServerNode>& node,
                                                                      const std::shared_ptr<ServerNode>& newParent)
{
    if (std::optional<Refusal> refusal = checkMove(node, newParent))
        return refusal;
    // As a client's host change: subscribers hear of the move, and the store keeps the node's new parent.
    m_document->runOnBehalfOf(nullptr, [&] { node->changeParentNode(newParent); });
    return std::nullopt;
}

} // namespace Korrin
