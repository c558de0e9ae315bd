#include "Calloway/models/ServerCanvasView.h"

#include "Calloway/models/CanvasStreamFeed.h"
#include "Calloway/rest/TypeRegistry.h"

#include "documents/ServerDocument.h"
#include "documents/ServerNode.h"
#include "ferrow/ThreadAffinity.h"
#include "quillon/elements/Note.h"

namespace Calloway {

bool ServerCanvasView::answerStream(int requestId, std::type_index elementType, const QString& elementId,
                                    std::function<bool()> mayRead,
                                    std::function<Futures::Future<Futures::Unit>()> caughtUp)
{
    FERROW_ASSERT_MAIN_THREAD();
    // A note's text reads its own values and its parent's id alone, so the server's tree can feed it.
    if (elementType != sNoteWidgetType || !m_document->rootNode() || m_document->isLoading())
        return false;
    const std::vector<const Korrin::ServerNode*> named = nodesNamed(elementId);
    if (named.size() != 1 || classOf(named.front()->type).type != std::type_index(typeid(Quillon::Note)))
        return false;
    if (!m_feed)
        m_feed = std::make_unique<CanvasStreamFeed>(
            m_host, m_document, [this](const Korrin::ServerNode& node) { return makeElement(node, nullptr); });
    // Followed before the first text is sent, so that nothing is sent when the note cannot be fed.
    if (!m_feed->add(requestId, *named.front(), std::move(mayRead), std::move(caughtUp)))
        return false;
    if (answerElement(requestId, elementType, elementId))
        return true;
    m_feed->remove(requestId);
    return false;
}

bool ServerCanvasView::endStream(int requestId)
{
    FERROW_ASSERT_MAIN_THREAD();
    return m_feed && m_feed->remove(requestId);
}

bool ServerCanvasView::feedsStream(int requestId) const
{
    return m_feed && m_feed->has(requestId);
}

bool ServerCanvasView::hasStreams() const
{
    return m_feed && !m_feed->empty();
}

} // namespace Calloway
