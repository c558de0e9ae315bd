#pragma once

#include <memory>

namespace Korrin {

class ServerDocumentConnection;
class ServerNode;

// Work that an attribute change in a commit needs beyond setting the attribute (renaming a canvas
// document, writing the audit log). Made by the action's validation, run once in its place in the commit.
class ChangeHandler
{
public:
    virtual ~ChangeHandler() = default;
    virtual void performInTransaction(ServerDocumentConnection& connection, const std::shared_ptr<ServerNode>& node) = 0;
};

} // namespace Korrin
