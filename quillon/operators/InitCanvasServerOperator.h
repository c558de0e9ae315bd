#pragma once

#include "documents/ServerDocumentOperator.h"

#include <QByteArray>

#include <memory>
#include <set>

namespace Korrin {
class ServerDocument;
class ServerNode;
}

namespace Quillon {

// Completes and repairs a canvas each time its root is set, when it is loaded or created, before any
// client sees it: the fixed containers under the root, connectors without dangling ends, orderly sibling
// depths, unique anchor ids listed on the root, the four colour preset lists, the preset reset request
// and a text colour on every note. On a canvas that is already complete it changes and logs nothing.
// The repairs belong to no client. Qt main thread only.
class InitCanvasServerOperator : public Korrin::ServerDocumentOperator
{
public:
    InitCanvasServerOperator();
    ~InitCanvasServerOperator() override;

    void addedToDocument(const std::shared_ptr<Korrin::ServerDocument>& document) override;
    void rootNodeUpdated() override;

    // Removes the connectors of which an end names no node of the canvas.
    void fixConnectors(Korrin::ServerDocument& document, const std::shared_ptr<Korrin::ServerNode>& root,
                       const std::shared_ptr<Korrin::ServerNode>& connectors);
    // Spreads the depths of the node's children, at every level: the lowest is at least 1, each next at
    // least 0.5 above the one before, the stacking order unchanged. With addTextColors, the node's notes also
    // get their missing text colours in the same walk of its children (addMissingNoteTextColor).
    void fixDepth(const std::shared_ptr<Korrin::ServerNode>& node, bool addTextColors = false);
    void setDepth(const std::shared_ptr<Korrin::ServerNode>& node, float depth);
    // Gives every anchor under the root an id of its own; the serialised ids, in byte order.
    std::set<QByteArray> findAndFixAnchorIds(const std::shared_ptr<Korrin::ServerNode>& root,
                                             Korrin::ServerDocument& document);
    // Makes the root's "anchor-ids" list the anchors' ids: listed ones in their order, then new ones.
    void fixAnchors(const std::shared_ptr<Korrin::ServerNode>& root, Korrin::ServerDocument& document);
    // Adds the missing colour preset lists and the reset request.
    void setColorPresets(const std::shared_ptr<Korrin::ServerNode>& root, Korrin::ServerDocument& document);
    // Gives a note without "text-color" black or white text, whichever reads on its background.
    void addMissingNoteTextColor(const std::shared_ptr<Korrin::ServerNode>& node);

private:
    void repair(Korrin::ServerDocument& document, const std::shared_ptr<Korrin::ServerNode>& root);

    std::weak_ptr<Korrin::ServerDocument> m_document;
};

} // namespace Quillon
