#pragma once

#include "ostrel/Node.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>

namespace Korrin {

class DocumentInfo;

// The documents a connection knows on its server, in the order they were added; entries are never removed.
// Sends "document-added" (payload: the document id as one string). Main thread only.
class Documents : public Ostrel::Node
{
public:
    Documents();
    ~Documents() override;

    bool empty() const { return m_documents.isEmpty(); }
    int documentCount() const { return m_documents.size(); }
    QList<std::shared_ptr<DocumentInfo>> documents() const { return m_documents; }

    void addDocumentInfo(const std::shared_ptr<DocumentInfo>& info);
    std::shared_ptr<DocumentInfo> findDocumentInfoByLocalId(int64_t id) const;
    std::shared_ptr<DocumentInfo> findDocumentInfoById(const QByteArray& documentId) const;
    std::shared_ptr<DocumentInfo> findDocumentInfoByName(const QString& name) const;
    bool containsDocumentWithName(const QString& name) const;
    QList<std::shared_ptr<DocumentInfo>> documentsByType(const QByteArray& type) const;

private:
    QList<std::shared_ptr<DocumentInfo>> m_documents;
};

} // namespace Korrin
