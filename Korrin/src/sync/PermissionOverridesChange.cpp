#include "sync/PermissionOverridesChange.h"

#include "sync/ServerDocumentConnection.h"
#include "sync/ServerToClientConnection.h"
#include "sync/ServerTransactionState.h"

#include "accounts/AttributeResourcePermissions.h"
#include "accounts/PermissionManager.h"
#include "core/KorrinErrors.h"
#include "documents/ServerDocument.h"
#include "documents/ServerNode.h"

#include "brisko/BundleCore.h"
#include "brisko/BundleReaderCore.h"
#include "ferrow/Trace.h"

#include <stdexcept>

namespace Korrin {

std::unique_ptr<ChangeHandler> PermissionOverridesChange::validate(ServerDocumentConnection& connection,
                                                                   ServerTransactionState& state,
                                                                   const std::shared_ptr<ServerNode>& node,
                                                                   CanvasOrFolder kind, const QByteArray& value,
                                                                   uint32_t readId)
{
    if (state.hasPermissionChange())
        throw PermissionDeniedError("Only one node permissions overrides can be changed in the transaction");
    auto handler = std::make_unique<PermissionOverridesChange>();
    handler->m_permissions = deserializeResourcePermissions(value);
    validateNewPermissions(connection, *node, kind, handler->m_permissions);
    handler->m_readId = readId;
    state.trackPermissionChange();
    return handler;
}

void PermissionOverridesChange::validateNewPermissions(ServerDocumentConnection& connection, const ServerNode& node,
                                                       CanvasOrFolder kind, const ResourcePermissions& permissions)
{
    const PermissionManager* manager = connection.permissionManager();
    if (!manager) {
        Ferrow::Trace::error("ServerDocumentConnection # No permission manager to check new permission overrides");
        throw PermissionDeniedError("Permission denied");
    }
    const ActingUser user = connection.clientConnection()->actingUser();
    const bool canvas = kind == CanvasOrFolder::Canvas;
    const auto allowed = [&](DocumentAction onCanvas, FolderAction onFolder) {
        return canvas ? manager->isAllowed(user, onCanvas, node) : manager->isAllowed(user, onFolder, node);
    };
    if (!allowed(DocumentAction::EditSettings, FolderAction::EditPermissions))
        throw PermissionDeniedError("Permission denied");
    if (permissions.editorsCanShare != manager->editorsCanShare(node) &&
        !allowed(DocumentAction::SetEditorsCanShare, FolderAction::SetEditorsCanShare))
        throw PermissionDeniedError("Attempt to change \"editors can share\" was denied");
    // The new owner is the highest user id holding Owner; the current one the lowest in effect.
    std::optional<int32_t> newOwner;
    for (auto it = permissions.userPermissions.cbegin(); it != permissions.userPermissions.cend(); ++it)
        if (it->permission == Permission::Owner)
            newOwner = it.key();
    if (!newOwner)
        return;
    const ResourcePermissions effective = manager->effectivePermissions(node);
    std::optional<int32_t> currentOwner;
    for (auto it = effective.userPermissions.cbegin(); it != effective.userPermissions.cend() && !currentOwner; ++it)
        if (it->permission == Permission::Owner)
            currentOwner = it.key();
    if (!currentOwner)
        throw std::logic_error("Can't find node owner");
    if (*currentOwner != *newOwner && !allowed(DocumentAction::ChangeOwner, FolderAction::ChangeOwner))
        throw PermissionDeniedError("Attempt to change owner was denied");
}

ResourcePermissions PermissionOverridesChange::deserializeResourcePermissions(const QByteArray& value)
{
    AttributeResourcePermissions attribute(nullptr, QByteArray());
    const Brisko::BundleCore bundle(value);
    Brisko::BundleReaderCore reader(bundle);
    attribute.read(reader);
    return attribute.value();
}

void PermissionOverridesChange::performInTransaction(ServerDocumentConnection& connection,
                                                     const std::shared_ptr<ServerNode>& node)
{
    PermissionManager* manager = connection.permissionManager();
    if (!manager)
        throw std::runtime_error("No permission manager");
    // A commit tried on its muted document leaves the rights, which its applying changes and announces, as
    // they are: the validation checked them on the tree the earlier actions leave.
    if (!connection.document()->isMuted()) {
        const ActingUser user = connection.clientConnection()->actingUser();
        manager->setPermissionOverrides(user, m_permissions, node);
    }
    if (const std::shared_ptr<ServerAttribute> attribute = node->childAttribute("permission-overrides"))
        connection.attributeIds().addItemByReadId(m_readId, attribute->id(), attribute);
}

} // namespace Korrin
