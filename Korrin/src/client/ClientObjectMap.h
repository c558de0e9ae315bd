#pragma once

#include <QByteArray>
#include <QHash>

#include <cstdint>
#include <memory>

namespace Korrin {

class DocumentInfo;

// Allocates the wire ids of one connection's documents: a document keeps its id while its entry lives;
// ids start at 1000001, so 0 is never one. Main thread only.
class ClientObjectMap
{
public:
    static constexpr uint32_t kFirstWireId = 1000001;

    uint32_t getOrAllocateDocumentWireId(int64_t nodeId, const std::shared_ptr<DocumentInfo>& info);
    // Releases the document's wire id; a later subscription gets a new one.
    void erase(int64_t nodeId);
    std::shared_ptr<DocumentInfo> findDocumentInfoById(const QByteArray& documentId) const;
    uint32_t wireIdOf(int64_t nodeId) const;

private:
    struct Entry
    {
        std::shared_ptr<DocumentInfo> info;
        uint32_t wireId;
        int64_t nodeId;
    };

    uint32_t m_counter = kFirstWireId - 1;
    QHash<uint32_t, std::shared_ptr<Entry>> m_byWireId;
    QHash<int64_t, std::shared_ptr<Entry>> m_byNodeId;
};

} // namespace Korrin
