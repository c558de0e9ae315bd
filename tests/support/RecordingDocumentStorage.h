#pragma once

#include "documents/DocumentStorage.h"

#include <QByteArray>
#include <QList>

#include <memory>
#include <vector>

namespace TestSupport {

// A document storage that records every call as one line, in call order, naming nodes by name and
// attributes as "node.attribute" ("setAttributeSimple canvas.title"). A load only sets the
// document's loading mark; finishLoad ends it with the root the test built, as a store's thread would.
class RecordingDocumentStorage : public Korrin::DocumentStorage
{
public:
    const std::vector<QByteArray>& calls() const { return m_calls; }
    void clear() { m_calls.clear(); }
    // Also appends every call, after the prefix, to a log that several recorders share, so that a
    // test sees the order across them.
    void alsoLogTo(std::vector<QByteArray>* log, const QByteArray& prefix)
    {
        m_sharedLog = log;
        m_sharedPrefix = prefix;
    }
    // The calls that begin with the prefix.
    std::vector<QByteArray> calls(const QByteArray& prefix) const;

    // Attaches root to a document whose load was started and clears its loading mark.
    void finishLoad(const std::shared_ptr<Korrin::ServerDocument>& document,
                    const std::shared_ptr<Korrin::ServerNode>& root);
    const std::vector<std::shared_ptr<Korrin::ServerDocument>>& pendingLoads() const { return m_pendingLoads; }

    void clearStorage() override;
    void addDocumentToStorage(const std::shared_ptr<Korrin::ServerDocument>& document) override;
    void updateDocumentState(const std::shared_ptr<Korrin::ServerDocument>& document) override;
    void updateDocumentMetadata(Korrin::ServerDocument& document) override;
    void deleteDocument(const std::shared_ptr<Korrin::ServerDocument>& document) override;
    void addNodeToStorage(const std::shared_ptr<Korrin::ServerNode>& node,
                          const std::shared_ptr<Korrin::ServerNode>& parent) override;
    void updateParent(const std::shared_ptr<Korrin::ServerNode>& node) override;
    void deleteNode(const std::shared_ptr<Korrin::ServerNode>& node) override;
    void setDocumentRootNode(const std::shared_ptr<Korrin::ServerDocument>& document,
                             const std::shared_ptr<Korrin::ServerNode>& root) override;
    void setAttribute(const std::shared_ptr<Korrin::ServerAttribute>& attribute) override;
    void setAttributeSimple(Korrin::ServerAttributeSimple& attribute) override;
    void setAttributeVector(Korrin::ServerAttributeVectorContainer* attribute) override;
    void attributeVectorElementInsert(Korrin::ServerAttributeVectorContainer* attribute, uint32_t index) override;
    void attributeVectorElementChange(Korrin::ServerAttributeVectorContainer* attribute, uint32_t index) override;
    void attributeVectorElementErase(Korrin::ServerAttributeVectorContainer* attribute, uint32_t index) override;
    Futures::Future<Futures::Unit> listAllDocumentsFromStorage(
        const std::shared_ptr<Korrin::ServerDocuments>& documents) override;
    void loadDocumentFromStorage(const std::shared_ptr<Korrin::ServerDocument>& document) override;
    void saveDocumentToStorage(const std::shared_ptr<Korrin::ServerDocument>& document) override;
    void saveDocumentPassword(const std::shared_ptr<Korrin::ServerDocument>& document,
                              Korrin::DocumentPasswordType type) override;
    void saveDocumentName(const std::shared_ptr<Korrin::ServerDocument>& document) override;
    void dropDocumentNodeDataFromRAM(const std::shared_ptr<Korrin::ServerDocument>& document) override;
    void persistReferencedAssets(const QByteArray& documentId, const QList<QByteArray>& assetHashes) override;
    Futures::Future<QList<QByteArray>> documentsWithAsset(const QByteArray& assetHash) override;
    uint32_t serverDocumentAdditionCount() const override { return m_documentAdditions; }
    uint32_t serverNodeAdditionCount() const override { return m_nodeAdditions; }
    uint32_t serverDocumentLoadsFromStorageCount() const override { return m_loads; }
    Futures::Executor* executor() const override { return nullptr; }

private:
    void record(const QByteArray& line)
    {
        m_calls.push_back(line);
        if (m_sharedLog)
            m_sharedLog->push_back(m_sharedPrefix + line);
    }

    std::vector<QByteArray> m_calls;
    std::vector<QByteArray>* m_sharedLog = nullptr;
    QByteArray m_sharedPrefix;
    std::vector<std::shared_ptr<Korrin::ServerDocument>> m_pendingLoads;
    uint32_t m_documentAdditions = 0;
    uint32_t m_nodeAdditions = 0;
    uint32_t m_loads = 0;
};

} // namespace TestSupport
