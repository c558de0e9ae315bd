#pragma once

#include "documents/DocumentStorage.h"
#include "storage/sql/PsqlNodeTables.h"
#include "sql/PsqlWritePipeline.h"

#include <QByteArray>

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_set>
#include <vector>

namespace Brisko {
class TypeRegistry;
}

namespace Korrin {

class MainThreadExecutor;
class PsqlConnection;
class PsqlStoreHost;

// The PostgreSQL document store. Node type T lives in the table pluralize(T), which inherits the
// table of T's parent type (or "nodes"); each persistent attribute is a column named by
// toDbColumnName. The node-type parser, the server's schema checks and the asset statements use the
// same rules, so all of them agree on every name. The operations run on the Qt main thread: they
// copy what they need from the live objects and queue the statements on the connection's thread.
class DocumentStoragePSQL : public DocumentStorage, public std::enable_shared_from_this<DocumentStoragePSQL> {
public:
    // Registers the SQL text forms of the composite value types in the registry.
    DocumentStoragePSQL(std::shared_ptr<PsqlConnection> connection, std::shared_ptr<MainThreadExecutor> mainThreadExecutor,
                        Brisko::TypeRegistry& typeRegistry, const std::shared_ptr<PsqlStoreHost>& host);
    ~DocumentStoragePSQL() override;

    // The tables of the loaded node types: the asset columns that the asset statements search.
    void setNodeTables(const PsqlNodeTables& tables) { m_nodeTables = tables; }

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

    // The grouped writes go to the connection as one operation: one transaction, all or nothing.
    void beginWriteGroup() override;
    void endWriteGroup() override;
    // Runs on the connection's thread after every write queued before; retried writes are not
    // counted again.
    Futures::Future<int> flushWrites() override;
    // While the store's writes wait for an unreachable database.
    bool writesFailing() const override;

    uint32_t serverDocumentAdditionCount() const override;
    uint32_t serverNodeAdditionCount() const override;
    uint32_t serverDocumentLoadsFromStorageCount() const override;
    Futures::Executor* executor() const override;

    // Start-up clean-up: deletes the node rows no document root reaches and the side rows of
    // documents that are gone, on the connection's thread.
    void deleteUnreferencedNodes();
    // Removes the assets nothing stored references: once now, then whenever the connection is idle.
    void runGc();
    // Connection thread: one run of the asset collection. Throws std::runtime_error "SQL query failed".
    void runGcImpl();

private:
    // The writes that store the node and its subtree, parents first; a node whose type the
    // document does not define is left out with its subtree.
    void collectNodeWrites(const std::shared_ptr<ServerNode>& node, const std::shared_ptr<ServerNode>& parent,
                           std::vector<PsqlWritePipeline::Write>& writes);
    // The whole-array write of a vector attribute; false when its elements cannot be written.
    bool vectorWrite(ServerAttributeVectorContainer& attribute, PsqlWritePipeline::Write& write) const;
    PsqlWritePipeline::Write rootNodeWrite(const QByteArray& documentId, const QByteArray& rootId) const;
    // Main thread: writes and tasks for the connection, in order. While a group is open the writes
    // wait in it; a task first sends them, so nothing overtakes a write queued before it.
    void queue(std::vector<PsqlWritePipeline::Write>&& writes);
    void queue(PsqlWritePipeline::Write&& write);
    void addTask(std::function<void()> task);
    void sendWriteGroup();
    bool connected() const;

    std::shared_ptr<PsqlConnection> m_connection;
    std::shared_ptr<MainThreadExecutor> m_mainThreadExecutor;
    Brisko::TypeRegistry& m_typeRegistry;
    std::weak_ptr<PsqlStoreHost> m_host;
    PsqlNodeTables m_nodeTables;
    // The connection's failed-write count at the last flush; connection thread only.
    std::shared_ptr<uint64_t> m_flushedFailures = std::make_shared<uint64_t>(0);
    // The open write group: its depth and the writes it holds; main thread only.
    int m_groupDepth = 0;
    std::vector<PsqlWritePipeline::Write> m_groupWrites;
    // The documents whose save waits for their load to end, by id; main thread only.
    std::unordered_set<QByteArray> m_savesAfterLoad;
};

} // namespace Korrin
