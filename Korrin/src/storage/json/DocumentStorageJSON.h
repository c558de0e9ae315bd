#pragma once

#include "documents/DocumentStorage.h"

#include <futures/Function.h>
#include <futures/Future.h>

#include <QByteArray>
#include <QSet>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

class QTimer;

namespace Brisko {
class TypeRegistry;
}

namespace Korrin {

class DocumentStorageJSONWorker;
class MainThreadExecutor;
class ServerDocumentHost;
class SingleThreadExecutor;

// The document store of the server without PostgreSQL: one directory per document under a root
// directory, holding its two JSON files. Every operation is called on the Qt main thread, copies
// what it needs from the live documents there and queues the file work on the store's own thread
// ("DocumentStorageJSON"), which alone touches the stored documents. Node changes collect in RAM
// and are written every 5000 ms, when a document unloads, and at shutdown; metadata is written at
// once. Create it as a shared object: listed documents keep a weak reference to it.
class DocumentStorageJSON : public DocumentStorage, public std::enable_shared_from_this<DocumentStorageJSON> {
public:
    static constexpr int kFlushIntervalMs = 5000;

    // The server is kept weakly; documents listed from storage are created for it.
    DocumentStorageJSON(std::shared_ptr<MainThreadExecutor> mainExecutor, const Brisko::TypeRegistry& typeRegistry,
                        const std::shared_ptr<ServerDocumentHost>& server, const QString& rootDirectory);
    // Shuts down (see shutdown) unless that was done.
    ~DocumentStorageJSON() override;

    const QString& rootDirectory() const { return m_root; }

    void clearStorage() override;
    void addDocumentToStorage(const std::shared_ptr<ServerDocument>& document) override;
    void updateDocumentState(const std::shared_ptr<ServerDocument>& document) override;
    void updateDocumentMetadata(ServerDocument& document) override;
    void deleteDocument(const std::shared_ptr<ServerDocument>& document) override;
    void addNodeToStorage(const std::shared_ptr<ServerNode>& node, const std::shared_ptr<ServerNode>& parent) override;
    void updateParent(const std::shared_ptr<ServerNode>& node) override;
    void deleteNode(const std::shared_ptr<ServerNode>& node) override;
    void setDocumentRootNode(const std::shared_ptr<ServerDocument>& document,
                             const std::shared_ptr<ServerNode>& root) override;
    void setAttribute(const std::shared_ptr<ServerAttribute>& attribute) override;
    void setAttributeSimple(ServerAttributeSimple& attribute) override;
    void setAttributeVector(ServerAttributeVectorContainer* attribute) override;
    void attributeVectorElementInsert(ServerAttributeVectorContainer* attribute, uint32_t index) override;
    void attributeVectorElementChange(ServerAttributeVectorContainer* attribute, uint32_t index) override;
    void attributeVectorElementErase(ServerAttributeVectorContainer* attribute, uint32_t index) override;
    Futures::Future<Futures::Unit> listAllDocumentsFromStorage(const std::shared_ptr<ServerDocuments>& documents) override;
    void loadDocumentFromStorage(const std::shared_ptr<ServerDocument>& document) override;
    void saveDocumentToStorage(const std::shared_ptr<ServerDocument>& document) override;
    void saveDocumentPassword(const std::shared_ptr<ServerDocument>& document, DocumentPasswordType type) override;
    void saveDocumentName(const std::shared_ptr<ServerDocument>& document) override;
    void dropDocumentNodeDataFromRAM(const std::shared_ptr<ServerDocument>& document) override;
    void persistReferencedAssets(const QByteArray& documentId, const QList<QByteArray>& assetHashes) override;
    Futures::Future<QList<QByteArray>> documentsWithAsset(const QByteArray& assetHash) override;
    // A write group spans one committed transaction: the tasks queued between a begin and its end reach
    // the store thread as one task, in order, so a transaction costs one task and one wake-up of that
    // thread instead of one per changed attribute. Groups nest; the outermost end sends.
    void beginWriteGroup() override;
    void endWriteGroup() override;
    // The next flush of the changed node files now; the count is of the files not written.
    Futures::Future<int> flushWrites() override { return flushChangesToDisk(); }
    // While one of the documents cannot be written, completes at the first flush that writes them all;
    // fails once the store shuts down first, and is dropped at a flush once the waiter has gone.
    Futures::Future<Futures::Unit> whenWritable(const QList<QByteArray>& documentIds,
                                                std::weak_ptr<const void> waiter) override;
    // Set by a flush or a metadata write that failed, cleared by the next flush that writes them all.
    bool writesFailing() const override;
    uint32_t serverDocumentAdditionCount() const override;
    uint32_t serverNodeAdditionCount() const override;
    uint32_t serverDocumentLoadsFromStorageCount() const override;
    Futures::Executor* executor() const override;

    // One node without its attributes or children (parent null for a root).
    void addSingleNodeToStorage(const std::shared_ptr<ServerNode>& node, const std::shared_ptr<ServerNode>& parent);
    // How many nodes of the document the store holds in RAM once everything queued before has run
    // (-1 without such a document); completed on the store thread.
    Futures::Future<int> storedNodeCount(const QByteArray& documentId);
    // How long a document's written nodes stay unchanged before a flush lets them leave RAM (10 s; tests
    // shorten it). Queued like every operation.
    void setQuietReleaseTime(std::chrono::milliseconds time);
    // Every asset id that a stored document refers to; completed on the store thread.
    Futures::Future<QSet<QByteArray>> collectAssetIds();

    // Queues one write of every changed node file (the timer calls it). The future completes on the
    // store thread with the number of node files that could not be written (they stay changed).
    Futures::Future<int> flushChangesToDisk();
    // Stops the timer, writes every changed node file and ends the store thread after everything
    // queued before; returns the number of node files that could not be written. The server's
    // release of the store (and so SIGTERM) ends here; later operations are dropped.
    int shutdown();

    // Removes the document directories and the account database under an absolute root, on the
    // calling thread; for clearing all server content while no store runs.
    static void deleteRecursive(const QString& rootDirectory);

private:
    using Task = Futures::Function<void(DocumentStorageJSONWorker&)>;

    // Queues work for the store-thread half (held back while a write group is open); dropped after
    // shutdown.
    void queue(Task task);
    // Hands work to the store thread at once, past an open write group; dropped after shutdown. The
    // caller sends the held group first, so that the order stays the order of the calls.
    void queueNow(Task task);
    // Hands the open write group's tasks to the store thread as one task; called before anything else
    // goes to that thread, so that the order stays the order of the calls. On the main thread only.
    void sendWriteGroup();
    // How the store thread asks the main thread to write the live document anew in place of its stored
    // nodes (saveDocumentToStorage), should they fail to read back from the file; a no-op once the store or
    // the document has gone. Callable on any thread.
    static std::function<void()> liveTreeRewrite(std::shared_ptr<MainThreadExecutor> main,
                                                 std::weak_ptr<DocumentStorageJSON> store,
                                                 std::weak_ptr<ServerDocument> document);

    std::shared_ptr<SingleThreadExecutor> m_thread;
    std::weak_ptr<ServerDocumentHost> m_server;
    std::unique_ptr<DocumentStorageJSONWorker> m_worker;
    const Brisko::TypeRegistry& m_typeRegistry;
    std::shared_ptr<MainThreadExecutor> m_mainExecutor;
    QString m_root;
    std::unique_ptr<QTimer> m_flushTimer;
    int m_groupDepth = 0;
    std::vector<Task> m_groupTasks;
    bool m_shutDown = false;
};

} // namespace Korrin
