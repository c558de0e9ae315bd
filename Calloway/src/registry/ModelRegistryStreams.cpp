// Streams of one widget of a canvas fed by the registry's view over the server's own document, for callers
// without a model of the canvas: opened as a read from the view is, ended as a model's subscriptions are.
#include "Calloway/registry/ModelRegistry.h"

#include "Calloway/registry/CanvasView.h"
#include "Calloway/registry/ConnectionOwner.h"

#include "client/ClientToServerConnection.h"
#include "ferrow/ThreadAffinity.h"

namespace Calloway {

Futures::Future<bool> ModelRegistry::streamFromView(const Owner& owner, const QString& docId, int requestId,
                                                   StreamOpen open)
{
    FERROW_ASSERT_MAIN_THREAD();
    const std::weak_ptr<void> alive = m_alive;
    return readFromView(owner, docId, [this, alive, owner, docId, requestId, open = std::move(open)](CanvasView& view) {
        // Asked before each reply: a caller whose right to read goes hears of nothing more, as a copy would.
        const std::weak_ptr<ConnectionOwner> caller = owner;
        auto mayRead = [this, alive, caller, docId] {
            const Owner held = caller.lock();
            const auto connection = held && !alive.expired() ? held->connection() : nullptr;
            return connection && m_mayReadCanvas(*connection, docId.toUtf8());
        };
        // A caller who holds a model of the canvas too hears of each change on that model's streams first: the
        // flush of its connection comes back once the model has taken in what the server sent before.
        auto caughtUp = [this, alive, caller, docId]() -> Futures::Future<Futures::Unit> {
            const Owner held = caller.lock();
            const auto connection = held && !alive.expired() ? held->connection() : nullptr;
            if (!connection || !m_canvasModels.get<RegistryIndex::byIpTokenAndDocId>().count(
                                   std::make_tuple(held->tokenHash().text(), held->remoteAddr(), docId)))
                return Futures::makeFuture();
            return connection->flush();
        };
        if (!open(view, std::move(mayRead), std::move(caughtUp)))
            return false;
        const auto found = m_canvasViews.find(docId);
        if (found == m_canvasViews.end() || found->second.view.get() != &view) {
            // The view left the registry while it loaded: nothing would end the stream.
            view.endStream(requestId);
            return true;
        }
        m_viewStreams.insert_or_assign(requestId, ViewStream{found->second.view, owner});
        return true;
    });
}

void ModelRegistry::endViewStreams(const std::function<bool(const ConnectionOwner& owner)>& match,
                                   FxErrorCodeEnum code, const QString& message)
{
    for (auto it = m_viewStreams.begin(); it != m_viewStreams.end();) {
        if (!match(*it->second.owner)) {
            ++it;
            continue;
        }
        const int requestId = it->first;
        const bool open = it->second.view->endStream(requestId);
        it = m_viewStreams.erase(it);
        if (!open)
            continue;
        m_endedSubscriptions.insert(requestId);
        if (m_services.sendErrorStatus)
            m_services.sendErrorStatus(requestId, code, message);
    }
}

bool ModelRegistry::unsubscribeViewStream(int requestId)
{
    const auto found = m_viewStreams.find(requestId);
    if (found == m_viewStreams.end())
        return false;
    found->second.view->endStream(requestId);
    m_viewStreams.erase(found);
    return true;
}

void ModelRegistry::getViewStreams(std::set<int>& ids) const
{
    for (const auto& [requestId, stream] : m_viewStreams) {
        if (stream.view->feedsStream(requestId))
            ids.insert(requestId);
    }
}

} // namespace Calloway
