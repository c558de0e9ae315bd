// The storing operations of the JSON store: each copies what it needs from the live objects on the
// main thread and queues the change for the store thread.
#include "storage/json/DocumentStorageJSON.h"

#include "ferrow/ThreadAffinity.h"
#include "storage/json/DocumentStorageJSONWorker_p.h"

#include "documents/ServerAttributeSimple.h"
#include "documents/ServerAttributeVectorContainer.h"
#include "documents/ServerDocument.h"
#include "documents/ServerNode.h"
#include "ferrow/Trace.h"

#include <optional>
#include <typeinfo>
#include <utility>
#include <vector>

namespace Korrin {

namespace {

// Gives nullopt when the node's document pointer is empty, so callers must test the result before
// they queue anything. The worker uses the pair to find first the stored document and then the
// node inside it.
std::optional<NodeId> nodeIdOf(const ServerNode& node)
{
    const std::shared_ptr<ServerDocument> document = node.document();
    if (!document)
        return std::nullopt;
    return NodeId{document->id(), node.guid};
}

// An attribute without a parent node and one whose node has no document both end as nullopt. The
// error is logged here under the caller's name, so callers simply skip the change without a
// message of their own.
std::optional<AttributeId> attributeIdOf(const ServerAttribute& attribute, const char* operation)
{
    const std::shared_ptr<ServerNode> node = attribute.parentNode();
    std::optional<NodeId> id = node ? nodeIdOf(*node) : std::nullopt;
    if (!id) {
        Ferrow::Trace::error("DocumentStorageJSON::%s # Attribute %s belongs to no document", operation,
                             attribute.name().constData());
        return std::nullopt;
    }
    return AttributeId{std::move(*id), attribute.name()};
}

// An empty array stands for no parent, the same form that addSingleNodeToStorage sends for a null
// parent.
QByteArray parentIdOf(const ServerNode& node)
{
    const std::shared_ptr<ServerNode> parent = node.parent();
    return parent ? parent->guid : QByteArray();
}

// The record is filled on the main thread and then captured by value, so the queued lambda does
// not hold the ServerDocument, which may have changed by the time the store thread runs it.
DocumentRecord recordOf(const ServerDocument& document)
{
    DocumentRecord record;
    record.id = document.id();
    record.type = document.documentType();
    record.name = document.name();
    record.version = document.version();
    record.state = document.documentState();
    record.nodeTypes = document.nodeTypes();
    record.passwords = document.passwords();
    record.size = document.size();
    record.created = document.createdTimestamp();
    record.modified = document.modifiedTimestamp();
    return record;
}

} // namespace

void DocumentStorageJSON::clearStorage()
{
    FERROW_ASSERT_MAIN_THREAD();
    queue([](DocumentStorageJSONWorker& worker) { worker.clearStorage(); });
}

void DocumentStorageJSON::addDocumentToStorage(const std::shared_ptr<ServerDocument>& document)
{
    FERROW_ASSERT_MAIN_THREAD();
    queue([record = recordOf(*document)](DocumentStorageJSONWorker& worker) { worker.addDocument(record); });
}

void DocumentStorageJSON::updateDocumentState(const std::shared_ptr<ServerDocument>& document)
{
    FERROW_ASSERT_MAIN_THREAD();
    queue([id = document->id(), state = document->documentState()](DocumentStorageJSONWorker& worker) {
        worker.updateDocumentState(id, state);
    });
}

// The worker takes one off this count for each update it runs and writes the collected metadata
// when it takes the last one. With three updates queued in a row, the first two only store size
// and time and the third writes the metadata file once.
void DocumentStorageJSON::updateDocumentMetadata(ServerDocument& document)
{
    FERROW_ASSERT_MAIN_THREAD();
    // Counted before it is queued, so that the update ahead of it leaves the writing to it.
    if (!m_shutDown)
        m_worker->metadataUpdateQueued();
    queue([id = document.id(), size = document.size(), modified = document.modifiedTimestamp()](
              DocumentStorageJSONWorker& worker) { worker.updateDocumentMetadata(id, size, modified); });
}

void DocumentStorageJSON::saveDocumentName(const std::shared_ptr<ServerDocument>& document)
{
    FERROW_ASSERT_MAIN_THREAD();
    queue([id = document->id(), name = document->name()](DocumentStorageJSONWorker& worker) {
        worker.saveDocumentName(id, name);
    });
}

void DocumentStorageJSON::saveDocumentPassword(const std::shared_ptr<ServerDocument>& document, DocumentPasswordType type)
{
    FERROW_ASSERT_MAIN_THREAD();
    // Only the password of the given type is read, and at this moment; a later change of it needs
    // its own call.
    queue([id = document->id(), password = document->passwords().password(type), type](DocumentStorageJSONWorker& worker) {
        worker.saveDocumentPassword(id, password, type);
    });
}

void DocumentStorageJSON::setDocumentRootNode(const std::shared_ptr<ServerDocument>& document,
                                              const std::shared_ptr<ServerNode>& root)
{
    // The root must not be null, since its guid is read here. The rewrite function gets only a
    // weak pointer to this store, so a queued or kept rewrite does not keep the store alive.
    FERROW_ASSERT_MAIN_THREAD();
    // Written with their root, the nodes may leave RAM once quiet, as after a load.
    queue([id = document->id(), rootId = root->guid,
           rewrite = liveTreeRewrite(m_mainExecutor, weak_from_this(), document)](DocumentStorageJSONWorker& worker) mutable {
        // The lambda is mutable so that the rewrite function can really be moved out of its
        // capture; from a const capture std::move would make a copy.
        worker.setDocumentRootNode(id, rootId, std::move(rewrite));
    });
}

void DocumentStorageJSON::deleteDocument(const std::shared_ptr<ServerDocument>& document)
{
    FERROW_ASSERT_MAIN_THREAD();
    queue([id = document->id()](DocumentStorageJSONWorker& worker) { worker.deleteDocument(id); });
}

void DocumentStorageJSON::addNodeToStorage(const std::shared_ptr<ServerNode>& node, const std::shared_ptr<ServerNode>& parent)
{
    FERROW_ASSERT_MAIN_THREAD();
    // Depth first, without recursion: each node, then its attributes, then its children's subtrees
    // in the order of the child map.
    std::vector<std::pair<std::shared_ptr<ServerNode>, std::shared_ptr<ServerNode>>> pending{{node, parent}};
    while (!pending.empty()) {
        // The pair is moved out before pop_back destroys the element. The local shared pointers
        // then keep the node and its parent alive while its children are pushed.
        auto [current, currentParent] = std::move(pending.back());
        pending.pop_back();
        // The node is queued before its attributes because the worker looks the node up for each
        // attribute and only logs an error if it is missing. Parents likewise go before children,
        // since the worker links a child only to a parent it already finds.
        addSingleNodeToStorage(current, currentParent);
        for (const auto& entry : current->attributes())
            setAttribute(entry.second);
        const ServerNode::ChildMap& children = current->children();
        // Pushed in reverse because the vector is used as a stack: for children A, B, C the pushes
        // are C, B, A, so A is popped first and its whole subtree is queued before B.
        for (auto child = children.rbegin(); child != children.rend(); ++child)
            pending.emplace_back(child->second, current);
    }
}

// The parent comes from the caller and is not read from the node. A null parent is stored as an
// empty parent id, which is how saveDocumentToStorage passes the root. Attributes and children are
// not touched; addNodeToStorage walks those.
void DocumentStorageJSON::addSingleNodeToStorage(const std::shared_ptr<ServerNode>& node,
                                                 const std::shared_ptr<ServerNode>& parent)
{
    FERROW_ASSERT_MAIN_THREAD();
    std::optional<NodeId> id = nodeIdOf(*node);
    if (!id) {
        Ferrow::Trace::error("DocumentStorageJSON::addSingleNodeToStorage # Node %s belongs to no document",
                             node->guid.constData());
        return;
    }
    queue([id = std::move(*id), type = node->type, name = node->name,
           parentId = parent ? parent->guid : QByteArray()](DocumentStorageJSONWorker& worker) {
        worker.addSingleNode(id, type, name, parentId);
    });
}

// The new parent is read from the node itself, so the live tree must already have been changed
// when this is called. A node without a document is passed over without a message.
void DocumentStorageJSON::updateParent(const std::shared_ptr<ServerNode>& node)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (std::optional<NodeId> id = nodeIdOf(*node))
        queue([id = std::move(*id), parentId = parentIdOf(*node)](DocumentStorageJSONWorker& worker) {
            worker.updateParent(id, parentId);
        });
}

