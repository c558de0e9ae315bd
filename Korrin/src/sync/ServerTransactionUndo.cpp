/*
 * Captures the present state of nodes, attributes and the root in closures queued on m_steps,
 * which undo runs from the back. Each record must therefore be made before the change it covers.
 * The closures hold shared pointers to what they restore, so nodes and attributes taken out of the
 * tree stay alive until then. They refer to the connection's id maps by reference, so those maps
 * have to outlive them. Recording only reads; the tree and the maps change in undo.
 */
#include "sync/ServerTransactionUndo.h"

#include "sync/ServerDocumentConnection.h"

#include "documents/ServerAttributeSimple.h"
#include "documents/ServerAttributeVectorContainer.h"
#include "documents/ServerDocument.h"
#include "documents/ServerNode.h"

#include "ferrow/ThreadAffinity.h"

#include <algorithm>
#include <utility>

namespace Korrin {

namespace {

// The ids a connection binds to one node or attribute, and how to bind them again.
template <typename Map, typename Item>
std::function<void()> restoreIds(Map& map, const std::shared_ptr<Item>& item, std::function<void(uint32_t)> addRead,
                                 std::function<void(uint32_t)> addWrite)
{
    // An id of 0 stands for no binding on that side, and undo then does not bind it again.
    const uint32_t readId = map.readIdByLocalId(*item);
    const uint32_t writeId = map.writeIdByLocalId(*item);
    return [&map, item, readId, writeId, addRead = std::move(addRead), addWrite = std::move(addWrite)] {
        if (map.readIdByLocalId(*item) == readId && map.writeIdByLocalId(*item) == writeId)
            return;
        // Both bindings go before either is added, so an id given since the record does not
        // linger. If both recorded ids were 0, the item simply ends unbound.
        map.eraseByLocalId(*item);
        if (readId != 0)
            addRead(readId);
        if (writeId != 0)
            addWrite(writeId);
    };
}

} // namespace

ServerTransactionUndo::ServerTransactionUndo(ServerDocumentConnection& connection)
    : m_connection(connection)
{
}

void ServerTransactionUndo::recordNode(const std::shared_ptr<ServerNode>& node)
{
    FERROW_ASSERT_MAIN_THREAD();
    ServerNodeIdMap& ids = m_connection.nodeIds();
    std::function<void()> restore = restoreIds(
        ids, node, [&ids, node](uint32_t readId) { ids.addItemByReadId(readId, node->guid, node->id(), node); },
        [&ids, node](uint32_t writeId) { ids.addItemByWriteId(writeId, node->guid, node->id(), node); });
    std::shared_ptr<ServerNode> parent = node->parent();
    // parent() counts only if that parent also lists this very node under its name; otherwise the
    // node is recorded as held by none.
    if (parent && parent->childNode(node->name) != node)
        parent.reset();
    m_steps.push_back([node, parent = std::move(parent), restore = std::move(restore)] {
        const std::shared_ptr<ServerNode> current = node->parent();
        const bool held = current && current->childNode(node->name) == node;
        // A node that was moved or deleted goes back under its recorded parent, a node still in
        // its old place stays, and one recorded without a parent is taken out of its present one.
        if (parent) {
            if (!held || current != parent)
                parent->addChildNode(node, false);
        } else if (held) {
            current->removeChildNode(node->name);
        }
        restore();
    });
}

void ServerTransactionUndo::recordSubtree(const std::shared_ptr<ServerNode>& node)
{
    // Recording the parent before its children means undo restores the children first; within one
    // node, the attributes come back before its place in the tree.
    recordNode(node);
    recordAttributes(node);
    for (const auto& [name, child] : node->children())
        recordSubtree(child);
}

void ServerTransactionUndo::recordAttributes(const std::shared_ptr<ServerNode>& node)
{
    std::vector<QByteArray> names;
    names.reserve(node->attributes().size());
    for (const auto& [name, attribute] : node->attributes()) {
        names.push_back(name);
        recordAttribute(node, name);
    }
    // Runs before the records above: the attributes added since go, the latest first, so that the others
    // keep their places in the node's list.
    ServerAttributeIdMap& ids = m_connection.attributeIds();
    m_steps.push_back([&ids, node, names = std::move(names)] {
        // Collected first, because removing while walking node->attributes() would change the list
        // under the loop.
        std::vector<std::shared_ptr<ServerAttribute>> added;
        for (const auto& [name, attribute] : node->attributes()) {
            if (std::find(names.begin(), names.end(), name) == names.end())
                added.push_back(attribute);
        }
        for (auto attribute = added.rbegin(); attribute != added.rend(); ++attribute) {
            ids.eraseByLocalId(**attribute);
            node->removeChildAttribute((*attribute)->name(), false);
        }
    });
}

void ServerTransactionUndo::recordAttribute(const std::shared_ptr<ServerNode>& node, const QByteArray& name)
{
    FERROW_ASSERT_MAIN_THREAD();
    ServerAttributeIdMap& ids = m_connection.attributeIds();
    // Null is a valid record: it says the name was free, and undo then removes whatever has taken
    // it.
    const std::shared_ptr<ServerAttribute> attribute = node->childAttribute(name);
    std::function<void()> restore;
    QByteArray value;
    uint32_t count = 0;
    bool hadValue = false;
    if (attribute) {
        restore = restoreIds(
            ids, attribute, [&ids, attribute](uint32_t readId) { ids.addItemByReadId(readId, attribute->id(), attribute); },
            [&ids, attribute](uint32_t writeId) { ids.addItemByWriteId(writeId, attribute->id(), attribute); });
        hadValue = attribute->hasValue();
        if (ServerAttributeSimple* simple = attribute->asSimpleAttribute()) {
            value = simple->serializedValue();
        } else if (ServerAttributeVectorContainer* vector = attribute->asVectorContainerAttribute()) {
            value = vector->elements();
            count = vector->count();
        }
    }
    const uint32_t clientId = m_connection.connectionId();
    m_steps.push_back([&ids, node, name, attribute, restore = std::move(restore), value, count, hadValue, clientId] {
        const std::shared_ptr<ServerAttribute> current = node->childAttribute(name);
        // A different attribute now under this name loses its ids before it is removed or
        // replaced.
        if (current && current != attribute)
            ids.eraseByLocalId(*current);
        if (!attribute) {
            if (current)
                node->removeChildAttribute(name, false);
            return;
        }
        if (current != attribute)
            node->addChildAttribute(attribute, false);
        // The document is muted: the setters only put the value back.
        if (ServerAttributeSimple* simple = attribute->asSimpleAttribute()) {
            if (simple->serializedValue() != value)
                simple->setSerializedValue(value, clientId);
        } else if (ServerAttributeVectorContainer* vector = attribute->asVectorContainerAttribute()) {
            if (vector->elements() != value || vector->count() != count)
                vector->setValues(value, count, clientId);
        }
        // Follows the setters, so an attribute recorded without a value ends without one even
        // after its content was written back.
        if (!hadValue)
            attribute->clearHasValue();
        restore();
    });
}

void ServerTransactionUndo::recordRoot()
{
    FERROW_ASSERT_MAIN_THREAD();
    const std::shared_ptr<ServerDocument> document = m_connection.document();
    m_steps.push_back([document, root = document->rootNode()] {
        if (document->rootNode() != root)
            document->setRootNode(root);
    });
}

void ServerTransactionUndo::undo()
{
    FERROW_ASSERT_MAIN_THREAD();
    // The list is emptied before the first step runs, so a second undo does nothing. With an
    // attribute recorded at 1, then at 2, and now at 3, the steps write 2 and then 1, ending at
    // the oldest record.
    const std::vector<std::function<void()>> steps = std::exchange(m_steps, {});
    for (auto step = steps.rbegin(); step != steps.rend(); ++step)
        (*step)();
}

} // namespace Korrin
