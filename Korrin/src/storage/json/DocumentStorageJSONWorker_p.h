#pragma once

#include "core/DocumentPasswordType.h"
#include "core/DocumentState.h"
#include "documents/ServerDocumentPasswords.h"
#include "documents/json/JSONStorageDocument.h"

#include "ferrow/TimeStamp.h"

#include <futures/Future.h>
#include <futures/Promise.h>

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace Korrin {

class JSONStorageAttributeVectorContainer;
class JSONStorageNode;
class ServerDocumentNodeTypes;

// A node of a stored document, by document id and node id.
struct NodeId {
    QByteArray documentId;
    QByteArray nodeId;
};

// An attribute of a stored node, by its owner node and its name.
struct AttributeId {
    NodeId node;
    QByteArray name;
};

// The metadata of a document as copied from the live document on the main thread.
struct DocumentRecord {
    QByteArray id;
    QByteArray type;
    QString name;
    int32_t version = 0;
    DocumentState state = ActiveAutosave;
    std::shared_ptr<ServerDocumentNodeTypes> nodeTypes;
    ServerDocumentPasswords passwords;
    uint64_t size = 0;
    Ferrow::TimeStamp created;
    Ferrow::TimeStamp modified;
};

// The store-thread half of the JSON document store: the document map, every change applied to the
// stored documents and every file written or read. Only the store's thread calls it, so it takes no
// lock; the main-thread half copies values out of the live documents and queues calls here. The one
// exception is the count of queued size and time updates, which the main thread raises as it queues one,
// and the flag of failing writes, which the main thread reads.
class DocumentStorageJSONWorker {
public:
    explicit DocumentStorageJSONWorker(const QString& rootDirectory);
    // Changes of released nodes still kept are applied to their nodes read back, for the documents' own save.
    ~DocumentStorageJSONWorker();

    const QString& rootDirectory() const { return m_root; }

    // Brings every document directory to its type's current version; a directory whose migration
    // throws (its lock cannot be taken) is left out of the listing.
    void migrateAllDocuments();
    // Enters every complete, readable document of the root in the map, with the node types of its
    // type, and returns them in listing order.
    QList<std::shared_ptr<JSONStorageDocument>> listAllDocuments(
        const std::function<std::shared_ptr<ServerDocumentNodeTypes>(const QByteArray&)>& nodeTypesOf);
    // Reads a document's node file; null, with the error logged, when that fails.
    std::shared_ptr<JSONStorageDocument> loadNodeData(const QByteArray& documentId);
    void dropNodeData(const QByteArray& documentId);
    // After a load whose live tree is built: the stored nodes leave RAM unless a change of them is still
    // to be written; the next change of the document reads them back from its node file first.
    // rewrite is run here if that read-back fails.
    void releaseNodeData(const QByteArray& documentId, std::function<void()> rewrite);
    // The document's live tree read straight from its node file, its nodes released as by releaseNodeData;
    // no root when the file needs the load through stored nodes (loadNodeData), or nodes are in RAM.
    JSONStorageDocument::ServerTree loadServerTreeInOnePass(const QByteArray& documentId, ServerDocument* document,
                                                            std::function<void()> rewrite);
    // Writes the metadata that could not be written before and the node file of every changed document;
    // returns how many documents could not be written. Then every document with a live tree to rewrite
    // from whose nodes are written and have not changed for the quiet time leaves them to its file as after
    // a load (releaseNodeData).
    int flushChangesToDisk();
    // How long written nodes stay unchanged before a flush lets them go (kQuietReleaseMs; tests shorten it).
    // Long enough that a canvas someone is editing keeps its nodes between edits: the first change after a
    // release reads the whole node file back.
    void setQuietReleaseTime(std::chrono::milliseconds time) { m_quietReleaseTime = time; }
    static constexpr std::chrono::milliseconds kQuietReleaseMs{10000};
    // Completes at once unless one of the documents could not be written at the last flush; then at the
    // first flush that writes them all. Broken when the store shuts down, and dropped at a flush once
    // the owner has gone.
    Futures::Future<Futures::Unit> whenWritable(const QList<QByteArray>& documentIds, std::weak_ptr<const void> owner);
    // Read on the main thread too: while it is false a flush request needs no hop to the store thread.
    bool writesFailing() const { return m_writesFailing.load(std::memory_order_acquire); }
    // The documents that the last flush could not write.
    const QSet<QByteArray>& failingDocuments() const { return m_failingDocuments; }
    // The waits still held for documents that could not be written.
    int waitCount() const { return int(m_writableWaits.size()); }
    // Breaks what still waits for a write, at shutdown.
    void abandonWaits() { m_writableWaits.clear(); }

    void addDocument(const DocumentRecord& record);
    void updateDocumentState(const QByteArray& documentId, DocumentState state);
    // Called on the main thread just before it queues an updateDocumentMetadata.
    void metadataUpdateQueued() { m_queuedMetadataUpdates.fetch_add(1, std::memory_order_relaxed); }
    // Sets a document's size and modification time and writes its metadata, together with the metadata of
    // the documents whose updates were queued ahead of it, unless further updates are queued behind it:
    // then the last of those writes each document's newest metadata once.
    void updateDocumentMetadata(const QByteArray& documentId, uint64_t size, Ferrow::TimeStamp modified);
    void saveDocumentName(const QByteArray& documentId, const QString& name);
    void saveDocumentPassword(const QByteArray& documentId, const ServerDocumentPassword& password,
                              DocumentPasswordType type);
    // With rewrite (how the main thread writes the live tree anew), the document's nodes may leave RAM once
    // they are written and quiet (flushChangesToDisk).
    void setDocumentRootNode(const QByteArray& documentId, const QByteArray& rootNodeId,
                             std::function<void()> rewrite = {});
    void deleteDocument(const QByteArray& documentId);
    // Drops the stored nodes so that the following tasks rebuild them from the live tree.
    void beginDocumentRewrite(const QByteArray& documentId);
    void saveDocument(const QByteArray& documentId);
    void clearStorage();

    void addSingleNode(const NodeId& id, const QByteArray& type, const QByteArray& name, const QByteArray& parentId);
    void updateParent(const NodeId& id, const QByteArray& parentId);
    void deleteNode(const NodeId& id);
    void setAttributeSimple(const AttributeId& id, const QByteArray& value);
    void setAttributeVector(const AttributeId& id, const QByteArray& elements, uint32_t count);
    void attributeVectorElementInsert(const AttributeId& id, uint32_t index, const QByteArray& element);
    void attributeVectorElementChange(const AttributeId& id, uint32_t index, const QByteArray& element);
    void attributeVectorElementErase(const AttributeId& id, uint32_t index);

    QList<QByteArray> documentsWithAsset(const QByteArray& assetId);
    QSet<QByteArray> collectAssetIds();

    std::shared_ptr<JSONStorageDocument> jsonDocument(const QByteArray& documentId) const;
    // The document about to change: nodes released after its load are read back first; null while a failed
    // read-back waits for the document to be written anew from its live tree.
    std::shared_ptr<JSONStorageDocument> changingDocument(const QByteArray& documentId);
    // With forChange, released nodes are read back first.
    std::shared_ptr<JSONStorageNode> jsonNode(const NodeId& id, bool forChange);
    JSONStorageAttributeVectorContainer* jsonVector(const AttributeId& id, bool forChange);
    int documentNodeCount(const QByteArray& documentId) const;
    const QHash<QByteArray, std::shared_ptr<JSONStorageDocument>>& documents() const { return m_documents; }

    // Process-wide counters of documents recorded, stored nodes created and loads completed.
    static inline std::atomic<uint32_t> s_serverDocumentAdditions{0};
    static inline std::atomic<uint32_t> s_serverNodeAdditions{0};
    static inline std::atomic<uint32_t> s_serverDocumentLoadsFromJson{0};

    // Whether a document id may name a directory of the store: a textual UUID.
    static bool isValidDocumentId(const QByteArray& documentId);
    // Removes the document directories and the account database under an absolute root.
    static void deleteRecursive(const QString& rootDirectory);

private:
    // A change of a document whose nodes are in their file only is kept, not applied, until a flush applies
    // it to the nodes it names read from the file (applyKeptChangesForWrite) or a read-back needs the whole
    // node set (readBackKeptChanges). False, keeping nothing, when the change is to be applied now.
    bool keepChange(const QByteArray& documentId, bool addsNode, std::function<void()> apply);
    // The whole node set read back, the held nodes in their place, and the kept changes applied to it, in order.
    void readBackKeptChanges(const QByteArray& documentId);
    void readBackAllKeptChanges();
    // At a flush: the kept changes applied to the nodes they name, read from the node file, which the flush
    // then writes in a read-back's order; a file that a read-back would repair is read back whole instead.
    void applyKeptChangesForWrite();
    void applyKeptChanges(const QByteArray& documentId);
    QStringList documentDirectories() const;
    // Writes the deferred metadata files; returns the documents whose file failed (they stay deferred).
    QSet<QByteArray> writeDeferredMetadata();
    // Writes a document's metadata now; when that fails, again at the next flush.
    void writeMetadata(const std::shared_ptr<JSONStorageDocument>& document);
    // Notes the documents that could not be written: those that start or stop failing are logged once,
    // and the waits that no longer cover a failing document are released.
    void noteWriteOutcome(const QSet<QByteArray>& failing);
    // Answers the waits whose documents are all written and drops those whose owner has gone; returns
    // how many were answered.
    int releaseWaits();
    // The nodes in RAM of the documents that can be written anew from their live tree leave RAM once they
    // are in their file and have not changed for the quiet time; written holds this flush's files. A flush
    // asked for by a client comes at any time, so quiet is measured in time, not in flushes.
    void releaseQuietNodes(const QSet<QByteArray>& written);
    // The document's nodes may leave RAM once they are written and quiet.
    void keepUntilQuiet(const QByteArray& documentId, std::function<void()> rewrite);

    // A flush request's wait for its connection's documents.
    struct WritableWait {
        QList<QByteArray> documents;
        std::weak_ptr<const void> owner;
        Futures::Promise<Futures::Unit> promise;
    };

    QString m_root;
    QHash<QByteArray, std::shared_ptr<JSONStorageDocument>> m_documents;
    QSet<QString> m_failedMigrations;
    std::atomic<int> m_queuedMetadataUpdates{0};
    // Documents whose size or time changed while more such updates waited in the queue, and those whose
    // metadata could not be written.
    QSet<QByteArray> m_deferredMetadata;
    QSet<QByteArray> m_failingDocuments;
    std::atomic<bool> m_writesFailing{false};
    std::vector<WritableWait> m_writableWaits;

    // A document whose nodes may leave RAM once quiet: how to write it anew from its live tree should the
    // read-back fail, and when a flush last found them changed, written or not in RAM.
    struct QuietRelease {
        std::function<void()> rewrite;
        std::chrono::steady_clock::time_point changed;
    };
    QHash<QByteArray, QuietRelease> m_quietReleases;

    // The changes kept per document, in call order, and whether each may add a node.
    struct KeptChange {
        bool addsNode = false;
        std::function<void()> apply;
    };
    QHash<QByteArray, std::vector<KeptChange>> m_keptChanges;
    // The document whose kept changes a flush applies to the nodes of its file.
    const JSONStorageDocument* m_applyingFromFile = nullptr;
    bool m_applyingKeptChanges = false;
    std::chrono::milliseconds m_quietReleaseTime = kQuietReleaseMs;
};

} // namespace Korrin
