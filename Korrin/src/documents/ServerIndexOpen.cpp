#include "core/DocumentState.h"
#include "documents/ServerIndex.h"

#include "documents/OnRootNodeUpdatedOperator.h"
#include "documents/ServerDocument.h"
#include "documents/ServerDocuments.h"
#include "documents/ServerIndexHost.h"
#include "documents/ServerIndexTree_p.h"
#include "documents/ServerNode.h"
#include "documents/TreeEventsListener.h"

#include "core/Uuid.h"
#include "ferrow/TimeStamp.h"
#include "ferrow/Trace.h"
#include "documents/json/JSONStorageDocument.h"

namespace Korrin {

std::unique_ptr<ServerIndex> ServerIndex::open(const std::shared_ptr<ServerIndexHost>& server,
                                               const std::shared_ptr<ServerDocument>& document)
{
    document->setKeepInMemory(true);
    auto index = std::make_unique<ServerIndex>(server, document);
    index->syncUsers();
    index->syncGroups();
    index->syncDocuments();
    index->syncPermissions();
    auto listener = std::make_shared<TreeEventsListener>(server, server ? server->permissionManager() : nullptr);
    if (document->rootNode()) {
        index->readyStep(listener);
        return index;
    }
    auto rootOperator = std::make_shared<OnRootNodeUpdatedOperator>();
    ServerIndex* self = index.get();
    // One-shot, and owned by the index's lifetime so that it falls silent once the index is gone.
    const std::weak_ptr<void> alive = index->m_lifetimeToken.weak();
    const std::weak_ptr<ServerDocument> weakDocument = document;
    rootOperator->event().addListener(Ostrel::EventFlags(Ostrel::EventFlag::OneShot), nullptr,
                                      [self, alive, listener, weakDocument] {
                                          const std::shared_ptr<void> keep = alive.lock();
                                          if (keep && weakDocument.lock())
                                              self->readyStep(listener);
                                      });
    document->addOperator(rootOperator);
    if (server)
        document->loadFromStorage(server->documentStorage());
    return index;
}

void ServerIndex::readyStep(const std::shared_ptr<TreeEventsListener>& listener)
{
    if (m_ready)
        return;
    fixHomeFolders();
    migrateGuestDocuments();
    addTrashFolderListeners();
    migrateTemplates();
    m_ready = true;
    m_readyPromise.setValue();
    m_document->addOperator(listener);
    m_treeEventsListener = listener;
}

std::unique_ptr<ServerIndex> ServerIndex::create(const std::shared_ptr<ServerIndexHost>& server)
{
    const std::shared_ptr<ServerDocument> document = ServerDocument::create(server->typeRegistry(), server->documentHost());
    document->setName(QStringLiteral("Server Index"));
    document->setDocumentType("server-index");
    document->setId(generateUuid());
    document->setDocumentState(ActiveAutosave);
    document->setVersion(JSONStorageDocument::currentJSONVersion("server-index"));
    const Ferrow::TimeStamp now = Ferrow::TimeStamp::currentTime();
    document->setCreatedTimestamp(now);
    document->setModifiedTimestamp(now);

    auto root = std::make_shared<ServerNode>(document.get());
    root->type = ServerIndexTree::kRootType;
    root->guid = generateUuid();
    root->name = root->guid;
    root->setAttributeValue<int>("owner", ServerIndexTree::kSystemUserId);

    Ferrow::Trace::info("Creating a new server-index document %s", document->id().constData());
    document->setRootNode(root);
    document->setStored(true);
    if (const std::shared_ptr<ServerDocuments> documents = server->serverDocuments())
        document->setNodeTypes(documents->types().documentType("server-index"));
    if (const std::shared_ptr<DocumentStorage> storage = server->documentStorage())
        document->addToStorage(storage);
    return open(server, document);
}

} // namespace Korrin
