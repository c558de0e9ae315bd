#include "documents/DocumentMap.h"

#include "ferrow/ThreadAffinity.h"

namespace Korrin {

void DocumentMap::setDocumentWireId(uint32_t wireId, const QByteArray& documentId,
                                    const std::shared_ptr<ServerDocument>& document)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (m_byWireId.contains(wireId))
        return;
    auto item = std::make_shared<Item>(Item{document, wireId, documentId});
    m_byWireId.insert(wireId, item);
    m_byDocumentId.insert(documentId, item);
}

void DocumentMap::eraseByWireId(uint32_t wireId)
{
    FERROW_ASSERT_MAIN_THREAD();
    const std::shared_ptr<Item> item = m_byWireId.take(wireId);
    if (item && m_byDocumentId.value(item->documentId) == item)
        m_byDocumentId.remove(item->documentId);
}

void DocumentMap::eraseByDocumentId(const QByteArray& documentId)
{
    FERROW_ASSERT_MAIN_THREAD();
    const std::shared_ptr<Item> item = m_byDocumentId.take(documentId);
    if (item && m_byWireId.value(item->wireId) == item)
        m_byWireId.remove(item->wireId);
}

} // namespace Korrin
