#pragma once

#include "Calloway/models/ElementChain.h"

#include <QByteArray>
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
class ServerNode;
} // namespace Korrin

namespace Quillon {
class Note;
}

namespace Calloway {

class ModelHost;

// A note made on the canvas, or a note taken off it, by a REST caller who holds no model of the canvas, on the
// sync server's own tree. The model's own checks run on short-lived elements made from the server's nodes as
// the read view makes them; a new note is built by the model's own code under the canvas's element, and the
// attributes a caller's copy would send of it, in its order, go to the server as the caller's node
// (CallerNodeChanges), which every subscriber and the store hear of. A new note goes under the canvas, or
// under the widget the request names as its parent, found and refused as the model finds and refuses it. It
// declines, having sent and changed nothing, what it cannot do as the caller's model would: another kind, a
// parent id that may name a node of the transient tree or more than one node, an id that names no note or
// more than one, a value it cannot send, and a change the server refuses. Main thread only.
class CanvasNodeEditor {
public:
    using MakeElement = ElementChain::MakeElement;
    // The nodes below the canvas's root an element id names, in the tree's order.
    using FindNodes = std::function<std::vector<const Korrin::ServerNode*>(const QString& elementId)>;
    enum class Outcome { Declined, Refused, Done };

    CanvasNodeEditor(ModelHost& host, std::shared_ptr<Korrin::ServerDocument> document,
                     std::shared_ptr<Korrin::ElementFactory> factory, MakeElement make, FindNodes find);
    ~CanvasNodeEditor();
    CanvasNodeEditor(const CanvasNodeEditor&) = delete;
    CanvasNodeEditor& operator=(const CanvasNodeEditor&) = delete;

    // Refused: the refusal was sent, as the caller's model sends it. Done: the server holds the new note, whose
    // id is createdId(), and the caller is still to be answered (answerFromElement, or the view's text of it).
    Outcome create(int requestId, std::type_index elementType, const QVariantMap& body, bool mayEdit);
    const QByteArray& createdId() const { return m_createdId; }
    // Answers with the new note's text as its short-lived element writes it.
    void answerFromElement(int requestId);
    // Done: the node and its subtree are gone from the server and the caller was answered.
    Outcome remove(int requestId, std::type_index elementType, const QString& elementId, bool mayEdit);

private:
    // The chain of elements from the canvas's root to that node; false when one of them cannot be made.
    bool makeChain(const Korrin::ServerNode& node);
    // The chain from the root to the widget a new note goes under, and its node; Declined or Refused (the
    // refusal sent) when the request names none this editor can make a note under.
    std::optional<Outcome> takeParent(int requestId, const QVariantMap& body,
                                      std::shared_ptr<Korrin::ServerNode>& parent);
    void release();

    ModelHost& m_host;
    std::shared_ptr<Korrin::ServerDocument> m_document;
    std::shared_ptr<Korrin::ElementFactory> m_factory;
    MakeElement m_make;
    FindNodes m_find;
    ElementChain m_chain;
    // Under the chain's root while it is made; released before the chain.
    std::unique_ptr<Quillon::Note> m_note;
    QByteArray m_createdId;
};

} // namespace Calloway
