#pragma once

#include "documents/ServerAttributeOperator.h"
#include "documents/ServerDocumentOperator.h"
#include "documents/ServerNodeOperator.h"

#include <memory>

namespace Korrin {
class ServerAttribute;
class ServerAttributeSimple;
class ServerDocument;
class ServerNode;
}

namespace Quillon {

class IdleTimer;

// Pins the widgets of one canvas once nobody has moved, resized, scaled, pinned or unpinned anything and
// no node has been added for the configured delay. It sits on every node of the tree and on each node's
// "location", "scale", "size" and "pinned", and restarts one single-shot idle timer on every change it
// sees; the timer is first started when the canvas is loaded. Qt main thread only.
class AutoPinServerDocumentOperator : public Korrin::ServerDocumentOperator,
                                      public Korrin::ServerNodeOperator,
                                      public Korrin::ServerAttributeOperator,
                                      public std::enable_shared_from_this<AutoPinServerDocumentOperator>
{
public:
    explicit AutoPinServerDocumentOperator(float delaySeconds);
    ~AutoPinServerDocumentOperator() override;

    void addedToDocument(const std::shared_ptr<Korrin::ServerDocument>& document) override;
    void rootNodeUpdated() override;

    void addedToNode(const std::shared_ptr<Korrin::ServerNode>& node) override;
    void childAttributeAdded(const std::shared_ptr<Korrin::ServerAttribute>& attribute) override;
    using Korrin::ServerDocumentOperator::childNodeAdded;
    void childNodeAdded(const std::shared_ptr<Korrin::ServerNode>& child) override;

    void valueSetSimple(Korrin::ServerAttributeSimple& attribute) override;

    // Restarts the idle timer, unless the operator is pinning or the canvas was never loaded.
    void touched();
    // Pins the canvas; called by the idle timer.
    void timeout();
    // The idle time in milliseconds: the delay times 1000 in single precision, truncated.
    int intervalMs() const;
    // Null until the canvas's root was first set.
    const IdleTimer* timer() const { return m_timer.get(); }

    // Whether the node may be pinned automatically: not the canvas root, and nothing inside a table cell
    // down to two levels below it.
    static bool isAutoPinnable(const std::shared_ptr<Korrin::ServerNode>& node);
    // Sets "pinned" on every node of the subtree whose type has a boolean "pinned" and that may be pinned.
    static void pinHierarchyRecursive(Korrin::ServerDocument& document, const std::shared_ptr<Korrin::ServerNode>& node);

private:
    std::weak_ptr<Korrin::ServerDocument> m_document;
    std::unique_ptr<IdleTimer> m_timer;
    bool m_pinning = false;
    float m_delay;
};

} // namespace Quillon
