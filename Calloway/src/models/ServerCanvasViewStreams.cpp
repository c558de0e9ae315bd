#include "Calloway/models/ServerCanvasView.h"

#include "Calloway/models/CanvasStreamFeed.h"
#include "Calloway/models/TreeTextCache.h"
#include "Calloway/rest/TypeRegistry.h"

#include "client/Element.h"
#include "documents/ServerAttribute.h"
#include "documents/ServerAttributeSimple.h"
#include "documents/ServerDocument.h"
#include "documents/ServerNode.h"
#include "ferrow/ThreadAffinity.h"
#include "quillon/elements/Note.h"

#include <functional>

namespace Calloway {

namespace {

bool& feedingListStreams()
{
    static bool feed = true;
    return feed;
}

} // namespace

void ServerCanvasView::setFeedingListStreams(bool feed)
{
    FERROW_ASSERT_MAIN_THREAD();
    feedingListStreams() = feed;
}

CanvasStreamFeed& ServerCanvasView::feed()
{
    if (!m_feed) {
        m_feed = std::make_unique<CanvasStreamFeed>(
            m_host, m_document,
            [this](const Korrin::ServerNode& node, CanvasStreamFeed::Values values) {
                return makeStreamElement(node, values);
            },
            [this](const Korrin::ServerNode& node) { return widgetKindOf(node); },
            [this](int requestId, std::type_index kind) { return answerList(requestId, kind, {}); });
    }
    return *m_feed;
}

std::optional<std::type_index> ServerCanvasView::widgetKindOf(const Korrin::ServerNode& node)
{
    const ClassInfo& info = classOf(node.type);
    if (!info.known || !info.widget || !info.canvasElement)
        return std::nullopt;
    return info.type;
}

Korrin::Element* ServerCanvasView::makeStreamElement(const Korrin::ServerNode& node, CanvasStreamFeed::Values values)
{
    const auto kept = m_texts.find(&node);
    const bool atLastList = values == CanvasStreamFeed::Values::AtLastList && kept != m_texts.end() &&
                            kept->second.type == node.type && kept->second.name == node.name;
    if (values == CanvasStreamFeed::Values::Now || (values == CanvasStreamFeed::Values::AtLastList && !atLastList))
        return makeElement(node, nullptr);
    std::unique_ptr<Korrin::Element> element(newElement(node));
    if (!element || !atLastList)
        return element.release();
    // The values the last list was written from, which a caller's copy held then.
    const auto atList = [&kept](const Korrin::ServerAttribute& attribute,
                                const Korrin::ServerAttributeSimple&) -> std::optional<QByteArray> {
        for (const auto& [held, bytes] : kept->second.values) {
            if (held == &attribute && !bytes.isNull())
                return bytes;
        }
        return std::nullopt;
    };
    return takeStoredValues(*element, node, atList) ? element.release() : nullptr;
}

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
    // Followed before the first text is sent, so that nothing is sent when the note cannot be fed.
    if (!feed().add(requestId, *named.front(), std::move(mayRead), std::move(caughtUp)))
        return false;
    if (answerElement(requestId, elementType, elementId))
        return true;
    m_feed->remove(requestId);
    return false;
}

bool ServerCanvasView::answerListStream(int requestId, std::type_index elementType, const QVariantMap& parameters,
                                        std::function<bool()> mayRead,
                                        std::function<Futures::Future<Futures::Unit>()> caughtUp)
{
    FERROW_ASSERT_MAIN_THREAD();
    // A change is told from the values the last list kept, so lists must keep them; the first list declines
    // every kind it cannot write.
    const std::shared_ptr<Korrin::ServerNode> root = m_document->rootNode();
    if (!feedingListStreams() || (elementType != sAnyWidgetType && elementType != sNoteWidgetType) ||
        parameters.value(QStringLiteral("annotations")).toInt() == 1 || !root || m_document->isLoading() ||
        !TreeTextCache::keeping())
        return false;
    CanvasStreamFeed& streams = feed();
    streams.addList(requestId, elementType, std::move(mayRead), std::move(caughtUp));
    if (answerList(requestId, elementType, parameters))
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
