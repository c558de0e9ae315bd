#pragma once

#include <memory>

namespace Korrin {

class ServerAttribute;
class ServerNode;

// A hook of the data model or the server index on one node's attributes and children; the
// defaults do nothing.
class ServerNodeOperator
{
public:
    virtual ~ServerNodeOperator() = default;
    virtual void addedToNode(const std::shared_ptr<ServerNode>& node) { (void)node; }
    virtual void childAttributeAdded(const std::shared_ptr<ServerAttribute>& attribute) { (void)attribute; }
    virtual void childNodeAdded(const std::shared_ptr<ServerNode>& child) { (void)child; }
    virtual void childNodeRemoved(const std::shared_ptr<ServerNode>& child) { (void)child; }
};

} // namespace Korrin
