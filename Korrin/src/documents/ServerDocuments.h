#pragma once

#include "documents/ServerDocumentTypes.h"

#include "ostrel/Event.h"

#include <futures/Future.h>
#include <futures/Unit.h>

#include <QByteArray>
#include <QHash>
#include <QString>

#include <memory>
#include <vector>

namespace Korrin {

class DocumentInfoReceiver;
class ServerDocument;
class ServerDocumentHost;

// The registry of every document the server knows, loaded or not, with the node types of every
// document type. It announces additions and deletions, sends document information to the clients'
// document channels, and holds back document-list requests while storage lists the stored documents
// at start-up. Qt main thread only.
class ServerDocuments
{
public:
    explicit ServerDocuments(std::weak_ptr<ServerDocumentHost> host);
    ServerDocuments(const ServerDocuments&) = delete;
    ServerDocuments& operator=(const ServerDocuments&) = delete;

    Ostrel::Event<QByteArray, QByteArray> documentDeleted; // document id, document type
    Ostrel::Event<std::shared_ptr<ServerDocument>> documentAdded;

    ServerDocumentTypes& types() { return m_types; }
    const ServerDocumentTypes& types() const { return m_types; }
    bool loadDocumentTypes(const QString& directory) { return m_types.loadDocumentTypes(directory); }

    // Finds or creates the action map; completes when the server index is ready.
    Futures::Future<Futures::Unit> init();
    bool dbListingInProgress() const { return m_dbListingInProgress; }
    // Clearing the flag answers the document-list requests held back meanwhile.
    void setDbListingInProgress(bool inProgress);

    // Registers the document (false when its id is taken) and, with store, adds it to storage.
    bool addDocument(const std::shared_ptr<ServerDocument>& document, bool store);
    // Archives, unregisters and deletes the document.
    void deleteDocument(const std::shared_ptr<ServerDocument>& document);
    std::shared_ptr<ServerDocument> findDocumentById(const QByteArray& id) const;
    // The first document not archived whose name equals name, ignoring letter case.
    std::shared_ptr<ServerDocument> findDocumentByName(const QString& name) const;
    const std::vector<std::shared_ptr<ServerDocument>>& documents() const { return m_documents; }

    void addHandler(const std::shared_ptr<DocumentInfoReceiver>& handler);
    // Takes out the handler's entry, and those of handlers that are gone, as its connection ends: an entry
    // keeps the memory of a handler made with make_shared until it goes.
    void removeHandler(const DocumentInfoReceiver* handler);
    // The handler entries held, those of handlers that are gone included.
    size_t handlerCount() const { return m_handlers.size(); }
    void sendDocumentList(const std::shared_ptr<DocumentInfoReceiver>& handler);
    void distributeDocumentInfo(const std::shared_ptr<ServerDocument>& document);
    void distributeDocumentInfoUpdate(const ServerDocument& document);

    int documentsInRAM() const;
    int64_t nodeCount() const;
    void debugDump() const;

private:
    void createVantorActionMapIfNecessary();
    template <typename F>
    void forEachHandler(F&& f);

    std::weak_ptr<ServerDocumentHost> m_host;
    ServerDocumentTypes m_types;
    bool m_dbListingInProgress = false;
    std::vector<std::shared_ptr<ServerDocument>> m_documents;
    // The documents by the id they were added with, so that finding one does not walk the list: filing
    // a canvas checks every canvas of its folder by id. A hit counts only while the id is still the same.
    QHash<QByteArray, std::weak_ptr<ServerDocument>> m_byId;
    std::vector<std::weak_ptr<DocumentInfoReceiver>> m_handlers;
    std::vector<std::weak_ptr<DocumentInfoReceiver>> m_pendingListRequests;
};

} // namespace Korrin