// Only the id of the top node is sent, because the worker removes the stored subtree itself. The
// node must still know its document at this point, or no id can be built.
void DocumentStorageJSON::deleteNode(const std::shared_ptr<ServerNode>& node)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (std::optional<NodeId> id = nodeIdOf(*node))
        queue([id = std::move(*id)](DocumentStorageJSONWorker& worker) { worker.deleteNode(id); });
}

void DocumentStorageJSON::setAttribute(const std::shared_ptr<ServerAttribute>& attribute)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (ServerAttributeSimple* simple = attribute->asSimpleAttribute()) {
        setAttributeSimple(*simple);
    } else if (ServerAttributeVectorContainer* vector = attribute->asVectorContainerAttribute()) {
        setAttributeVector(vector);
    } else {
        const ServerAttribute& held = *attribute;
        // Applied to a reference to a polymorphic object, typeid gives the dynamic type, so the
        // log shows the derived class that neither branch above handles.
        const char* typeName = typeid(held).name();
        Ferrow::Trace::error("DocumentStorageJSON::setAttribute # Unknown attribute type %s",
                             typeName[0] == '*' ? typeName + 1 : typeName);
    }
}

void DocumentStorageJSON::setAttributeSimple(ServerAttributeSimple& attribute)
{
    FERROW_ASSERT_MAIN_THREAD();
    // Attributes the server keeps only in RAM, and ones without a value, are not stored.
    if (!attribute.hasValue() || !attribute.isPersistent())
        return;
    if (std::optional<AttributeId> id = attributeIdOf(attribute, "setAttributeSimple"))
        queue([id = std::move(*id), value = attribute.serializedValue()](DocumentStorageJSONWorker& worker) {
            worker.setAttributeSimple(id, value);
        });
}

