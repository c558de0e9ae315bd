#pragma once

#include "core/DocumentState.h"

#include <QByteArray>

namespace Korrin {

class ServerAttribute;
class ServerNode;

// A reader kept in step with a server document's tree inside the server: told of each change after it is
// made, whoever made it, and of nothing while the tree loads or a commit is tried muted. Unlike a subscriber
// it is no client: operators do not hear of it, it starts no asset sync, and it is sent nothing. While one
// observes, the document keeps its tree loaded. The defaults do nothing. Qt main thread only.
class ServerDocumentObserver
{
public:
    virtual ~ServerDocumentObserver() = default;

    // child is under parent now.
    virtual void nodeAdded(const ServerNode& parent, const ServerNode& child)
    {
        (void)parent;
        (void)child;
    }
    // node has left its parent and is gone from the tree, with its subtree (its parent() may still name the
    // parent it left).
    virtual void nodeRemoved(const ServerNode& node) { (void)node; }
    // node is under its new parent now (its parent() is the new one; none when taken out of the tree).
    virtual void nodeMoved(const ServerNode& node, const ServerNode* oldParent)
    {
        (void)node;
        (void)oldParent;
    }
    virtual void attributeAdded(const ServerNode& node, const ServerAttribute& attribute)
    {
        (void)node;
        (void)attribute;
    }
    // A simple attribute's new value, or a vector's new elements; host is the attribute's node, or null.
    virtual void attributeChanged(const ServerNode* host, const ServerAttribute& attribute)
    {
        (void)host;
        (void)attribute;
    }
    virtual void attributeRemoved(const ServerNode& node, const QByteArray& name)
    {
        (void)node;
        (void)name;
    }
    // A client's transaction: its changes come between the two, and a client takes them in at its end.
    virtual void transactionBegun() {}
    virtual void transactionEnded() {}
    // The tree was replaced, loaded or dropped: what was read from the old one no longer holds.
    virtual void treeReplaced() {}
    virtual void documentStateChanged(DocumentState state) { (void)state; }
};

} // namespace Korrin
