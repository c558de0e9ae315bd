#pragma once

#include "documents/ServerNodeOperator.h"

namespace Korrin {

class PermissionManager;

// Sits on a trash folder: whatever is put into it passes to the trash folder's owner and loses its
// explicit permissions, with everything below it. Qt main thread.
class PermissionClearOperator : public ServerNodeOperator
{
public:
    explicit PermissionClearOperator(PermissionManager* permissions) : m_permissions(permissions) {}

    void childNodeAdded(const std::shared_ptr<ServerNode>& child) override;

private:
    void setOwnerRecursive(const std::shared_ptr<ServerNode>& node, int owner);
    void clearPermissionOverridesRecursive(const std::shared_ptr<ServerNode>& node);

    PermissionManager* m_permissions;
};

} // namespace Korrin
