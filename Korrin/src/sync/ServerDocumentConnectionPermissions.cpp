/*
 * Collects what is known about the connection, its user and its server into one subject and leaves
 * the decision to ServerChangePermissions. Both isAllowed overloads build that object anew for
 * each call, so a check uses the present state of the connection and nothing is cached between
 * changes.
 */
#include "sync/ServerDocumentConnection.h"

#include "sync/ServerChangePermissions.h"
#include "sync/ServerToClientConnection.h"

#include "accounts/PermissionManager.h"
#include "documents/ServerDocument.h"
#include "documents/ServerDocuments.h"
#include "sync/SyncServerHost.h"

// The permission checks of a client's incoming changes.

namespace Korrin {

namespace {

// The subject holds plain pointers to the user, the permission manager and the planned tree. The
// result is therefore meant for immediate use, as in the two callers below, and must not be kept.
ServerChangePermissions changePermissions(const ServerDocumentConnection& connection,
                                          const PlannedPermissionTree* planned)
{
    const ServerToClientConnection& client = *connection.clientConnection();
    const std::shared_ptr<SyncServerHost> server = client.server();
    ServerChangePermissions::Subject subject;
    subject.documentType = connection.document()->documentType();
    subject.viewOnly = connection.isViewOnly();
    // Passed separately from storageLess, which is false both for a server with storage and for no
    // server at all.
    subject.serverPresent = server != nullptr;
    subject.permissions = client.permissionManager();
    // Only a server without storage runs without a permission manager on purpose.
    subject.storageLess = server && !server->storage();
    subject.user = &client.actingUser();
    subject.planned = planned;
    const PermissionManager* permissions = subject.permissions;
    const ActingUser* user = subject.user;
    // Gives three answers: no value if the document cannot be found, otherwise whether the user
    // may edit the content of that other document. The captured server pointer keeps the server
    // alive as long as the function exists.
    subject.targetDocument = [server, permissions, user](const QByteArray& documentId) -> std::optional<bool> {
        const std::shared_ptr<ServerDocument> document =
            server && server->documents() ? server->documents()->findDocumentById(documentId) : nullptr;
        if (!document)
            return std::nullopt;
        return permissions->isAllowed(*user, DocumentAction::EditContent, document->documentType(), document->id(),
                                      document->name().toUtf8());
    };
    return ServerChangePermissions(std::move(subject));
}

} // namespace

bool ServerDocumentConnection::isAllowed(MessageType type, const ServerNode& node,
                                         const std::shared_ptr<ServerNode>& newHost,
                                         const PlannedPermissionTree* planned) const
{
    return changePermissions(*this, planned).isAllowed(type, node, newHost);
}

bool ServerDocumentConnection::isAllowed(MessageType type, const std::shared_ptr<ServerAttribute>& attribute,
                                         const std::shared_ptr<ServerNode>& host,
                                         const PlannedPermissionTree* planned) const
{
    return changePermissions(*this, planned).isAllowed(type, attribute, host);
}

} // namespace Korrin
