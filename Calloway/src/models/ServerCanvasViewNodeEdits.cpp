// The view's changes of the tree: a note made or deleted on the server's tree, the new one answered with the
// text the view writes for it once the server holds it.
#include "Calloway/models/ServerCanvasView.h"

#include "Calloway/models/CanvasNodeEditor.h"

#include "documents/ServerDocument.h"
#include "ferrow/ThreadAffinity.h"

namespace Calloway {

bool ServerCanvasView::answerCreate(int requestId, std::type_index elementType, const QVariantMap& body, bool mayEdit)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (!m_document->rootNode() || m_document->isLoading())
        return false;
    const uint64_t changeCount = m_document->treeChangeCount();
    CanvasNodeEditor editor(
        m_host, m_document, m_factory,
        [this](const Korrin::ServerNode& node, Korrin::Element* host) { return makeElement(node, host); },
        [this](const QString& elementId) { return nodesNamed(elementId); });
    switch (editor.create(requestId, elementType, body, mayEdit)) {
    case CanvasNodeEditor::Outcome::Declined:
        return false;
    case CanvasNodeEditor::Outcome::Refused:
        return true;
    case CanvasNodeEditor::Outcome::Done:
        m_changedTree = true;
        keepJudgementAcross(changeCount);
        break;
    }
    // The note is made: the caller is answered either way, by the view's text while it writes one.
    if (!answerElement(requestId, elementType, QString::fromUtf8(editor.createdId())))
        editor.answerFromElement(requestId);
    return true;
}

bool ServerCanvasView::answerDelete(int requestId, std::type_index elementType, const QString& elementId, bool mayEdit)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (!m_document->rootNode() || m_document->isLoading())
        return false;
    CanvasNodeEditor editor(
        m_host, m_document, m_factory,
        [this](const Korrin::ServerNode& node, Korrin::Element* host) { return makeElement(node, host); },
        [this](const QString& elementId) { return nodesNamed(elementId); });
    const CanvasNodeEditor::Outcome outcome = editor.remove(requestId, elementType, elementId, mayEdit);
    m_changedTree = m_changedTree || outcome == CanvasNodeEditor::Outcome::Done;
    return outcome != CanvasNodeEditor::Outcome::Declined;
}

} // namespace Calloway
