#pragma once

#include "documents/ServerAttributeOperator.h"
#include "documents/ServerDocumentOperator.h"
#include "documents/ServerNodeOperator.h"

#include <QByteArray>
#include <QHash>
#include <QSet>

#include <memory>
#include <vector>

namespace Korrin {
class ServerAttribute;
class ServerAttributeSimple;
class ServerDocument;
class ServerNode;
}

namespace Quillon {

// Keeps the presentation slides of one canvas consistent with the nodes they show: every canvas gets a
// "presentations" container when it is loaded; a slide whose content is deleted, or whose "content-id"
// names no node of the canvas, is removed in a later pass of the main-thread executor; and a content node
// given a new GUID has that GUID written into every slide that shows it. Qt main thread only.
class PresentationServerDocumentOperator : public std::enable_shared_from_this<PresentationServerDocumentOperator>,
                                           public Korrin::ServerDocumentOperator,
                                           public Korrin::ServerNodeOperator,
                                           public Korrin::ServerAttributeOperator
{
public:
    // One slide whose content is known.
    struct ContentMap
    {
        std::weak_ptr<Korrin::ServerNode> slide;
        std::weak_ptr<Korrin::ServerNode> content;
    };

    PresentationServerDocumentOperator();
    ~PresentationServerDocumentOperator() override;

    void addedToDocument(const std::shared_ptr<Korrin::ServerDocument>& document) override;
    void rootNodeUpdated() override;
    void nodeDeleted(const std::shared_ptr<Korrin::ServerNode>& node) override;
    void nodeGuidRecreated(const std::shared_ptr<Korrin::ServerNode>& node, const QByteArray& oldGuid) override;

    void childAttributeAdded(const std::shared_ptr<Korrin::ServerAttribute>& attribute) override;
    using Korrin::ServerDocumentOperator::childNodeAdded;
    void childNodeAdded(const std::shared_ptr<Korrin::ServerNode>& child) override;

    void valueSetSimple(Korrin::ServerAttributeSimple& attribute) override;

    // Watches the node and feeds each of its children to childNodeAdded.
    void monitorChildNodes(const std::shared_ptr<Korrin::ServerNode>& node);
    // Watches the slide and feeds each of its attributes to childAttributeAdded.
    void monitorChildAttributes(const std::shared_ptr<Korrin::ServerNode>& slide);
    // The node of the canvas with that GUID, or null.
    std::shared_ptr<Korrin::ServerNode> findByGuid(const QByteArray& guid) const;
    // Queues the removal of the slide from the canvas.
    void removeNode(const std::shared_ptr<Korrin::ServerNode>& slide);

    const std::vector<ContentMap>& entries() const { return m_entries; }

private:
    // The node that the slide's "content-id" names now, or null.
    std::shared_ptr<Korrin::ServerNode> shownContent(const Korrin::ServerNode& slide) const;
    void collectWantedGuids(const Korrin::ServerNode& presentations);
    void indexGuids(Korrin::ServerNode& node) const;
    // Points the slide's entry, or a new one, at the content.
    void mapSlide(const std::shared_ptr<Korrin::ServerNode>& slide, const std::shared_ptr<Korrin::ServerNode>& content);

    std::weak_ptr<Korrin::ServerDocument> m_document;
    std::vector<ContentMap> m_entries;
    bool m_updating = false;
    // While the loaded canvas's slides are looked at: the GUIDs they show, and the node of each (the first
    // in search order), found in one walk of the tree instead of one per slide. Empty outside that hook.
    QSet<QByteArray> m_wantedGuids;
    mutable QHash<QByteArray, std::weak_ptr<Korrin::ServerNode>> m_guidIndex;
    mutable bool m_indexed = false;
};

} // namespace Quillon
