#include "client/ClientObjectMap.h"

#include "client/DocumentInfo.h"

#include "ferrow/ThreadAffinity.h"

namespace Korrin {

uint32_t ClientObjectMap::getOrAllocateDocumentWireId(int64_t nodeId, const std::shared_ptr<DocumentInfo>& info)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (const std::shared_ptr<Entry> entry = m_byNodeId.value(nodeId))
        return entry->wireId;
    auto entry = std::make_shared<Entry>(Entry{info, ++m_counter, nodeId});
    m_byWireId.insert(entry->wireId, entry);
    m_byNodeId.insert(nodeId, entry);
    return entry->wireId;
}

void ClientObjectMap::erase(int64_t nodeId)
{
    FERROW_ASSERT_MAIN_THREAD();
    const std::shared_ptr<Entry> entry = m_byNodeId.take(nodeId);
    if (entry)
        m_byWireId.remove(entry->wireId);
}

std::shared_ptr<DocumentInfo> ClientObjectMap::findDocumentInfoById(const QByteArray& documentId) const
{
    for (const std::shared_ptr<Entry>& entry : m_byWireId)
        if (entry->info && entry->info->documentId() == documentId)
            return entry->info;
    return nullptr;
}

uint32_t ClientObjectMap::wireIdOf(int64_t nodeId) const
{
    const std::shared_ptr<Entry> entry = m_byNodeId.value(nodeId);
    return entry ? entry->wireId : 0;
}

} // namespace Korrin
