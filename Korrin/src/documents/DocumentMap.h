#pragma once

#include <QByteArray>
#include <QHash>

#include <cstdint>
#include <memory>

namespace Korrin {

class ServerDocument;

// The documents one client has subscribed, found by the wire id the client chose and by document id.
// Main thread only.
class DocumentMap
{
public:
    struct Item {
        std::shared_ptr<ServerDocument> document;
        uint32_t wireId = 0;
        QByteArray documentId;
    };

    // Adds the item to both tables; does nothing when the wire id is already present.
    void setDocumentWireId(uint32_t wireId, const QByteArray& documentId, const std::shared_ptr<ServerDocument>& document);
    bool containsWireId(uint32_t wireId) const { return m_byWireId.contains(wireId); }
    std::shared_ptr<Item> findByWireId(uint32_t wireId) const { return m_byWireId.value(wireId); }
    std::shared_ptr<Item> findByDocumentId(const QByteArray& documentId) const { return m_byDocumentId.value(documentId); }
    // Removes the item of that wire id from both tables.
    void eraseByWireId(uint32_t wireId);
    void eraseByDocumentId(const QByteArray& documentId);
    int size() const { return m_byWireId.size(); }
    const QHash<uint32_t, std::shared_ptr<Item>>& itemsByWireId() const { return m_byWireId; }

private:
    QHash<uint32_t, std::shared_ptr<Item>> m_byWireId;
    QHash<QByteArray, std::shared_ptr<Item>> m_byDocumentId;
};

} // namespace Korrin
