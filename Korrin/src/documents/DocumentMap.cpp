/*
 * Keeps one client's documents in two sorted tables that share their items, one by wire id and one
 * by document id. Adding fills both, and erasing through either key also clears the other table,
 * but only where it still holds the very same item. Several wire ids may therefore carry one
 * document id, which then finds the latest of them.
 */
#include "documents/DocumentMap.h"

#include "ferrow/ThreadAffinity.h"

namespace Korrin {

void DocumentMap::setDocumentWireId(uint32_t wireId, const QByteArray& documentId,
                                    const std::shared_ptr<ServerDocument>& document)
{
    FERROW_ASSERT_MAIN_THREAD();
    // A wire id in use keeps its first document, and the document id table stays untouched too.
    if (m_byWireId.contains(wireId))
        return;
    auto item = std::make_shared<Item>(Item{document, wireId, documentId});
    m_byWireId.emplace(wireId, item);
    // A later wire id of the same document is the one found by its id.
    m_byDocumentId.insert_or_assign(documentId, std::move(item));
}

std::shared_ptr<DocumentMap::Item> DocumentMap::findByWireId(uint32_t wireId) const
{
    const auto it = m_byWireId.find(wireId);
    return it != m_byWireId.end() ? it->second : nullptr;
}

std::shared_ptr<DocumentMap::Item> DocumentMap::findByDocumentId(const QByteArray& documentId) const
{
    const auto it = m_byDocumentId.find(documentId);
    return it != m_byDocumentId.end() ? it->second : nullptr;
}

void DocumentMap::eraseByWireId(uint32_t wireId)
{
    FERROW_ASSERT_MAIN_THREAD();
    const auto it = m_byWireId.find(wireId);
    if (it == m_byWireId.end())
        return;
    const std::shared_ptr<Item> item = std::move(it->second);
    m_byWireId.erase(it);
    const auto byId = m_byDocumentId.find(item->documentId);
    // With wire ids 1 and 2 on the same document, the id finds item 2; erasing wire id 1 must
    // leave that entry alone.
    if (byId != m_byDocumentId.end() && byId->second == item)
        m_byDocumentId.erase(byId);
}

void DocumentMap::eraseByDocumentId(const QByteArray& documentId)
{
    FERROW_ASSERT_MAIN_THREAD();
    const auto it = m_byDocumentId.find(documentId);
    if (it == m_byDocumentId.end())
        return;
    // Holds the item past the erase, as its wire id is still needed below.
    const std::shared_ptr<Item> item = std::move(it->second);
    m_byDocumentId.erase(it);
    const auto byWireId = m_byWireId.find(item->wireId);
    if (byWireId != m_byWireId.end() && byWireId->second == item)
        m_byWireId.erase(byWireId);
}

} // namespace Korrin
