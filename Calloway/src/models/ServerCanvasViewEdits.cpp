// The view's one kind of change: a note's values, parent and depth, made on the server's tree and answered
// with the text the view writes for the note once the server holds them.
#include "Calloway/models/ServerCanvasView.h"

#include "Calloway/models/CanvasNoteEditor.h"

#include "documents/ServerDocument.h"
#include "ferrow/ThreadAffinity.h"

namespace Calloway {

bool ServerCanvasView::answerChange(int requestId, std::type_index elementType, const QString& elementId,
                                    const QVariantMap& body, bool mayEdit)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (!m_document->rootNode() || m_document->isLoading() || declinesOnUnreadableCanvas(nodesNamed(elementId), &body))
        return false;
    const uint64_t changeCount = m_document->treeChangeCount();
    CanvasNoteEditor editor(
        m_host, m_document, m_factory,
        [this](const Korrin::ServerNode& node, Korrin::Element* host) { return makeElement(node, host); },
        [this](const QString& elementId) { return nodesNamed(elementId); });
    switch (editor.change(requestId, elementType, elementId, body, mayEdit)) {
    case CanvasNoteEditor::Outcome::Declined:
        return false;
    case CanvasNoteEditor::Outcome::Refused:
        return true;
    case CanvasNoteEditor::Outcome::Changed:
        m_changedTree = m_changedTree || editor.moved();
        keepJudgementAcross(changeCount);
        break;
    }
    // The change is made: the caller is answered either way, by the view's text while it writes one.
    if (!answerElement(requestId, elementType, elementId))
        editor.answerFromElement(requestId);
    return true;
}

} // namespace Calloway
