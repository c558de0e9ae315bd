#pragma once

#include <QByteArray>

#include <boost/container/flat_map.hpp>

#include <cstdint>
#include <memory>

namespace Korrin {

class ServerDocument;

// The documents one client has subscribed, found by the wire id the client chose and by document id.
// A client holds a few documents at a time: sorted arrays keep them in two small blocks, where hash tables
// would take some hundreds of bytes per link. Main thread only.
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
    using ByWireId = boost::container::flat_map<uint32_t, std::shared_ptr<Item>>;

    bool containsWireId(uint32_t wireId) const { return m_byWireId.count(wireId) != 0; }
    std::shared_ptr<Item> findByWireId(uint32_t wireId) const;
    std::shared_ptr<Item> findByDocumentId(const QByteArray& documentId) const;
    // Removes the item of that wire id from both tables.
    void eraseByWireId(uint32_t wireId);
    void eraseByDocumentId(const QByteArray& documentId);
    int size() const { return int(m_byWireId.size()); }
    // The items in ascending order of wire id.
    const ByWireId& itemsByWireId() const { return m_byWireId; }

private:
    ByWireId m_byWireId;
    boost::container::flat_map<QByteArray, std::shared_ptr<Item>> m_byDocumentId;
};

} // namespace Korrin
