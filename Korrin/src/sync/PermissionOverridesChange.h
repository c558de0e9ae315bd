#pragma once

#include "sync/ChangeHandler.h"

#include "accounts/Permission.h"
#include "accounts/ResourcePermissions.h"

#include <QByteArray>

#include <cstdint>
#include <memory>

namespace Korrin {

class ServerTransactionState;

// A client's new "permission-overrides" of a canvas or folder node of the server index: checked against the
// acting user's rights when the action is validated, stored through the permission manager in the commit.
class PermissionOverridesChange : public ChangeHandler
{
public:
    // The handler for the change; refuses a second permission change in the transaction and any the acting
    // user may not make. Without a permission manager nothing can be checked or stored: refused.
    static std::unique_ptr<ChangeHandler> validate(ServerDocumentConnection& connection, ServerTransactionState& state,
                                                   const std::shared_ptr<ServerNode>& node, CanvasOrFolder kind,
                                                   const QByteArray& value, uint32_t readId);

    // The settings rights, the editors-can-share right when the flag changes, and the right to change the
    // owner when the new entries name another owner than the node's current one.
    static void validateNewPermissions(ServerDocumentConnection& connection, const ServerNode& node,
                                       CanvasOrFolder kind, const ResourcePermissions& permissions);
    // The permission set of a serialized "permission-overrides" value; throws on malformed bytes.
    static ResourcePermissions deserializeResourcePermissions(const QByteArray& value);

    void performInTransaction(ServerDocumentConnection& connection, const std::shared_ptr<ServerNode>& node) override;

private:
    ResourcePermissions m_permissions;
    uint32_t m_readId = 0;
};

} // namespace Korrin
