#pragma once

#include "core/DocumentPasswordType.h"

#include <futures/Executor.h>
#include <futures/Future.h>
#include <futures/Unit.h>

#include <QByteArray>
#include <QList>

#include <cstdint>
#include <memory>

namespace Korrin {

class ServerAttribute;
class ServerAttributeSimple;
class ServerAttributeVectorContainer;
class ServerDocument;
class ServerDocuments;
class ServerNode;

// Where server documents persist themselves: the PostgreSQL store and the JSON file store implement
// it. Every operation is called on the Qt main thread; a store copies what it needs from the live
// objects there and does its input and output on a thread of its own. The interface holds no data.
class DocumentStorage {
public:
    DocumentStorage() = default;
    DocumentStorage(const DocumentStorage&) = delete;
    DocumentStorage& operator=(const DocumentStorage&) = delete;
    virtual ~DocumentStorage() = default;

    // Removes every stored document.
    virtual void clearStorage() = 0;

    // Document records.
    virtual void addDocumentToStorage(const std::shared_ptr<ServerDocument>& document) = 0;
    virtual void updateDocumentState(const std::shared_ptr<ServerDocument>& document) = 0;
    virtual void updateDocumentMetadata(ServerDocument& document) = 0;
    virtual void deleteDocument(const std::shared_ptr<ServerDocument>& document) = 0;

    // Nodes: a node and its subtree (parent null for a root), a move, a removal, the document's root.
    virtual void addNodeToStorage(const std::shared_ptr<ServerNode>& node,
                                  const std::shared_ptr<ServerNode>& parent) = 0;
    virtual void updateParent(const std::shared_ptr<ServerNode>& node) = 0;
    virtual void deleteNode(const std::shared_ptr<ServerNode>& node) = 0;
    virtual void setDocumentRootNode(const std::shared_ptr<ServerDocument>& document,
                                     const std::shared_ptr<ServerNode>& root) = 0;

    // Attribute values. The element operations are called after the live container applied the
    // change, so for an insert it already holds the new element at the index.
    virtual void setAttribute(const std::shared_ptr<ServerAttribute>& attribute) = 0;
    virtual void setAttributeSimple(ServerAttributeSimple& attribute) = 0;
    virtual void setAttributeVector(ServerAttributeVectorContainer* attribute) = 0;
    virtual void attributeVectorElementInsert(ServerAttributeVectorContainer* attribute, uint32_t index) = 0;
    virtual void attributeVectorElementChange(ServerAttributeVectorContainer* attribute, uint32_t index) = 0;
    virtual void attributeVectorElementErase(ServerAttributeVectorContainer* attribute, uint32_t index) = 0;

    // Lists every stored document into the registry and initialises it; the future completes when
    // the listing is done.
    virtual Futures::Future<Futures::Unit> listAllDocumentsFromStorage(
        const std::shared_ptr<ServerDocuments>& documents) = 0;
    // Reads the document's node tree and attaches it, asynchronously.
    virtual void loadDocumentFromStorage(const std::shared_ptr<ServerDocument>& document) = 0;
    // Rewrites the whole stored document from the live one.
    virtual void saveDocumentToStorage(const std::shared_ptr<ServerDocument>& document) = 0;
    virtual void saveDocumentPassword(const std::shared_ptr<ServerDocument>& document,
                                      DocumentPasswordType type) = 0;
    virtual void saveDocumentName(const std::shared_ptr<ServerDocument>& document) = 0;
    // Called when a document unloads its node tree from RAM.
    virtual void dropDocumentNodeDataFromRAM(const std::shared_ptr<ServerDocument>& document) = 0;

    // Referenced assets: the hashes a document uses, and the documents that use one asset.
    virtual void persistReferencedAssets(const QByteArray& documentId, const QList<QByteArray>& assetHashes) = 0;
    virtual Futures::Future<QList<QByteArray>> documentsWithAsset(const QByteArray& assetHash) = 0;

    // Main thread: the writes of the store operations between a begin and its end are stored as one
    // unit (one database transaction where the store has them), so a committed client transaction is
    // stored whole or not at all. Pairs nest; the outermost end sends the lot.
    virtual void beginWriteGroup() {}
    virtual void endWriteGroup() {}

    // Completes once everything queued before it has been written, with the number of writes that
    // failed since the previous flush (each logged when it failed); 0 means all were stored. A store
    // that writes nothing of its own has nothing to report.
    virtual Futures::Future<int> flushWrites() { return Futures::makeFuture(0); }
    // Completes at once while the store can write the documents and, while the writes of one of them
    // fail (a full disk, a file that cannot be replaced), only once they succeed again; a flush round
    // trip waits on it. A store may drop the wait, unanswered, once the waiter has gone.
    virtual Futures::Future<Futures::Unit> whenWritable(const QList<QByteArray>& /*documentIds*/,
                                                        std::weak_ptr<const void> /*waiter*/)
    {
        return Futures::makeFuture();
    }

    // Any thread: true while the store holds changes it could not write yet and tries again (a full disk,
    // an unreachable database), until they are written. New changes are refused meanwhile: a stop then
    // would lose them.
    virtual bool writesFailing() const { return false; }

    // Counters for statistics and tests.
    virtual uint32_t serverDocumentAdditionCount() const = 0;
    virtual uint32_t serverNodeAdditionCount() const = 0;
    virtual uint32_t serverDocumentLoadsFromStorageCount() const = 0;

    // The store's own thread, for callers that run work there; null when it has none.
    virtual Futures::Executor* executor() const = 0;
};

} // namespace Korrin