// Replaces the whole stored vector: the elements travel as one byte array together with their
// count. The single element operations below send only what changed.
void DocumentStorageJSON::setAttributeVector(ServerAttributeVectorContainer* attribute)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (std::optional<AttributeId> id = attributeIdOf(*attribute, "setAttributeVector"))
        queue([id = std::move(*id), elements = attribute->elements(), count = attribute->count()](
                  DocumentStorageJSONWorker& worker) { worker.setAttributeVector(id, elements, count); });
}

// The element is read from the live vector, so it must have been inserted there before this call.
// With three elements after the insertion, indexes 0 to 2 pass the test and 3 is refused.
void DocumentStorageJSON::attributeVectorElementInsert(ServerAttributeVectorContainer* attribute, uint32_t index)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (index >= attribute->count()) {
        Ferrow::Trace::error("Index out of range in DocumentStorageJSON::attributeVectorElementInsert");
        return;
    }
    if (std::optional<AttributeId> id = attributeIdOf(*attribute, "attributeVectorElementInsert"))
        queue([id = std::move(*id), index, element = attribute->at(index)](DocumentStorageJSONWorker& worker) {
            worker.attributeVectorElementInsert(id, index, element);
        });
}

// As with an insertion, the live vector must already hold the new value, because that is what is
// copied for the worker.
void DocumentStorageJSON::attributeVectorElementChange(ServerAttributeVectorContainer* attribute, uint32_t index)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (index >= attribute->count()) {
        Ferrow::Trace::error("Index out of range in DocumentStorageJSON::attributeVectorElementChange");
        return;
    }
    if (std::optional<AttributeId> id = attributeIdOf(*attribute, "attributeVectorElementChange"))
        queue([id = std::move(*id), index, element = attribute->at(index)](DocumentStorageJSONWorker& worker) {
            worker.attributeVectorElementChange(id, index, element);
        });
}

// The index is not compared with the live count: once the last of three elements is gone, count()
// gives 2 while 2 is still the index to erase in the stored vector. No element value is needed.
void DocumentStorageJSON::attributeVectorElementErase(ServerAttributeVectorContainer* attribute, uint32_t index)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (std::optional<AttributeId> id = attributeIdOf(*attribute, "attributeVectorElementErase"))
        queue([id = std::move(*id), index](DocumentStorageJSONWorker& worker) {
            worker.attributeVectorElementErase(id, index);
        });
}

// Queues the start of the rewrite, then one change per node and stored attribute, then the root
// and last the save, and relies on the store thread running them in that order. Without the first
// step, nodes that are still stored would be refused as already existing.
void DocumentStorageJSON::saveDocumentToStorage(const std::shared_ptr<ServerDocument>& document)
{
    FERROW_ASSERT_MAIN_THREAD();
    const QByteArray id = document->id();
    if (const std::shared_ptr<ServerNode>& root = document->rootNode()) {
        // The stored nodes are rebuilt from the live tree; setting the root writes both files.
        queue([id](DocumentStorageJSONWorker& worker) { worker.beginDocumentRewrite(id); });
        addNodeToStorage(root, nullptr);
        // The root comes after all nodes because the worker writes the node file when it is set;
        // set earlier, the file would lack the nodes still in the queue.
        setDocumentRootNode(document, root);
    } else {
        Ferrow::Trace::warning("DocumentStorageJSON::saveDocumentToStorage # Saving document without a root node");
    }
    // Queued with or without a root node, so a document without one still reaches the worker's
    // save.
    queue([id](DocumentStorageJSONWorker& worker) { worker.saveDocument(id); });
}

void DocumentStorageJSON::persistReferencedAssets(const QByteArray&, const QList<QByteArray>&)
{
    FERROW_ASSERT_MAIN_THREAD();
    // The stored documents keep their asset sets themselves.
}

} // namespace Korrin
