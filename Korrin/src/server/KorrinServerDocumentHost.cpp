/*
 * Gives documents access to their KorrinServer: getters read its current members, and document
 * events go out through callbacks held in the server's components. An event whose callback is
 * unset is dropped silently.
 */
#include "server/KorrinServerDocumentHost.h"

#include "core/MainThreadExecutor.h"
#include "documents/ServerIndex.h"
#include "documents/ServerNode.h"
#include "server/KorrinServer.h"

namespace Korrin {

const Settings& KorrinServerDocumentHost::settings() const
{
    return m_server.settings();
}

Futures::Executor* KorrinServerDocumentHost::mainThreadExecutor() const
{
    // The raw pointer carries no ownership, so it must not be used after the server has released
    // its executor.
    return m_server.mainThreadExecutor().get();
}

const Brisko::TypeRegistry& KorrinServerDocumentHost::typeRegistry() const
{
    return m_server.typeRegistry();
}

std::shared_ptr<DocumentStorage> KorrinServerDocumentHost::documentStorage() const
{
    return m_server.storage();
}

std::shared_ptr<AssetStorage> KorrinServerDocumentHost::assetStorage() const
{
    return m_server.assetStorage();
}

std::shared_ptr<ServerNode> KorrinServerDocumentHost::findIndexNodeForCanvas(const QByteArray& canvasId) const
{
    ServerIndex* index = m_server.serverIndex();
    return index ? index->findNodeForCanvas(canvasId) : nullptr;
}

void KorrinServerDocumentHost::distributeDocumentInfoUpdate(const std::shared_ptr<ServerDocument>& document)
{
    // The callback is bound by reference, not copied, so the server's components must not be
    // replaced while it runs.
    if (const auto& announce = m_server.components().distributeDocumentInfoUpdate)
        announce(m_server, document);
}

void KorrinServerDocumentHost::documentStateUpdated(const std::shared_ptr<ServerDocument>& document)
{
    if (const auto& announce = m_server.components().documentStateUpdated)
        announce(m_server, document);
}

void KorrinServerDocumentHost::documentDeleted(const QByteArray& documentId)
{
    // Only the id is passed on, so this callback cannot count on receiving a document object.
    if (const auto& announce = m_server.components().documentDeleted)
        announce(m_server, documentId);
}

} // namespace Korrin
