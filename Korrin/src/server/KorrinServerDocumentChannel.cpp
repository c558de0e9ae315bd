/*
 * Forwards what a document channel asks for to the one KorrinServer behind it and keeps no state
 * beyond that reference. Values are fetched anew on every call, so a channel sees the server's
 * current storage, index and services, and a pointer kept from an earlier call may be out of date.
 */
#include "server/KorrinServerDocumentChannel.h"

#include "core/MainThreadExecutor.h"
#include "documents/ServerDocument.h"
#include "documents/ServerIndex.h"
#include "documents/ServerNode.h"
#include "server/KorrinServer.h"

#include "ferrow/BGThreadExecutor.h"
#include "ferrow/ThreadAffinity.h"

namespace Korrin {

std::shared_ptr<ServerDocuments> KorrinServerDocumentChannel::documents() const
{
    return m_server.documents();
}

std::shared_ptr<ServerDocumentHost> KorrinServerDocumentChannel::documentHost() const
{
    return m_server.documentHost();
}

const Brisko::TypeRegistry& KorrinServerDocumentChannel::typeRegistry() const
{
    return m_server.typeRegistry();
}

const Settings& KorrinServerDocumentChannel::settings() const
{
    return m_server.settings();
}

const PermissionManager* KorrinServerDocumentChannel::permissionManager() const
{
    return m_server.permissionManager();
}

AuditLog* KorrinServerDocumentChannel::auditLog() const
{
    return m_server.auditLog();
}

std::shared_ptr<DocumentStorage> KorrinServerDocumentChannel::documentStorage() const
{
    return m_server.storage();
}

// The conversion to the base executor type needs the full BGThreadExecutor definition, which
// KorrinServer.h itself only forward-declares.
std::shared_ptr<Futures::Executor> KorrinServerDocumentChannel::channelBackgroundExecutor() const
{
    return m_server.backgroundExecutor();
}

std::shared_ptr<Futures::Executor> KorrinServerDocumentChannel::channelMainThreadExecutor() const
{
    return m_server.mainThreadExecutor();
}

bool KorrinServerDocumentChannel::passwordProtectedCanvasesAllowed() const
{
    return m_server.isInternal();
}

void KorrinServerDocumentChannel::requestDocumentJSON(const std::shared_ptr<ServerDocument>& document,
                                                      std::function<void(const DocumentJSON&)> done)
{
    FERROW_ASSERT_MAIN_THREAD();
    // With a null document the function returns without calling done, so a caller must not wait
    // for the callback in that case.
    if (!document)
        return;
    document->requestDocumentJSON(m_server.mainThreadExecutor(), std::move(done));
}

ServerIndex* KorrinServerDocumentChannel::serverIndex() const
{
    return m_server.serverIndex();
}

std::shared_ptr<AssetStorage> KorrinServerDocumentChannel::assetStorage() const
{
    return m_server.assetStorage();
}

bool KorrinServerDocumentChannel::hasServerIndex() const
{
    return m_server.serverIndex() != nullptr;
}

std::shared_ptr<PermissionNode> KorrinServerDocumentChannel::findNodeForCanvas(const QByteArray& canvasId) const
{
    ServerIndex* index = m_server.serverIndex();
    // Null comes back when there is no index as well as when the lookup itself yields null;
    // hasServerIndex() tells the two apart.
    return index ? index->findNodeForCanvas(canvasId) : nullptr;
}

} // namespace Korrin
