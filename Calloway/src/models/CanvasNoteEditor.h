#pragma once

#include "Calloway/models/ElementChain.h"

#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <typeindex>
#include <vector>

namespace Korrin {
class ServerDocument;
} // namespace Korrin

namespace Quillon {
class Note;
}

namespace Calloway {

class ModelHost;

// A change of one note's values asked by a REST caller who holds no model of the canvas, applied to the sync
// server's own tree. The note and its ancestors are made as short-lived elements from the server's nodes, the
// change runs on them with the model's own checks and setters (so the note's own listeners act as in a
// caller's copy), and the values it changed go to the server as the caller's (CallerValueChanges), which every
// subscriber and the store hear of: a value the node lacks joins it as a new attribute, in the order a
// caller's copy would send it. It declines, having sent and changed nothing, what it cannot do as the
// caller's model would: another kind or route, a new parent or a raise (both read other nodes), an id that
// names no note or more than one, a value the server holds in another form, and a change the server refuses
// (another client's lock). Main thread only.
class CanvasNoteEditor {
public:
    using MakeElement = ElementChain::MakeElement;
    // The nodes of the canvas an element id names, in the tree's order.
    using FindNodes = std::function<std::vector<const Korrin::ServerNode*>(const QString& elementId)>;
    enum class Outcome { Declined, Refused, Changed };

    CanvasNoteEditor(ModelHost& host, std::shared_ptr<Korrin::ServerDocument> document, MakeElement make,
                     FindNodes find);
    ~CanvasNoteEditor();
    CanvasNoteEditor(const CanvasNoteEditor&) = delete;
    CanvasNoteEditor& operator=(const CanvasNoteEditor&) = delete;

    // Refused: the refusal was sent, as the caller's model sends it. Changed: the server holds the change and
    // the caller is still to be answered (answerFromElement, or the view's text of the note).
    Outcome change(int requestId, std::type_index elementType, const QString& elementId, const QVariantMap& body,
                   bool mayEdit);
    // Answers with the changed note's text as its short-lived element writes it.
    void answerFromElement(int requestId);

private:
    // The chain of elements from the canvas's root to the one note of that id; false when there is none.
    bool makeChain(const QString& elementId);
    void releaseChain();

    ModelHost& m_host;
    std::shared_ptr<Korrin::ServerDocument> m_document;
    MakeElement m_make;
    FindNodes m_find;
    ElementChain m_chain;
    const Korrin::ServerNode* m_node = nullptr;
    Quillon::Note* m_note = nullptr;
};

} // namespace Calloway
