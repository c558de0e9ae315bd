/*
 * Keeps the document list of a connection and announces each new entry. Lookups scan the list in
 * insertion order and compare current values, so a renamed entry is found under its new name, and
 * the first match wins when several entries share a value.
 */
#include "client/Documents.h"

#include "client/DocumentInfo.h"

#include "ferrow/BinaryData.h"
#include "ferrow/ThreadAffinity.h"

namespace Korrin {

Documents::Documents()
{
    eventAddOut("document-added");
    eventAddOut("documents-received");
    eventAddOut("document-removed");
}

Documents::~Documents() = default;

void Documents::addDocumentInfo(const std::shared_ptr<DocumentInfo>& info)
{
    FERROW_ASSERT_MAIN_THREAD();
    // Duplicates are judged by pointer, not by id: two separate entries with the same id are both
    // kept.
    if (!info || m_documents.contains(info))
        return;
    // Appended before the event goes out, so a receiver can already find the entry. Its id should
    // be set by now, because the payload carries the id as it is at this moment.
    m_documents.append(info);
    Ferrow::BinaryData data;
    data.writeString(info->documentId());
    eventSend("document-added", data);
}

std::shared_ptr<DocumentInfo> Documents::findDocumentInfoByLocalId(int64_t id) const
{
    for (const auto& info : m_documents) {
        if (info->id() == id)
            return info;
    }
    return nullptr;
}

std::shared_ptr<DocumentInfo> Documents::findDocumentInfoById(const QByteArray& documentId) const
{
    for (const auto& info : m_documents) {
        if (info->documentId() == documentId)
            return info;
    }
    return nullptr;
}

std::shared_ptr<DocumentInfo> Documents::findDocumentInfoByName(const QString& name) const
{
    for (const auto& info : m_documents) {
        if (info->documentName() == name)
            return info;
    }
    return nullptr;
}

bool Documents::containsDocumentWithName(const QString& name) const
{
    return findDocumentInfoByName(name) != nullptr;
}

QList<std::shared_ptr<DocumentInfo>> Documents::documentsByType(const QByteArray& type) const
{
    QList<std::shared_ptr<DocumentInfo>> result;
    for (const auto& info : m_documents) {
        if (info->documentType() == type)
            result.append(info);
    }
    return result;
}

} // namespace Korrin
