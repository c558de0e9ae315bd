/*
 * Splits a folder's name change into a checking step and an applying step. validate decodes the
 * new name, records it in the transaction state and throws when the user may not rename the
 * folder; the handler it returns carries the name and read id to performInTransaction, which sets
 * the attribute, binds the read id and logs the rename. A node without a parent gets its name
 * during validate instead, and m_applied then turns the later step into a no-op.
 */
#include "sync/ServerIndexFolderChangeHandler.h"

#include "sync/AttributeChangeSupport.h"
#include "sync/PermissionOverridesChange.h"
#include "sync/PlannedPermissionTree.h"
#include "sync/ServerDocumentConnection.h"
#include "sync/ServerToClientConnection.h"
#include "sync/ServerTransactionState.h"

#include "accounts/AuditLog.h"
#include "accounts/PermissionManager.h"
#include "core/KorrinErrors.h"
#include "documents/ServerAttributeSimple.h"
#include "documents/ServerDocument.h"
#include "documents/ServerNode.h"
#include "sync/SyncServerHost.h"

namespace Korrin {

std::unique_ptr<ChangeHandler> ServerIndexFolderChangeHandler::validate(ServerDocumentConnection& connection,
                                                                        ServerTransactionState& state,
                                                                        const std::shared_ptr<ServerNode>& node,
                                                                        const QByteArray& name, const QByteArray& value,
                                                                        uint32_t readId)
{
    if (!node->isFolder())
        return nullptr;
    // Has to come before the name test below, which would turn this attribute away with null.
    if (name == "permission-overrides")
        return PermissionOverridesChange::validate(connection, state, node, CanvasOrFolder::Folder, value, readId);
    if (name != "folder-name")
        return nullptr;
    auto handler = std::make_unique<ServerIndexFolderChangeHandler>();
    handler->m_newName = AttributeChangeSupport::deserializeString(connection.document()->typeRegistry(), value);
    handler->m_readId = readId;
    state.trackFolderRename(node, nullptr, handler->m_newName);
    if (node->parent()) {
        PermissionManager* permissions = connection.permissionManager();
        // Throws only when all three hold: there is a permission manager, the planned tree denies
        // the rename, and the node is not leaving the trash. Without a manager every rename
        // passes.
        if (permissions &&
            !permissions->isAllowed(connection.clientConnection()->actingUser(), FolderAction::Rename,
                                     state.permissionTree().of(*node)) &&
            !AttributeChangeSupport::isLeavingTrash(connection, state, node))
            throw PermissionDeniedError("Permission denied");
    } else {
        // No rights are checked without a parent. The value is stored in its serialized form, and
        // the read id is handed over here because performInTransaction will return before binding
        // it.
        AttributeChangeSupport::createAttribute(connection, node, "folder-name", readId)
            ->setSerializedValue(value, connection.connectionId());
        handler->m_applied = true;
    }
    return handler;
}

void ServerIndexFolderChangeHandler::performInTransaction(ServerDocumentConnection& connection,
                                                          const std::shared_ptr<ServerNode>& node)
{
    if (m_applied)
        return;
    // Read before the attribute is set, or the audit entry would show the new name twice; a folder
    // without a name yet logs an empty one.
    const QString oldName = node->stringAttribute("folder-name").value_or(QString());
    const std::shared_ptr<ServerAttributeSimple> attribute = node->setAttributeValue<QString>("folder-name", m_newName);
    connection.attributeIds().addItemByReadId(m_readId, attribute->id(), attribute);
    // A commit tried on its muted document is not logged; its applying is.
    const std::shared_ptr<SyncServerHost> server =
        connection.document()->isMuted() ? nullptr : connection.clientConnection()->server();
    if (AuditLog* audit = server ? server->auditLog() : nullptr)
        audit->logRenameResource(connection.clientConnection()->actingUser(), CanvasOrFolder::Folder,
                                 QString::fromUtf8(node->guid), oldName, m_newName);
}

} // namespace Korrin
