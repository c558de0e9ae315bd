#pragma once

#include "Calloway/models/ElementChain.h"

#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <typeindex>
#include <vector>

namespace Korrin {
class ElementFactory;
class ServerDocument;
} // namespace Korrin

namespace Quillon {
class CanvasItem;
class Note;
} // namespace Quillon

namespace Calloway {

class ModelHost;

// A change of one note's values, its move under another widget and its raise above its siblings, asked by a
// REST caller who holds no model of the canvas, applied to the sync server's own tree. The note and its
// ancestors are made as short-lived elements from the server's nodes (and so are a new parent with its
// ancestors; a raise reads the depths of the note's new siblings from their nodes), the change runs on them
// with the model's own checks and setters (so the note's own listeners act as in a caller's copy), and the
// values it changed go to the server as the caller's (CallerValueChanges), after the move
// (CallerNodeChanges); every subscriber and the store hear of them: a value the node lacks joins it as a new
// attribute, in the order a caller's copy would send it. It declines, having sent and changed nothing, what
// it cannot do as the caller's model would: another kind or route, an id of the note or of its new parent
// that names no widget or more than one, a value the server holds in another form, and a change the server
// refuses (another client's lock). Main thread only.
class CanvasNoteEditor {
public:
    using MakeElement = ElementChain::MakeElement;
    // The nodes of the canvas an element id names, in the tree's order.
    using FindNodes = std::function<std::vector<const Korrin::ServerNode*>(const QString& elementId)>;
    enum class Outcome { Declined, Refused, Changed };

    CanvasNoteEditor(ModelHost& host, std::shared_ptr<Korrin::ServerDocument> document,
                     std::shared_ptr<Korrin::ElementFactory> factory, MakeElement make, FindNodes find);
    ~CanvasNoteEditor();
    CanvasNoteEditor(const CanvasNoteEditor&) = delete;
    CanvasNoteEditor& operator=(const CanvasNoteEditor&) = delete;

    // Refused: the refusal was sent, as the caller's model sends it. Changed: the server holds the change and
    // the caller is still to be answered (answerFromElement, or the view's text of the note).
    Outcome change(int requestId, std::type_index elementType, const QString& elementId, const QVariantMap& body,
                   bool mayEdit);
    // Answers with the changed note's text as its short-lived element writes it.
    void answerFromElement(int requestId);
    // Whether the last change moved the note under another parent.
    bool moved() const { return m_moved; }

private:
    // The chain of elements from the canvas's root to the one note of that id; false when there is none.
    bool makeChain(const QString& elementId);
    // Finds the widget the request moves the note under (m_newParent, with its chain), if another than the
    // note's; Declined or Refused when the request names none this editor can move to, or one below the note.
    std::optional<Outcome> takeParent(int requestId, const QVariantMap& body);
    // One element under the note's host that stands for the other children of parent, the node the note ends
    // up under, with the greatest depth a caller's copy reads of them, read from their nodes, so that a raise
    // reads it; false when a sibling's depth cannot be read as the copy holds it.
    bool standInForSiblings(const Korrin::ServerNode& parent);
    void releaseChain();

    ModelHost& m_host;
    std::shared_ptr<Korrin::ServerDocument> m_document;
    std::shared_ptr<Korrin::ElementFactory> m_factory;
    MakeElement m_make;
    FindNodes m_find;
    ElementChain m_chain;
    // From the root to the note's new parent, which the note's element joins; released after the note.
    ElementChain m_parentChain;
    // Released first, before the host it is under.
    std::unique_ptr<Quillon::CanvasItem> m_standIn;
    std::shared_ptr<Korrin::ServerNode> m_newParent;
    bool m_moved = false;
    const Korrin::ServerNode* m_node = nullptr;
    Quillon::Note* m_note = nullptr;
};

} // namespace Calloway
