#pragma once

#include <QByteArray>

#include <memory>

namespace Korrin {

class ServerDocument;
class ServerDocumentSubscriber;
class ServerNode;

// Server-side logic attached to one document, reacting to its life; the defaults do nothing. The
// hooks run on the Qt main thread; an operator may be constructed, and given its document
// (addedToDocument), on a store's thread while the stored documents are listed, so neither may touch
// main-thread state.
class ServerDocumentOperator
{
public:
    virtual ~ServerDocumentOperator() = default;
    virtual void addedToDocument(const std::shared_ptr<ServerDocument>& document) { (void)document; }
    virtual void connectionAdded(ServerDocumentSubscriber* connection) { (void)connection; }
    virtual void connectionRemoved(ServerDocumentSubscriber* connection) { (void)connection; }
    virtual void rootNodeUpdated() {}
    virtual void childNodeAdded(const std::shared_ptr<ServerNode>& parent, const std::shared_ptr<ServerNode>& child)
    {
        (void)parent;
        (void)child;
    }
    virtual void nodeParentChanged(const std::shared_ptr<ServerNode>& newParent, const std::shared_ptr<ServerNode>& node)
    {
        (void)newParent;
        (void)node;
    }
    virtual void nodeDeleted(const std::shared_ptr<ServerNode>& node) { (void)node; }
    virtual void nodeGuidRecreated(const std::shared_ptr<ServerNode>& node, const QByteArray& oldGuid)
    {
        (void)node;
        (void)oldGuid;
    }
};

} // namespace Korrin
